// run, test-keyboards, --dry-run, the report and demo, through the real
// plug-in and platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <tuple>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kLearningFile = "Library/Mobile Documents/com~orvane~Lexicor/PhraseLearning_ja_JP";

class RunCommandTest : public SmallDeviceTest {};

size_t linesContaining(const HostResult& result, const std::string& text) {
  const auto lines = result.errLines();
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

TEST_F(RunCommandTest, JsonReportHasItsShapeAndMatchesTheDevice) {
  const HostResult result = runHost({"run", device_, "--json"});
  ASSERT_EQ(result.exitCode, 0) << result.err;

  // stdout holds the report alone; log lines went to stderr.
  const Json report = Json::parse(result.out);
  ASSERT_TRUE(report.is_object());
  std::vector<std::string> members;
  for (const auto& [name, value] : report.items()) members.push_back(name);
  EXPECT_EQ(members,
            (std::vector<std::string>{"domains", "removedFiles", "dryRun", "device", "warnings", "error", "record",
                                      "trace"}));
  ASSERT_TRUE(report["domains"].is_object());
  ASSERT_TRUE(report["removedFiles"].is_array());
  ASSERT_TRUE(report["record"].is_object());
  EXPECT_EQ(report["dryRun"], false);
  EXPECT_EQ(report["device"], device_);
  EXPECT_EQ(report["warnings"], Json::array());
  EXPECT_EQ(report["error"], nullptr);
  for (const auto& [name, domain] : report["domains"].items()) {
    ASSERT_EQ(domain.size(), 3u) << name;
    EXPECT_TRUE(domain["added"].is_object()) << name;
    EXPECT_TRUE(domain["removed"].is_object()) << name;
    EXPECT_TRUE(domain["changed"].is_object()) << name;
    for (const auto& [key, change] : domain["changed"].items()) {
      EXPECT_TRUE(change.contains("old") && change.contains("new") && change.size() == 2) << name << " " << key;
    }
  }
  EXPECT_EQ(report["domains"]["com.orvane.Preferences"]["removed"], Json::parse(R"({"KeyboardAutocorrection": false})"));
  EXPECT_EQ(report["domains"]["com.orvane.keyboard.preferences"]["added"]["KeyboardAutocorrection"], false);
  // The record of the update stands apart from what the plug-in changed.
  EXPECT_FALSE(report["domains"].contains("com.orvane.migration"));
  EXPECT_EQ(report["record"], Json::parse(R"({"status": "recorded", "reason": null, "build": "13",
    "domain": "com.orvane.migration", "added": {"KBMigrateLastBuildVersion": "13"}, "removed": {},
    "changed": {"LastSystemVersion": {"old": 12, "new": 13}}})"));

  EXPECT_EQ(report["removedFiles"], Json::array({kLearningFile}));
  EXPECT_FALSE(std::filesystem::exists(device_ + "/" + kLearningFile));
  EXPECT_TRUE(std::filesystem::exists(device_ + "/Library/Mobile Documents/com~orvane~Lexicor/notes.txt"));
}

TEST_F(RunCommandTest, TextReportShowsEachKindOfChange) {
  const HostResult result = runHost({"run", device_});
  ASSERT_EQ(result.exitCode, 0) << result.err;

  EXPECT_NE(result.out.find("com.orvane.keyboard.preferences\n  + KeyboardAutocorrection = false\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("com.orvane.Preferences\n  - KeyboardAutocorrection (was false)\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("  ~ OrvaneKeyboards"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(std::string("  x ") + kLearningFile + "\n"), std::string::npos) << result.out;
}

TEST_F(RunCommandTest, DryRunReportsButLeavesTheDeviceByteForByte) {
  // A link out of the tree stays a link and its target is not touched.
  writeFile(scratch_.path() + "/outside.plist", "outside");
  std::filesystem::create_symlink("../../../outside.plist", domainPath(device_, "com.orvane.linked"));
  const auto before = treeSnapshot(scratch_.path());

  const HostResult result = runHost({"run", device_, "--dry-run", "--json"});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Json report = Json::parse(result.out);
  EXPECT_TRUE(report["domains"].contains("com.orvane.keyboard.preferences"));
  EXPECT_EQ(report["removedFiles"], Json::array({kLearningFile}));
  // The report names the device the user gave, not the scratch copy.
  EXPECT_EQ(report["dryRun"], true);
  EXPECT_EQ(report["device"], device_);
  EXPECT_EQ(treeSnapshot(scratch_.path()), before);
}

TEST_F(RunCommandTest, DryRunOfADeviceThatHoldsItsOwnScratchFolder) {
  const auto before = treeSnapshot(scratch_.path());

  const HostResult result = runHost({"run", device_, "--dry-run", "--json"}, {{"TMPDIR", device_}});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["removedFiles"], Json::array({kLearningFile}));
  EXPECT_EQ(treeSnapshot(scratch_.path()), before);
}

TEST_F(RunCommandTest, DamagedDomainStaysByteForByteAndIsWarnedOnce) {
  const std::string damaged = domainPath(device_, "com.orvane.keyboard.preferences");
  writeFile(damaged, "bplist00 damaged beyond repair");

  const HostResult result = runHost({"run", device_, "--json"});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readFile(damaged), "bplist00 damaged beyond repair");
  EXPECT_EQ(linesContaining(result, "com.orvane.keyboard.preferences.plist"), 1u) << result.err;
  // One warning line for the file, in the program's style, then one that the
  // update is not recorded, and the same in the report.
  const std::vector<std::string> own = result.ownLines();
  ASSERT_EQ(own.size(), 2u) << result.err;
  const std::string prefix = "kbmigrate: warning: ";
  EXPECT_EQ(own[0].rfind(prefix + "preference domain com.orvane.keyboard.preferences: " + damaged + " is damaged", 0),
            0u)
      << own[0];
  EXPECT_EQ(own[1].rfind(prefix + "the update is not recorded: ", 0), 0u) << own[1];
  const Json report = Json::parse(result.out);
  EXPECT_EQ(report["warnings"], Json::array({own[0].substr(prefix.size()), own[1].substr(prefix.size())}));
  // The settings had nowhere to go, so they stayed.
  EXPECT_FALSE(report["domains"].contains("com.orvane.Preferences"));
}

// --quiet leaves the log lines out; warnings still show.
TEST_F(RunCommandTest, QuietPrintsTheWarningsButNoLogLines) {
  const auto run = [&](std::vector<std::string> args) {
    std::filesystem::remove_all(device_);
    makeSmallDevice(device_);
    writeFile(domainPath(device_, "com.orvane.keyboard.preferences"), "bplist00 damaged");
    return runHost(args);
  };
  const HostResult loud = run({"run", device_});
  const HostResult quiet = run({"run", device_, "--quiet"});

  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_GT(linesContaining(loud, "[com.orvane.keyboard:KeyboardMigrator] "), 0u) << loud.err;
  EXPECT_EQ(quiet.errLines(), loud.ownLines());
  ASSERT_EQ(quiet.errLines().size(), 2u) << quiet.err;
  EXPECT_EQ(quiet.errLines()[0].rfind("kbmigrate: warning: preference domain com.orvane.keyboard.preferences: ", 0),
            0u);
  EXPECT_EQ(quiet.errLines()[1].rfind("kbmigrate: warning: the update is not recorded: ", 0), 0u);
  EXPECT_EQ(quiet.out, loud.out);
}

// A fact that device.plist sets to a value of the wrong type or range counts
// as absent, and one warning line names it, on stderr and in the report.
TEST_F(RunCommandTest, FactsOfTheWrongTypeOrRangeAreNamedInAWarningEach) {
  const std::string facts = device_ + "/device.plist";
  const std::string longList(60, 'x');
  const std::tuple<const char*, PrefValue, std::string> cases[] = {
      {"DeviceClassNumber", PrefValue("phone"),
       R"("DeviceClassNumber" is "phone", not an integer in the signed 32-bit range)"},
      {"main-screen-width", PrefValue::integer(int64_t{1} << 32),
       R"("main-screen-width" is 4294967296, not an integer in the signed 32-bit range)"},
      {"main-screen-height", stringArray({longList}),
       R"("main-screen-height" is not an integer in the signed 32-bit range)"},
      {"main-screen-scale", PrefValue::real(1e300),
       R"("main-screen-scale" is 1e+300, not a real or an integer within the range of a float)"},
      {"BuildVersion", PrefValue::integer(13), R"("BuildVersion" is 13, not a string)"},
      {"InternalVariant", PrefValue("yes"), R"("InternalVariant" is "yes", not a boolean)"},
      {"InternalVariant", PrefValue::boolean(false), ""},
  };
  for (const auto& [key, value, problem] : cases) {
    PrefDict content = *decodePlist(readFile(facts)).value->asDict();
    content.set(key, value);
    writePlist(facts, PrefValue(content), PlistFormat::Xml);

    // The build is given, so that a wrong "BuildVersion" leaves the record of
    // the update out of it.
    const HostResult result = runHost({"run", device_, "--dry-run", "--json", "--quiet", "--build", "13"});

    ASSERT_EQ(result.exitCode, 0) << key << ": " << result.err;
    const std::string line = "device facts " + facts + ": " + problem + "; it counts as absent";
    const Json expected = problem.empty() ? Json::array() : Json::array({line});
    EXPECT_EQ(Json::parse(result.out)["warnings"], expected) << key;
    EXPECT_EQ(result.err, problem.empty() ? "" : "kbmigrate: warning: " + line + "\n") << key;
    makeSmallDevice(device_);
  }
}

// The small device is a phone in Japan; English (US) folds into English
// (Japan) on a phone in Japan only. The test locale decides the country, over
// the stored locale and over --locale, and the fact flags still apply.
TEST_F(RunCommandTest, TestKeyboardsRewritesOnlyTheKeyboardListForTheTestLocale) {
  const Json kept = Json::array({"ja_JP-Kana@sw=Kana", "en_US@sw=QWERTY"});
  const Json folded = Json::array({"ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY"});
  const std::pair<std::vector<std::string>, Json> cases[] = {
      {{"--test-locale", "en_US"}, kept},
      {{"--test-locale", "ja_JP", "--locale", "en_US"}, folded},
      {{"--test-locale", "ja_JP", "--device-class", "pad"}, kept},
  };
  for (const auto& [flags, keyboards] : cases) {
    std::filesystem::remove_all(device_);
    makeSmallDevice(device_);
    std::vector<std::string> args = {"test-keyboards", device_, "--json"};
    args.insert(args.end(), flags.begin(), flags.end());
    const std::string name = Json(flags).dump();

    const HostResult result = runHost(args);

    ASSERT_EQ(result.exitCode, 0) << name << result.err;
    EXPECT_EQ(readPref(device_, ".GlobalPreferences", "OrvaneKeyboards"), keyboards) << name;
    const Json report = Json::parse(result.out);
    for (const auto& [domain, changes] : report["domains"].items()) {
      EXPECT_TRUE(domain == ".GlobalPreferences" || domain == "com.orvane.InputModePreferences") << name << domain;
    }
    EXPECT_EQ(report["removedFiles"], Json::array()) << name;
    EXPECT_TRUE(std::filesystem::exists(device_ + "/" + kLearningFile)) << name;
  }
}

// The demo shows the log and the report under headings of their own on
// stdout, and ends with a command that works where the user is: "kbmigrate"
// when PATH finds this program, else its own path; a path with a space is
// quoted for the shell.
TEST(DemoCommandTest, ShowsItsHeadingsWithContentAndACommandThatWorks) {
  const std::string program = std::filesystem::canonical(KB_HOST_PATH).string();
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  const std::pair<std::string, std::string> cases[] = {
      {path, program},
      {std::filesystem::path(program).parent_path().string() + ":" + path, "kbmigrate"},
  };
  for (const auto& [searched, command] : cases) {
    ScratchDir tmp;
    const std::string folder = tmp.path() + "/with space";
    std::filesystem::create_directory(folder);
    const Environment environment = {{"TMPDIR", folder}, {"PATH", searched}};

    const HostResult result = runHost({"demo"}, environment);

    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("\n\nLog:\n[com.orvane.keyboard:KeyboardMigrator] "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\n\nReport:\ncom.orvane.keyboard.preferences\n  + "), std::string::npos) << result.out;
    const std::string suggestion = "\n  " + command + " prefs read '";
    const size_t at = result.out.find(suggestion);
    ASSERT_NE(at, std::string::npos) << command << "\n" << result.out;
    const std::string line = result.out.substr(at + 3, result.out.size() - at - 4);
    const HostResult looked = runProgram("/bin/sh", {"-c", line}, environment);
    EXPECT_EQ(looked.exitCode, 0) << line << ": " << looked.err;
    EXPECT_EQ(looked.out.rfind("[\"ja_JP-Kana@sw=Kana-Flick\", \"en_JP@sw=QWERTY\", \"gu\"", 0), 0u) << looked.out;
  }
}

}  // namespace
}  // namespace kb::testing
