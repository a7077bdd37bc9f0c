#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "migrator/exports.h"
#include "migrator/keyboard_migrator.h"
#include "migrator/logger.h"
#include "migrator/test_entry.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;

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
  for (const auto& change : tp.store.changeTrace()) EXPECT_EQ(change.rfind("set", 0), std::string::npos) << change;
}

TEST(KeyboardMigrator, CreatedThroughTheFactory) {
  DataClassMigrator* m = KBCreateKeyboardMigrator();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dataClassName(), "KeyboardMigrator");
  KBDestroyKeyboardMigrator(m);
}

TEST(Logger, ReturnsOneHandleAlsoUnderRacingFirstCalls) {
  std::vector<const LogHandle*> seen(8);
  std::vector<std::thread> threads;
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
    auto argument = [&formatted] {
      ++formatted;
      return std::string("value");
    };

    KB_LOG("%s: %@", "Step", argument());

    EXPECT_EQ(formatted, enabled ? 1 : 0);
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
  Locale japan("ja_JP");

  LXKeyboardMigratorTest(&japan);

  EXPECT_EQ(tp.store.changeTrace(),
            (std::vector<std::string>{"set .GlobalPreferences OrvaneKeyboards", "sync .GlobalPreferences"}));
  EXPECT_EQ(OverrideLocale, nullptr);
  EXPECT_TRUE(tp.log.lines.empty());
}

}  // namespace
}  // namespace kb
