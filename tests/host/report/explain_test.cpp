// The trace of a run: run --explain and the JSON report's "trace", through the
// real plug-in and platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/doubles/file_call_faults.h"
#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Each test gets a fresh small device from the base class, which matters because a run changes the
// device and a second run finds it migrated. The helper is for runs whose report is wanted as
// JSON; tests of the text call runHost themselves.
class ExplainTest : public SmallDeviceTest {
 protected:
  // The JSON report of a run of this test's device, or of `device`.
  Json jsonRun(const std::vector<std::string>& extra = {}, const Environment& environment = {},
               const std::string& device = "") {
    std::vector<std::string> args = {"run", device.empty() ? device_ : device, "--json", "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    const HostResult result = runHost(args, environment);
    // Exit 1 passes too, because a run whose writes fail still prints its report, and
    // AFailedWriteEndsTheTrace reads the trace from it. The check does not stop the helper, so
    // output that is not JSON makes the parse below throw.
    EXPECT_LE(result.exitCode, 1) << result.err;
    return Json::parse(result.out);
  }
};

// Builds the trace entry of one preference change. before and after are JSON texts, not plain
// values: "null" stands for a key that is not set, and a string needs quotes of its own inside the
// text. The action follows from after alone, so "false" to "null" is a delete and "12" to "13" a
// write. Keep the members in the order of the report, since ordered_json compares objects in
// order.
Json change(const char* step, const char* domain, const char* key, const char* before, const char* after) {
  return Json{{"step", step},
              {"action", Json::parse(after).is_null() ? "delete" : "write"},
              {"domain", domain},
              {"key", key},
              {"old", Json::parse(before)},
              {"new", Json::parse(after)},
              {"path", nullptr}};
}

TEST_F(ExplainTest, JsonTraceHoldsEveryChangeInOrderWithItsStep) {
  const Json report = jsonRun();
  const Json removal = {{"step", "learning-file removal"}, {"action", "removeFile"}, {"domain", nullptr},
                        {"key", nullptr},  {"old", nullptr},       {"new", nullptr},
                        {"path", "Library/Mobile Documents/com~orvane~Lexicor/PhraseLearning_ja_JP"}};
  const char* global = ".GlobalPreferences";
  // The order of the entries is part of what is checked. OrvaneKeyboards changes three times, each
  // time from the value that its last change left: en_US becomes en_JP in a list of 2, gu makes 3
  // and the emoji keyboard 4. The passcode keyboards then receive that list of 4.
  const Json expected = Json::array({
      change("domain consolidation", "com.orvane.keyboard.preferences", "KeyboardAutocorrection", "null", "false"),
      change("domain consolidation", "com.orvane.Preferences", "KeyboardAutocorrection", "false", "null"),
      change("keyboard list rewrite", global, "OrvaneKeyboards", R"(["ja_JP-Kana@sw=Kana", "en_US@sw=QWERTY"])",
             R"(["ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY"])"),
      change("keyboards for new languages", global, "OrvaneKeyboards", R"(["ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY"])",
             R"(["ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY", "gu"])"),
      change("keyboards for new languages", global, "OrvaneKeyboardsExpanded", "null", "true"),
      change("emoji preferences", global, "OrvaneKeyboards", R"(["ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY", "gu"])",
             R"(["ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY", "gu", "emoji@sw=Emoji"])"),
      change("emoji preferences", global, "AddingEmojiKeybordHandled", "null", "true"),
      change("emoji preferences", "com.orvane.EmojiPreferences", "DidMigrateToGLF", "null", "true"),
      change("passcode keyboards", global, "OrvanePasscodeKeyboards", "null",
             R"(["ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY", "gu", "emoji@sw=Emoji"])"),
      removal,
      change("caps-lock Roman switch", "com.orvane.keyboard.preferences", "HWKeyboardCapsLockRomanSwitch", "null",
             "true"),
      change("record of the update", "com.orvane.migration", "LastSystemVersion", "12", "13"),
      change("record of the update", "com.orvane.migration", "KBMigrateLastBuildVersion", "null", R"("13")"),
  });
  EXPECT_EQ(report["trace"], expected) << report["trace"].dump(2);
}

TEST_F(ExplainTest, ExplainEndsTheTextReportWithTheTrace) {
  const HostResult result = runHost({"run", device_, "--explain", "--quiet"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const size_t start = result.out.find("Step by step\n");
  // Fatal, because substr below throws when start is npos.
  ASSERT_NE(start, std::string::npos) << result.out;
  // The report comes first, whole, as without --explain.
  EXPECT_NE(result.out.rfind("Recorded the update to build 13", start), std::string::npos) << result.out;
  // Everything from the heading to the end is compared, so nothing may follow the trace. A list
  // takes two lines of its own, was and now, while a single value fits on one as old -> new.
  EXPECT_EQ(result.out.substr(start),
            "Step by step\n"
            "  domain consolidation: com.orvane.keyboard.preferences KeyboardAutocorrection (not set) -> false\n"
            "  domain consolidation: com.orvane.Preferences KeyboardAutocorrection false -> (not set)\n"
            "  keyboard list rewrite: .GlobalPreferences OrvaneKeyboards\n"
            "      was: [\"ja_JP-Kana@sw=Kana\", \"en_US@sw=QWERTY\"]\n"
            "      now: [\"ja_JP-Kana@sw=Kana\", \"en_JP@sw=QWERTY\"]\n"
            "  keyboards for new languages: .GlobalPreferences OrvaneKeyboards\n"
            "      was: [\"ja_JP-Kana@sw=Kana\", \"en_JP@sw=QWERTY\"]\n"
            "      now: [\"ja_JP-Kana@sw=Kana\", \"en_JP@sw=QWERTY\", \"gu\"]\n"
            "  keyboards for new languages: .GlobalPreferences OrvaneKeyboardsExpanded (not set) -> true\n"
            "  emoji preferences: .GlobalPreferences OrvaneKeyboards\n"
            "      was: [\"ja_JP-Kana@sw=Kana\", \"en_JP@sw=QWERTY\", \"gu\"]\n"
            "      now: [\"ja_JP-Kana@sw=Kana\", \"en_JP@sw=QWERTY\", \"gu\", \"emoji@sw=Emoji\"]\n"
            "  emoji preferences: .GlobalPreferences AddingEmojiKeybordHandled (not set) -> true\n"
            "  emoji preferences: com.orvane.EmojiPreferences DidMigrateToGLF (not set) -> true\n"
            "  passcode keyboards: .GlobalPreferences OrvanePasscodeKeyboards\n"
            "      was: (not set)\n"
            "      now: [\"ja_JP-Kana@sw=Kana\", \"en_JP@sw=QWERTY\", \"gu\", \"emoji@sw=Emoji\"]\n"
            "  learning-file removal: removed Library/Mobile Documents/com~orvane~Lexicor/PhraseLearning_ja_JP\n"
            "  caps-lock Roman switch: com.orvane.keyboard.preferences HWKeyboardCapsLockRomanSwitch (not set) -> true\n"
            "  record of the update: com.orvane.migration LastSystemVersion 12 -> 13\n"
            "  record of the update: com.orvane.migration KBMigrateLastBuildVersion (not set) -> \"13\"\n");

  // A second run does nothing, and has nothing to explain.
  const HostResult again = runHost({"run", device_, "--explain", "--quiet"});
  EXPECT_EQ(again.out, "Already migrated to build 13: nothing was done (--force migrates again).\n");
}

// The report's three members of a domain, from the trace: per key the value
// before its first change and after its last.
std::map<std::string, nlohmann::json> replay(const Json& trace, bool record) {
  std::map<std::string, std::map<std::string, std::pair<Json, Json>>> keys;
  for (const Json& entry : trace) {
    // record picks one half of the trace: true takes only the entries of the step that records the
    // update, false the others. File removals belong to neither; their domain is null and could
    // not be read as a string below.
    if (entry["action"] == "removeFile" || (entry["step"] == "record of the update") != record) continue;
    auto [found, first] =
        keys[entry["domain"].get<std::string>()].try_emplace(entry["key"].get<std::string>(), entry["old"], entry["new"]);
    // try_emplace leaves a pair that is there already as it is, so old stays from the first entry
    // and only new moves on. For the three changes of OrvaneKeyboards on the small device that
    // would give the list of 2 before and the list of 4 after.
    if (!first) found->second.second = entry["new"];
  }
  // Plain json and not the ordered kind, so that the comparisons with the report do not depend on
  // the order of the members.
  std::map<std::string, nlohmann::json> domains;
  for (const auto& [domain, changes] : keys) {
    nlohmann::json members = {{"added", nlohmann::json::object()},
                              {"removed", nlohmann::json::object()},
                              {"changed", nlohmann::json::object()}};
    bool changed = false;
    for (const auto& [key, values] : changes) {
      const auto& [before, after] = values;
      // A key that went from one value to another and back counts as no change, and a domain with
      // only such keys is left out below.
      if (before == after) continue;
      changed = true;
      // null means not set, so null to true is added, false to null removed and 12 to 13 changed.
      if (before.is_null()) {
        members["added"][key] = after;
      } else if (after.is_null()) {
        members["removed"][key] = before;
      } else {
        members["changed"][key] = {{"old", before}, {"new", after}};
      }
    }
    if (changed) domains[domain] = members;
  }
  return domains;
}

// On the example phone, whose run touches every kind of value and whose
// emoji service writes domains of its own, the trace accounts for every
// change of the report and for nothing else.
TEST(ExplainExample, TheTraceAccountsForEveryChangeOfTheReport) {
  ScratchDir scratch;
  const std::string device = scratch.path() + "/phone-japan";
  fs::copy(std::string(KB_SOURCE_DIR) + "/examples/phone-japan", device, fs::copy_options::recursive);
  const HostResult result = runHost({"run", device, "--json", "--quiet"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Json report = Json::parse(result.out);
  const Json& trace = report["trace"];

  std::map<std::string, nlohmann::json> reported;
  for (const auto& [domain, members] : report["domains"].items()) reported[domain] = members;
  EXPECT_EQ(replay(trace, false), reported);
  nlohmann::json record = report["record"];
  // Without these four the record has to equal the three members that replay builds for a domain.
  for (const char* member : {"status", "reason", "build", "domain"}) record.erase(member);
  EXPECT_EQ(replay(trace, true), (std::map<std::string, nlohmann::json>{{"com.orvane.migration", record}}));

  Json removed = Json::array();
  for (const Json& entry : trace) {
    if (entry["action"] == "removeFile") removed.push_back(entry["path"]);
    // The emoji service's own writes count for the step that imports into it.
    if (entry["domain"] == "com.orvane.EmojiService") {
      EXPECT_EQ(entry["step"], "emoji preferences") << entry;
    }
  }
  EXPECT_EQ(removed, report["removedFiles"]);
}

// A dry run's trace names the device's own paths and records nothing; the
// test entry's trace is the keyboard list rewrite alone.
TEST_F(ExplainTest, DryRunAndTestEntryTraceTheirOwnWork) {
  const Json dry = jsonRun({"--dry-run"});
  Json removed = Json::array();
  for (const Json& entry : dry["trace"]) {
    EXPECT_NE(entry["step"], "record of the update") << entry;
    if (entry["action"] == "removeFile") removed.push_back(entry["path"]);
  }
  EXPECT_EQ(removed, Json::array({"Library/Mobile Documents/com~orvane~Lexicor/PhraseLearning_ja_JP"}));

  // The same device serves again: the dry run has to have left it as it was, since the old list in
  // the entry below still has en_US.
  const HostResult test = runHost({"test-keyboards", device_, "--test-locale", "en_JP", "--json", "--quiet"});
  ASSERT_EQ(test.exitCode, 0) << test.err;
  EXPECT_EQ(Json::parse(test.out)["trace"],
            Json::array({change("keyboard list rewrite", ".GlobalPreferences", "OrvaneKeyboards",
                                R"(["ja_JP-Kana@sw=Kana", "en_US@sw=QWERTY"])",
                                R"(["ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY"])")}));
}

// The preference changes of a trace, and its removals.
std::pair<Json, Json> changesAndRemovals(const Json& trace) {
  Json changes = Json::array(), removals = Json::array();
  // Both halves keep the order of the trace; the test below relies on it when it compares the
  // beginnings.
  for (const Json& entry : trace) (entry["action"] == "removeFile" ? removals : changes).push_back(entry);
  return {changes, removals};
}

// After a write that failed the store takes no more changes, and the trace of
// the preferences ends where it stopped (the learning files are still
// removed); the text says that the run did not complete.
TEST_F(ExplainTest, AFailedWriteEndsTheTrace) {
  ScratchDir other;
  const std::string reference = other.path() + "/device";
  makeSmallDevice(reference);
  // A second device of the same content gives the trace of a run without the fault. It has to be
  // another one, since that run changes what it works on. The paths in the trace are relative to
  // the device, so the two traces can be compared.
  const auto [full, fullRemovals] = changesAndRemovals(jsonRun({}, {}, reference)["trace"]);

  const Environment immutable = withFileCallFaults({{"KBTEST_IMMUTABLE_FOLDER", device_ + "/Library/Preferences"}});
  const auto [failed, removals] = changesAndRemovals(jsonRun({}, immutable)["trace"]);
  // At least one change must be in the trace and at least one missing: an empty trace would match
  // any beginning, and a full one would show no stop. The second check also keeps the range below
  // inside full.
  ASSERT_FALSE(failed.empty());
  ASSERT_LT(failed.size(), full.size());
  EXPECT_EQ(failed, Json(std::vector<Json>(full.begin(), full.begin() + static_cast<long>(failed.size()))));
  EXPECT_EQ(removals, fullRemovals);

  // The same device can be used again because the failed run could not record the update, so this
  // one does not answer that it is already migrated.
  const HostResult text = runHost({"run", device_, "--explain", "--quiet"}, immutable);
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_TRUE(text.out.ends_with("\n  The run did not complete: what reached the disk is what the report shows.\n"))
      << text.out;
}

}  // namespace
}  // namespace kb::testing
