/*
 * Tests the report of what a migration changed, which is produced on internal systems only.
 * KBTakeSettingsSnapshot collects the input-mode settings plus the global keyboard list;
 * KBReportSettingsChanges takes that first snapshot, makes a second one, and logs each difference
 * followed by a completion line with both versions. The snapshot must therefore be taken before
 * the settings change and the report made afterwards. The early tests call the two functions
 * directly, and the last ones check their place in a whole run.
 */
#include "migrator/change_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "migrator/keyboard_migrator.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;
using Strings = std::vector<std::string>;

constexpr const char* kInputModes = "com.orvane.InputModePreferences";
constexpr const char* kGlobal = ".GlobalPreferences";

// An internal device updated from 12 to 13. Tests change single facts after construction, since
// the code under test reads them when it is called.
struct InternalPlatform : TestPlatform {
  InternalPlatform() {
    device.internal = true;
    device.build = "13";
    store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(12));
  }
};

TEST(SettingsSnapshot, HoldsTheInputModeSettingsAndTheKeyboardList) {
  InternalPlatform tp;
  tp.store.put(kInputModes, "FuzzyPinyin", PrefValue::boolean(true));
  // The same key in both domains: the global value must replace this one in the snapshot.
  tp.store.put(kInputModes, "OrvaneKeyboards", PrefValue("shadowed"));
  tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"ja_JP-Kana"}));
  // Another global key, which must stay out because OrvaneKeyboards is the one key taken from that
  // domain.
  tp.store.put(kGlobal, "OrvaneLanguages", stringArray({"ja"}));

  const std::optional<KeyboardSettingsSnapshot> snapshot = KBTakeSettingsSnapshot();

  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->keys(), (Strings{"FuzzyPinyin", "OrvaneKeyboards"}));
  EXPECT_EQ(*snapshot->find("OrvaneKeyboards"), stringArray({"ja_JP-Kana"}));
  EXPECT_EQ(tp.device.internalQueries, Strings{"com.orvane.keyboard"});
}

TEST(SettingsSnapshot, UnresolvedDomainsContributeNothing) {
  InternalPlatform tp;
  tp.store.put(kInputModes, "FuzzyPinyin", PrefValue::boolean(true));
  tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"ja_JP-Kana"}));
  tp.store.makeUnresolvable(kInputModes);
  tp.store.makeUnresolvable(kGlobal);

  const std::optional<KeyboardSettingsSnapshot> snapshot = KBTakeSettingsSnapshot();

  // On an internal system the snapshot exists even if it is empty; an absent snapshot is the
  // result for other systems.
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->empty());
}

TEST(SettingsSnapshot, AbsentAndSilentOnOtherSystems) {
  TestPlatform tp;
  tp.store.put(kInputModes, "FuzzyPinyin", PrefValue::boolean(true));
  tp.device.build = "13";

  EXPECT_FALSE(KBTakeSettingsSnapshot());
  // The setting changes between the two calls, so there would be a difference to report if the
  // system were internal.
  tp.store.put(kInputModes, "FuzzyPinyin", PrefValue::boolean(false));
  KBReportSettingsChanges(std::nullopt);

  EXPECT_TRUE(tp.log.lines.empty());
  // Each of the two functions asks once for itself; the report does not infer the answer from the
  // absent snapshot.
  EXPECT_EQ(tp.device.internalQueries, (Strings{"com.orvane.keyboard", "com.orvane.keyboard"}));
}

TEST(ChangeReport, LogsEveryWatchedKeyThatChanged) {
  InternalPlatform tp;
  tp.store.put(kInputModes, "Deleted", PrefValue("gone"));
  tp.store.put(kInputModes, "Rewritten", PrefValue::integer(1));
  tp.store.put(kInputModes, "Changed", stringArray({"a", "b"}));
  tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"en_US@sw=QWERTY"}));
  tp.store.put(kGlobal, "OrvaneKeyboardsExpanded", PrefValue::boolean(false));
  const std::optional<KeyboardSettingsSnapshot> first = KBTakeSettingsSnapshot();

  tp.store.setValue("Deleted", std::nullopt, std::string(kInputModes));
  // Integer 1 and real 1.0 compare as equal, so this rewrite must produce no line.
  tp.store.setValue("Rewritten", PrefValue::real(1.0), std::string(kInputModes));
  // Same elements in another order, which does count as a change.
  tp.store.setValue("Changed", stringArray({"b", "a"}), std::string(kInputModes));
  tp.store.setValue("Added", PrefValue::boolean(true), std::string(kInputModes));
  tp.store.setValue("OrvaneKeyboards", stringArray({"en_US@sw=QWERTY", "gu"}), std::string(kGlobal));
  // This global key is not part of the snapshot, so its change goes unreported.
  tp.store.setValue("OrvaneKeyboardsExpanded", PrefValue::boolean(true), std::string(kGlobal));
  KBReportSettingsChanges(first);

  // Keys of the first snapshot come first, in its order, and keys found only in the second follow.
  // That is why Added stands after OrvaneKeyboards although it was set earlier.
  EXPECT_EQ(tp.log.lines, (Strings{
                              "Deleted was gone and has been changed to (null)",
                              "Changed was (a, b) and has been changed to (b, a)",
                              "OrvaneKeyboards was (en_US@sw=QWERTY) and has been changed to (en_US@sw=QWERTY, gu)",
                              "Added was (null) and has been changed to 1",
                              "Keyboard migration complete. (12 to 13)",
                          }));
}

