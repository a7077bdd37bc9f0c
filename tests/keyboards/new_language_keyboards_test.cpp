/*
 * Checks how keyboards are added for languages that became available with a system update, and how
 * the resulting list is stored. EnableNewKeyboardsForSystemUpdate picks candidate languages by the
 * previous version, narrows them to the preferred languages, drops those that an enabled keyboard
 * covers and hands the extended list to SetEnabledInputModeIdentifiers. That function compares it
 * with the stored list and writes only on a difference. The tests follow both through exact log
 * lines, the stored values and the trace of changes, with a new platform for each table case.
 */
#include "keyboards/new_language_keyboards.h"

#include <gtest/gtest.h>

#include "migrator/system_facts.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;
using Strings = std::vector<std::string>;

constexpr const char* kGlobal = ".GlobalPreferences";
const OptionalValue kAbsent;

// VersionUnknown leaves the key unset; the step then offers the same eight languages as it does
// after version 11.
void storePrevious(TestPlatform& tp, int64_t previous) {
  if (previous != VersionUnknown) {
    tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(previous));
  }
}

// Returns the raw value instead of a list of strings, so the tests can also see that text or a
// mixed array was left as it was.
OptionalValue storedKeyboards(const TestPlatform& tp) { return tp.store.peek(kGlobal, "OrvaneKeyboards"); }

TEST(NewLanguageKeyboards, LogsEveryStageAndAppendsTheMissingLanguage) {
  TestPlatform tp;
  // The candidates are matched in this order: gu-IN gives gu, bn gives bn, and the last gu is a
  // duplicate. The enabled bn_IN then covers bn, so only gu is appended.
  tp.locale.languages = {"en-US", "gu-IN", "bn", "gu"};
  tp.inputModes.enabled = Strings{"en_US@sw=QWERTY", "bn_IN@sw=Bengali"};

  EnableNewKeyboardsForSystemUpdate();

  // The last line shows (null) as the old side because it prints the stored list, which is absent
  // here, and not the enabled list that the platform reported.
  EXPECT_EQ(tp.log.lines, (Strings{
                              "EnableNewKeyboardsForSystemUpdate: preferredLanguages={ en-US, gu-IN, bn, gu }",
                              "EnableNewKeyboardsForSystemUpdate: keyboardsToEnable={ bn, mr, sl, tl, ur, gu, pa, te }",
                              "EnableNewKeyboardsForSystemUpdate: 1. filteredKeyboardsToEnable={ gu, bn }",
                              "EnableNewKeyboardsForSystemUpdate: 2. filteredKeyboardsToEnable={ gu }",
                              "SetEnabledInputModeIdentifiers: { (null) } --> { en_US@sw=QWERTY, bn_IN@sw=Bengali, gu }",
                          }));
  EXPECT_EQ(storedKeyboards(tp), OptionalValue(stringArray({"en_US@sw=QWERTY", "bn_IN@sw=Bengali", "gu"})));
  EXPECT_EQ(tp.store.peek(kGlobal, "OrvaneKeyboardsExpanded"), OptionalValue(PrefValue::boolean(true)));
  // Both values are set before the single flush, so the list and its expanded flag go out
  // together.
  EXPECT_EQ(tp.store.changeTrace(),
            (Strings{"set .GlobalPreferences OrvaneKeyboards", "set .GlobalPreferences OrvaneKeyboardsExpanded",
                     "sync .GlobalPreferences"}));
}

TEST(NewLanguageKeyboards, PreviousVersionChoosesTheNewLanguages) {
  struct Case {
    int64_t previous;
    const char* keyboardsToEnableLine;  // nullptr: no stage is logged
    OptionalValue stored;
  };
  const std::string line = "EnableNewKeyboardsForSystemUpdate: keyboardsToEnable={ ";
  // Versions 10, 11 and unknown give all eight languages, 12 gives only the last three, and 13 and
  // -1 end the step before it logs anything.
  const Case cases[] = {
      {10, "bn, mr, sl, tl, ur, gu, pa, te", stringArray({"en_US", "bn", "gu"})},
      {11, "bn, mr, sl, tl, ur, gu, pa, te", stringArray({"en_US", "bn", "gu"})},
      {12, "gu, pa, te", stringArray({"en_US", "gu"})},
      {13, nullptr, kAbsent},
      {VersionUnknown, "bn, mr, sl, tl, ur, gu, pa, te", stringArray({"en_US", "bn", "gu"})},
      {-1, nullptr, kAbsent},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    storePrevious(tp, c.previous);
    // bn is only in the longer candidate list and gu is in both, so the stored result alone
    // reveals which list was used.
    tp.locale.languages = {"en", "bn", "gu"};
    tp.inputModes.enabled = Strings{"en_US"};

    EnableNewKeyboardsForSystemUpdate();

    EXPECT_EQ(storedKeyboards(tp), c.stored) << c.previous;
    if (c.keyboardsToEnableLine) {
      // Guards the access to the second line below. ASSERT leaves the whole test function, so the
      // remaining cases are not run after a failure here.
      ASSERT_GE(tp.log.lines.size(), 2u) << c.previous;
      EXPECT_EQ(tp.log.lines[1], line + c.keyboardsToEnableLine + " }") << c.previous;
    } else {
      EXPECT_EQ(tp.log.lines, Strings{}) << c.previous;
    }
  }
}

