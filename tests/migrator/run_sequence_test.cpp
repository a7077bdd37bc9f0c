/*
 * Runs the whole migration against an in-memory platform and checks which steps run, in what order
 * and which store changes belong to each. A step observer hooked into the platform's services
 * notes the length of the store's change trace whenever a step starts, and the trace is later cut
 * at those marks. The observer must be installed before the run. The remaining tests cover the
 * factory pair, the shared log handle, the lazy logging macro and the test entry, which runs a
 * single step under a substitute locale.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "migrator/exports.h"
#include "migrator/keyboard_migrator.h"
#include "migrator/logger.h"
#include "migrator/override_locale.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;

// Follows the steps, noting where each starts in the store's operations.
struct StepLog : StepObserver {
  explicit StepLog(testing::MemoryPreferenceStore& watched) : store(watched) {}
  void stepStarts(std::string_view name) override {
    // The name is copied into a string, since a view need not outlive the call. Both vectors grow
    // together, so one index serves for name and start.
    names.emplace_back(name);
    starts.push_back(store.changeTrace().size());
  }
  // The store's operations from the start of step `index` to the next.
  std::vector<std::string> operationsOf(size_t index) const {
    const std::vector<std::string> all = store.changeTrace();
    // The last step has no successor, so its slice runs to the end of the trace. With starts 0, 2,
    // 2 and five changes, step 0 owns changes 0 and 1, step 1 owns none and step 2 owns the last
    // three. The index must be that of a step that has started.
    const size_t end = index + 1 < starts.size() ? starts[index + 1] : all.size();
    return {all.begin() + static_cast<long>(starts[index]), all.begin() + static_cast<long>(end)};
  }
  testing::MemoryPreferenceStore& store;
  std::vector<std::string> names;
  std::vector<size_t> starts;
};

TEST(KeyboardMigrator, NamesItsDataClass) { EXPECT_EQ(KeyboardMigrator().dataClassName(), "KeyboardMigrator"); }

TEST(KeyboardMigrator, ReturnsTrueWhenNoDomainResolves) {
  TestPlatform tp;
  for (const char* d : {".GlobalPreferences", "com.orvane.InputModePreferences", "com.orvane.keyboard.preferences",
                        "com.orvane.Preferences", "com.orvane.Preferences.zh_Hant-Pinyin",
                        "com.orvane.Preferences.zh_Hans-Pinyin", "com.orvane.EmojiPreferences", "com.orvane.Vistrel",
                        "com.orvane.quillery", "com.orvane.migration", "com.orvane.EmojiService"}) {
    tp.store.makeUnresolvable(d);
  }
  EXPECT_TRUE(KeyboardMigrator().performMigration());
  // Searching backwards from position 0 can match only at the beginning, so npos means that the
  // entry is not a set. Other kinds of change are not ruled out here.
  for (const auto& change : tp.store.changeTrace()) EXPECT_EQ(change.rfind("set", 0), std::string::npos) << change;
}

// Every step is named as it starts, in the order of the run, and what it
// writes falls within it.
TEST(KeyboardMigrator, NamesEachStepAsItStarts) {
  TestPlatform tp;
  // The three settings give two steps something to write: the first moves the autocorrection value
  // out of the old domain, and the tenth carries the pencil setting over to com.orvane.Vistrel.
  tp.inputModes.data().keyboardPreferenceKeys = {"KeyboardAutocorrection"};
  tp.store.put("com.orvane.Preferences", "KeyboardAutocorrection", PrefValue::boolean(false));
  tp.store.put("com.orvane.quillery", "ICOnlyDrawWithOrvanePencilKey", PrefValue::boolean(true));
  StepLog steps(tp.store);
  tp.services.steps = &steps;

  KeyboardMigrator().performMigration();

  EXPECT_EQ(steps.names,
            (std::vector<std::string>{"domain consolidation", "first snapshot", "Pinyin settings",
                                      "keyboard list rewrite", "keyboards for new languages", "emoji preferences",
                                      "autocorrection", "change report", "passcode keyboards", "pencil-only drawing",
                                      "learning-file removal", "caps-lock Roman switch"}));
  // The comparison above lets the test go on after a failure; this assertion stops it before
  // operationsOf(9) could index past the recorded starts.
  ASSERT_EQ(steps.names.size(), 12u);
  using ::testing::Contains;
  using ::testing::Not;
  EXPECT_THAT(steps.operationsOf(0), Contains("set com.orvane.keyboard.preferences KeyboardAutocorrection"));
  EXPECT_THAT(steps.operationsOf(1), Not(Contains(::testing::StartsWith("set"))));
  EXPECT_THAT(steps.operationsOf(9), Contains("set com.orvane.Vistrel UIPencilOnlyDrawWithPencilKey"));
}

TEST(KeyboardMigrator, CreatedThroughTheFactory) {
  DataClassMigrator* m = KBCreateKeyboardMigrator();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dataClassName(), "KeyboardMigrator");
  // What the factory creates goes back through its matching destroy function, not through delete.
  KBDestroyKeyboardMigrator(m);
}

TEST(Logger, ReturnsOneHandleAlsoUnderRacingFirstCalls) {
  std::vector<const LogHandle*> seen(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector that no longer grows, so no lock is
  // needed; the joins below make the results visible to this thread.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = _KBLogger(); });
  for (auto& t : threads) t.join();
  std::set<const LogHandle*> distinct(seen.begin(), seen.end());
  ASSERT_EQ(distinct.size(), 1u);
  EXPECT_EQ(_KBLogger(), seen[0]);
  EXPECT_EQ(seen[0]->subsystem, "com.orvane.keyboard");
  EXPECT_EQ(seen[0]->category, "KeyboardMigrator");
}

TEST(Logger, FormatsArgumentsOnlyWhenTheDefaultLevelIsEnabled) {
  for (bool enabled : {false, true}) {
    TestPlatform tp;
    tp.log.enabled = enabled;
    int formatted = 0;
    // Counts its own evaluations. KB_LOG must not evaluate its arguments when the level is
    // disabled, which an ordinary function call could not avoid.
    auto argument = [&formatted] {
      ++formatted;
      return std::string("value");
    };

    KB_LOG("%s: %@", "Step", argument());

    EXPECT_EQ(formatted, enabled ? 1 : 0);
    // The level is asked for exactly once per log statement, enabled or not.
    EXPECT_EQ(tp.log.enabledQueries, 1);
    EXPECT_EQ(tp.log.lines, enabled ? std::vector<std::string>{"Step: value"} : std::vector<std::string>{});
    EXPECT_EQ(tp.log.levels, enabled ? std::vector<LogLevel>{LogLevel::Default} : std::vector<LogLevel>{});
  }
}

// The entry runs the keyboard list rewrite and nothing else: the old keyboard
// domain's setting, which a run would move, stays where it is. How the
// rewrite takes the entry's locale is tested with the step.
TEST(TestEntry, RunsTheKeyboardListRewriteAloneAndLogsNothing) {
  TestPlatform tp;
  tp.device.ints["DeviceClassNumber"] = 1;
  tp.locale.locale = "en_US";
  tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(12));
  tp.store.put(".GlobalPreferences", "OrvaneKeyboards", stringArray({"en_US@sw=QWERTY"}));
  tp.store.put("com.orvane.Preferences", "KeyboardAutocorrection", PrefValue::boolean(false));
  // Differs from the current locale en_US, so the entry has an override to install and, as checked
  // below, to clear again.
  Locale japan("ja_JP");
  StepLog steps(tp.store);
  tp.services.steps = &steps;

  LXKeyboardMigratorTest(&japan);

  EXPECT_EQ(steps.names, std::vector<std::string>{"keyboard list rewrite"});
  // The full trace is compared, so a move of the autocorrection setting, as the first step of a
  // whole run would make, would show up as an extra change.
  EXPECT_EQ(tp.store.changeTrace(),
            (std::vector<std::string>{"set .GlobalPreferences OrvaneKeyboards", "sync .GlobalPreferences"}));
  EXPECT_EQ(overrideLocale(), nullptr);
  EXPECT_TRUE(tp.log.lines.empty());
}

}  // namespace
}  // namespace kb