TEST(ChangeReport, WithoutAFirstSnapshotEveryKeyCountsAsAdded) {
  InternalPlatform tp;
  tp.store.put(kInputModes, "FuzzyPinyin", PrefValue::boolean(false));
  tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"gu"}));

  KBReportSettingsChanges(std::nullopt);

  // A boolean prints as a number, so false appears as 0, and a missing old value as (null).
  EXPECT_EQ(tp.log.lines, (Strings{
                              "FuzzyPinyin was (null) and has been changed to 0",
                              "OrvaneKeyboards was (null) and has been changed to (gu)",
                              "Keyboard migration complete. (12 to 13)",
                          }));
}

TEST(ChangeReport, SilentWhenTheSystemIsNoLongerInternal) {
  InternalPlatform tp;
  const std::optional<KeyboardSettingsSnapshot> first = KBTakeSettingsSnapshot();
  tp.store.put(kInputModes, "FuzzyPinyin", PrefValue::boolean(true));
  // The answer changes after the first snapshot, so the report has to ask again and stop, even
  // though it was handed a valid snapshot.
  tp.device.internal = false;

  KBReportSettingsChanges(first);

  EXPECT_TRUE(tp.log.lines.empty());
  EXPECT_EQ(tp.device.internalQueries.size(), 2u);
}

TEST(ChangeReport, CompletionLineShowsTheRawVersions) {
  struct Case {
    OptionalValue stored;
    std::optional<std::string> build;
    const char* line;
  };
  // The versions are printed as stored, not parsed: "12.4" keeps its fraction and an array keeps
  // its parentheses. A missing previous version shows as n/a, a missing build as (null), and an
  // empty build as nothing.
  const Case cases[] = {
      {PrefValue("12.4"), "13A5", "Keyboard migration complete. (12.4 to 13A5)"},
      {PrefValue::integer(12), std::nullopt, "Keyboard migration complete. (12 to (null))"},
      {std::nullopt, "13", "Keyboard migration complete. (n/a to 13)"},
      {stringArray({"12"}), "", "Keyboard migration complete. ((12) to )"},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.device.internal = true;
    tp.device.build = c.build;
    if (c.stored) tp.store.put("com.orvane.migration", "LastSystemVersion", *c.stored);
    // Nothing changes between the two snapshots, so the completion line is the only output.
    KBReportSettingsChanges(KBTakeSettingsSnapshot());
    EXPECT_EQ(tp.log.lines, Strings{c.line});
  }
}

// The lines of a whole run that belong to the change report.
Strings reportLines(const TestPlatform& tp) {
  Strings out;
  for (const std::string& line : tp.log.lines) {
    // Keeps change lines by their middle part and the completion line by its start; rfind with
    // position 0 matches only at the beginning. The other steps' lines are dropped.
    if (line.find(" has been changed to ") != std::string::npos || line.rfind("Keyboard migration complete.", 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

// A phone updated from 12 with the old name of the Japanese flick layout,
// whose Simplified Pinyin keyboard had fuzzy input on.
void prepareRun(TestPlatform& tp) {
  tp.device.build = "13";
  tp.device.ints["DeviceClassNumber"] = 1;
  tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(12));
  tp.store.put("com.orvane.Preferences.zh_Hans-Pinyin", "FuzzyPinyin", PrefValue::boolean(true));
  tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"ja_JP-Kana@sw=Japanese3x3Flick", "en_US@sw=QWERTY"}));
  tp.store.put("com.orvane.EmojiPreferences", "DidMigrateToGLF", PrefValue::boolean(true));
}

// What the keyboard list rewrite leaves after prepareRun: the first entry gets the new layout
// name, while the second entry and the order stay.
const PrefValue kRewrittenKeyboards = stringArray({"ja_JP-Kana@sw=Kana-Flick", "en_US@sw=QWERTY"});

TEST(ChangeReport, WholeRunOnAnInternalSystemLogsWhatTheStepsChanged) {
  TestPlatform tp;
  prepareRun(tp);
  tp.device.internal = true;

  EXPECT_TRUE(KeyboardMigrator().performMigration());

  // FuzzyPinyin was stored only in the Pinyin domain before the run, so it is missing from the
  // first snapshot and is listed as added, after the key both snapshots share.
  EXPECT_EQ(reportLines(tp), (Strings{
                                 "OrvaneKeyboards was (ja_JP-Kana@sw=Japanese3x3Flick, en_US@sw=QWERTY) and has been "
                                 "changed to (ja_JP-Kana@sw=Kana-Flick, en_US@sw=QWERTY)",
                                 "FuzzyPinyin was (null) and has been changed to 1",
                                 "Keyboard migration complete. (12 to 13)",
                             }));
  // Asked for the first snapshot, before the report and for the second snapshot.
  EXPECT_EQ(tp.device.internalQueries, Strings(3, "com.orvane.keyboard"));
  // Every line of the run goes through the plug-in's one handle, at the default level.
  EXPECT_EQ(tp.log.handles, std::set<std::string>{"com.orvane.keyboard:KeyboardMigrator"});
  EXPECT_EQ(std::count(tp.log.levels.begin(), tp.log.levels.end(), LogLevel::Default),
            static_cast<std::ptrdiff_t>(tp.log.lines.size()));
}

TEST(ChangeReport, WholeRunOnOtherSystemsLogsNoReport) {
  TestPlatform tp;
  prepareRun(tp);

  EXPECT_TRUE(KeyboardMigrator().performMigration());

  EXPECT_TRUE(reportLines(tp).empty());
  // The steps do their work on other systems too; only the report is left out.
  EXPECT_EQ(tp.store.peek(kGlobal, "OrvaneKeyboards"), OptionalValue(kRewrittenKeyboards));
  // One query for the first snapshot and one at the start of the report, which ends there without
  // a second snapshot.
  EXPECT_EQ(tp.device.internalQueries.size(), 2u);
}

}  // namespace
}  // namespace kb