TEST(NewLanguageKeyboards, AddsOneKeyboardPerUncoveredPreferredLanguage) {
  struct Case {
    const char* name;
    Strings languages;
    std::optional<Strings> enabled;
    OptionalValue stored;
  };
  // No previous version is stored, so all eight candidates apply. A single preferred language adds
  // nothing even if no keyboard covers it, and neither does a missing or empty enabled list.
  // Coverage goes by base language: bn_BD@sw=Bengali-Phonetic covers bn despite its region and
  // layout. For en, te, bn the result is en_US, te, bn, although bn precedes te among the
  // candidates.
  const Case cases[] = {
      {"one preferred language", {"bn"}, Strings{"en_US"}, kAbsent},
      {"no enabled keyboards", {"en", "bn"}, std::nullopt, kAbsent},
      {"empty enabled keyboards", {"en", "bn"}, Strings{}, kAbsent},
      {"preference order, not list order", {"en", "te", "bn"}, Strings{"en_US"}, stringArray({"en_US", "te", "bn"})},
      {"one keyboard per base language", {"en", "gu-IN", "gu"}, Strings{"en_US"}, stringArray({"en_US", "gu"})},
      {"covered by another layout and region",
       {"en", "bn"},
       Strings{"en_US", "bn_BD@sw=Bengali-Phonetic"},
       kAbsent},
      {"no new language preferred", {"en", "fr"}, Strings{"en_US"}, kAbsent},
      {"empty language matches nothing", {"", "ur"}, Strings{"en_US"}, stringArray({"en_US", "ur"})},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.locale.languages = c.languages;
    tp.inputModes.enabled = c.enabled;
    EnableNewKeyboardsForSystemUpdate();
    EXPECT_EQ(storedKeyboards(tp), c.stored) << c.name;
  }
}

TEST(NewLanguageKeyboards, ComparesWithTheStoredListAndKeepsOtherTypes) {
  struct Case {
    const char* name;
    PrefValue stored;
  };
  // The computed list is en_US, bn in each case, since the enabled list comes from the platform
  // and not from the store. The first case equals it; the other two are not lists of strings and
  // must survive.
  const Case cases[] = {
      {"already stored", stringArray({"en_US", "bn"})},
      {"text", PrefValue("en_US")},
      {"list with a number", PrefValue(PrefValue::Array{PrefValue("en_US"), PrefValue::integer(1)})},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.locale.languages = {"en", "bn"};
    tp.inputModes.enabled = Strings{"en_US"};
    tp.store.put(kGlobal, "OrvaneKeyboards", c.stored);

    EnableNewKeyboardsForSystemUpdate();

    EXPECT_EQ(storedKeyboards(tp), OptionalValue(c.stored)) << c.name;
    EXPECT_EQ(tp.store.changeTrace(), Strings{}) << c.name;
    // Four lines means the step went through all its filters and only the final write was skipped.
    EXPECT_EQ(tp.log.lines.size(), 4u) << c.name;  // the stages, but no store line
  }
}

TEST(SetEnabledInputModeIdentifiers, WritesOnlyAChangedListOverAStoredList) {
  struct Case {
    const char* name;
    OptionalValue stored;
    const char* logLine;  // nullptr: nothing written
  };
  const Strings updated = {"en_US", "gu"};
  // The comparison respects order, so gu, en_US counts as a change to en_US, gu. An absent list
  // prints as (null), an empty one as two spaces between the braces. A value that is not an array
  // of strings blocks the write without a log line.
  const Case cases[] = {
      {"none stored", kAbsent, "SetEnabledInputModeIdentifiers: { (null) } --> { en_US, gu }"},
      {"another list", stringArray({"gu", "en_US"}), "SetEnabledInputModeIdentifiers: { gu, en_US } --> { en_US, gu }"},
      {"shorter list", stringArray({"en_US"}), "SetEnabledInputModeIdentifiers: { en_US } --> { en_US, gu }"},
      {"empty list", stringArray({}), "SetEnabledInputModeIdentifiers: {  } --> { en_US, gu }"},
      {"equal list", stringArray(updated), nullptr},
      {"text", PrefValue("en_US"), nullptr},
      {"integer", PrefValue::integer(3), nullptr},
      {"dictionary", PrefValue(PrefDict()), nullptr},
      {"list with a dictionary", PrefValue(PrefValue::Array{PrefValue("en_US"), PrefValue(PrefDict())}), nullptr},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    if (c.stored) tp.store.put(kGlobal, "OrvaneKeyboards", *c.stored);

    SetEnabledInputModeIdentifiers(updated);

    if (c.logLine) {
      EXPECT_EQ(tp.log.lines, Strings{c.logLine}) << c.name;
      EXPECT_EQ(storedKeyboards(tp), OptionalValue(stringArray(updated))) << c.name;
      EXPECT_EQ(tp.store.peek(kGlobal, "OrvaneKeyboardsExpanded"), OptionalValue(PrefValue::boolean(true))) << c.name;
      // One flush covers both the list and the flag.
      EXPECT_EQ(tp.store.syncCount(kGlobal), 1) << c.name;
    } else {
      EXPECT_EQ(tp.log.lines, Strings{}) << c.name;
      EXPECT_EQ(storedKeyboards(tp), c.stored) << c.name;
      EXPECT_EQ(tp.store.changeTrace(), Strings{}) << c.name;
    }
  }
}

TEST(SetEnabledInputModeIdentifiers, EmptyListOrMissingDomainDoesNothing) {
  TestPlatform tp;
  SetEnabledInputModeIdentifiers({});
  // The operations include domain lookups, so this proves that an empty list returns before the
  // store is touched. The second call may look the domain up, hence the weaker check on changes
  // below.
  EXPECT_TRUE(tp.store.ops().empty());
  tp.store.makeUnresolvable(kGlobal);
  SetEnabledInputModeIdentifiers({"en_US"});
  EXPECT_EQ(tp.store.changeTrace(), Strings{});
  EXPECT_EQ(tp.log.lines, Strings{});
}

}  // namespace
}  // namespace kb
