// The step's reads and writes: the domains it needs, seeding, the Sucheng
// choice, values of unexpected types and the test entry.
#include "keyboards/enabled_keyboards.h"

#include <gtest/gtest.h>

#include "migrator/exports.h"
#include "migrator/override_locale.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::StoreOp;
using testing::TestPlatform;
using Trace = std::vector<std::string>;

constexpr const char* kGlobal = ".GlobalPreferences";
constexpr const char* kInputModes = "com.orvane.InputModePreferences";

// The change trace of a run that finds a stored list: the list is set once, then its domain is
// synchronised. Reads leave no entry in this trace, and neither does a test's own put, so the
// arrangement of a case never shows up in it.
const Trace kWriteBack = {"set .GlobalPreferences OrvaneKeyboards", "sync .GlobalPreferences"};

PrefValue dictWith(const std::string& key, PrefValue value) {
  PrefDict dict;
  dict.set(key, std::move(value));
  return PrefValue(dict);
}

// The choice as it is stored under SuchengCangjie: a dictionary whose zh_Hant-Cangjie entry holds
// the answer, not a bare boolean.
PrefValue suchengChoice(bool chosen) { return dictWith("zh_Hant-Cangjie", PrefValue::boolean(chosen)); }

// Meets every condition for seeding except the default keyboards, which each case supplies: device
// class 3, previous version 11 and ja as the first language. It stores no OrvaneKeyboards, since a
// stored list would be rewritten instead of seeded. Cases call it first and then spoil a single
// condition.
void japaneseTablet(TestPlatform& tp) {
  tp.device.ints["DeviceClassNumber"] = 3;
  tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(11));
  tp.store.put(kGlobal, "OrvaneLanguages", stringArray({"ja", "en"}));
}

// The global domain is resolved before anything else, and a failure there ends the step. The one
// recorded operation proves it: the input mode domain is not even resolved, so the Sucheng choice
// stays for a later run.
TEST(EnabledKeyboards, WithoutTheGlobalDomainNothingIsReadOrWritten) {
  TestPlatform tp;
  tp.store.makeUnresolvable(kGlobal);
  tp.store.put(kInputModes, "SuchengCangjie", suchengChoice(true));
  KBMigrateEnabledKeyboards();
  ASSERT_EQ(tp.store.ops().size(), 1u);
  EXPECT_EQ(tp.store.ops()[0].kind, StoreOp::Kind::Resolve);
  EXPECT_EQ(tp.store.ops()[0].domain, kGlobal);
  EXPECT_TRUE(tp.store.peek(kInputModes, "SuchengCangjie"));
}

TEST(EnabledKeyboards, WritesBackAndSynchronisesEveryStoredList) {
  // The empty list matters here: it counts as stored, so it is written back and not taken for a
  // missing list that might be seeded. The write happens whether or not a rule changed an element.
  const std::vector<PrefValue> lists = {
      stringArray({}),
      stringArray({"en_US@sw=QWERTY", "emoji@sw=Emoji"}),
      stringArray({"ja_JP-50On"}),
  };
  for (const PrefValue& list : lists) {
    TestPlatform tp;
    tp.store.put(kGlobal, "OrvaneKeyboards", list);
    KBMigrateEnabledKeyboards();
    EXPECT_EQ(tp.store.changeTrace(), kWriteBack) << list.description();
    EXPECT_FALSE(tp.store.hasUnflushedChanges(kGlobal));
  }
}

// Each case after the first two breaks one condition of the Japanese tablet and expects no change
// at all, so a failure points to the condition that is no longer checked.
TEST(EnabledKeyboards, SeedsOnlyAJapaneseTabletWhoseDefaultsHaveKana) {
  // The setUp pointer takes the shared function as well as the lambdas, which must therefore
  // capture nothing. Without defaults the platform offers no default keyboards; without seeded the
  // run must write nothing.
  struct Case {
    const char* name;
    void (*setUp)(TestPlatform&);
    std::optional<std::vector<std::string>> defaults;
    std::optional<std::vector<std::string>> seeded;
  };
  // ja_JP-Kana stands here twice on purpose: seeding gives both copies the suffix @sw=Kana and
  // keeps both, in place, so it does not remove duplicates.
  const std::vector<std::string> withKana = {"ja_JP-Kana", "en_US@sw=QWERTY", "ja_JP-Kana", "emoji@sw=Emoji"};
  const Case cases[] = {
      {"Japanese tablet", japaneseTablet, withKana,
       std::vector<std::string>{"ja_JP-Kana@sw=Kana", "en_US@sw=QWERTY", "ja_JP-Kana@sw=Kana", "emoji@sw=Emoji"}},
      {"Japanese tablet, unknown previous version",
       [](TestPlatform& tp) {
         // No LastSystemVersion is stored, and seeding still takes place: an absent version does
         // not count as too new.
         tp.device.ints["DeviceClassNumber"] = 3;
         tp.store.put(kGlobal, "OrvaneLanguages", stringArray({"ja"}));
       },
       std::vector<std::string>{"ja_JP-Kana"}, std::vector<std::string>{"ja_JP-Kana@sw=Kana"}},
      {"negative previous version",
       [](TestPlatform& tp) {
         japaneseTablet(tp);
         // The version is stored as the string "-1", not as an integer. Unlike an absent version,
         // it prevents seeding.
         tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue("-1"));
       },
       withKana, std::nullopt},
      {"defaults without Kana", japaneseTablet, std::vector<std::string>{"ja_JP-Kana@sw=Kana", "ja_JP-Romaji"},
       std::nullopt},
      {"no defaults", japaneseTablet, std::nullopt, std::nullopt},
      {"phone",
       [](TestPlatform& tp) {
         japaneseTablet(tp);
         tp.device.ints["DeviceClassNumber"] = 1;
       },
       withKana, std::nullopt},
      {"previous version 12",
       [](TestPlatform& tp) {
         japaneseTablet(tp);
         // Together with version 11 in the shared set-up this fixes the boundary: 11 is still
         // seeded, 12 no longer is.
         tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(12));
       },
       withKana, std::nullopt},
      {"first language not Japanese",
       [](TestPlatform& tp) {
         japaneseTablet(tp);
         // Japanese is still among the languages, but only the first one counts.
         tp.store.put(kGlobal, "OrvaneLanguages", stringArray({"en", "ja"}));
       },
       withKana, std::nullopt},
      {"no preferred languages",
       [](TestPlatform& tp) {
         japaneseTablet(tp);
         tp.store.put(kGlobal, "OrvaneLanguages", stringArray({}));
       },
       withKana, std::nullopt},
      {"preferred languages not an array",
       [](TestPlatform& tp) {
         japaneseTablet(tp);
         // A bare string is not read as a list of one language, though its text is the right one.
         tp.store.put(kGlobal, "OrvaneLanguages", PrefValue("ja"));
       },
       withKana, std::nullopt},
      {"first preferred language not a string",
       [](TestPlatform& tp) {
         japaneseTablet(tp);
         // The first element is an array that itself holds ja, and a plain ja follows. Code that
         // skipped elements of other types, or looked inside them, would find Japanese here and
         // seed by mistake.
         tp.store.put(kGlobal, "OrvaneLanguages", PrefValue(PrefValue::Array{stringArray({"ja"}), PrefValue("ja")}));
       },
       withKana, std::nullopt},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    c.setUp(tp);
    tp.inputModes.defaults = c.defaults;
    // Stored in every case so that the check at the end of the loop can show that the choice
    // survives, whether the list is seeded or not. Only a stored list leads to its being consumed.
    tp.store.put(kInputModes, "SuchengCangjie", suchengChoice(true));
    KBMigrateEnabledKeyboards();
    if (c.seeded) {
      // The order is part of the expectation: first the list, then the Expanded flag, then a
      // single synchronisation that covers both.
      EXPECT_EQ(tp.store.changeTrace(), (Trace{"set .GlobalPreferences OrvaneKeyboards",
                                               "set .GlobalPreferences OrvaneKeyboardsExpanded",
                                               "sync .GlobalPreferences"}))
          << c.name;
      EXPECT_EQ(describe(tp.store.peek(kGlobal, "OrvaneKeyboards")), stringArray(*c.seeded).description()) << c.name;
      EXPECT_EQ(tp.store.peek(kGlobal, "OrvaneKeyboardsExpanded"), PrefValue::boolean(true)) << c.name;
    } else {
      EXPECT_EQ(tp.store.changeTrace(), Trace{}) << c.name;
    }
    EXPECT_TRUE(tp.store.peek(kInputModes, "SuchengCangjie")) << c.name;
  }
}

// The Sucheng choice decides whether zh_Hant-Cangjie@sw=Cangjie becomes the
// Sucheng keyboard; a dictionary is consumed, anything else is left as stored.
TEST(EnabledKeyboards, ReadsTheSuchengChoiceOnceAndDeletesIt) {
  // The chosen flag tells which keyboard the list must hold afterwards, deleted whether the stored
  // choice must be gone. They are separate because a dictionary is consumed even when it does not
  // choose Sucheng.
  struct Case {
    const char* name;
    std::optional<PrefValue> stored;
    bool chosen;
    bool deleted;
  };
  // Inside the dictionary the number 1 counts as true but the string "YES" does not. A value that
  // is not a dictionary is ignored even if it is the boolean true, and is not deleted.
  const Case cases[] = {
      {"absent", std::nullopt, false, false},
      {"chosen", suchengChoice(true), true, true},
      {"not chosen", suchengChoice(false), false, true},
      {"chosen as a number", dictWith("zh_Hant-Cangjie", PrefValue::integer(1)), true, true},
      {"chosen as a string", dictWith("zh_Hant-Cangjie", PrefValue("YES")), false, true},
      {"no Cangjie entry", dictWith("zh_Hant-Pinyin", PrefValue::boolean(true)), false, true},
      {"not a dictionary", PrefValue::boolean(true), false, false},
      {"an array", stringArray({"zh_Hant-Cangjie"}), false, false},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    if (c.stored) tp.store.put(kInputModes, "SuchengCangjie", *c.stored);
    tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"zh_Hant-Cangjie@sw=Cangjie"}));
    KBMigrateEnabledKeyboards();
    EXPECT_EQ(describe(tp.store.peek(kGlobal, "OrvaneKeyboards")),
              stringArray({c.chosen ? "zh_Hant-Sucheng@sw=Sucheng" : "zh_Hant-Cangjie@sw=Cangjie"}).description())
        << c.name;
    Trace expected = kWriteBack;
    // The deletion goes in front because the choice is removed before the list is written. For a
    // chosen dictionary the whole trace is delete, set, sync.
    if (c.deleted) expected.insert(expected.begin(), "delete com.orvane.InputModePreferences SuchengCangjie");
    EXPECT_EQ(tp.store.changeTrace(), expected) << c.name;
    // Only the global domain is synchronised; the deletion in the input mode domain gets no
    // synchronisation of its own from this step.
    EXPECT_EQ(tp.store.syncCount(kInputModes), 0) << c.name;
    const OptionalValue left = c.deleted ? std::nullopt : c.stored;
    EXPECT_EQ(tp.store.peek(kInputModes, "SuchengCangjie"), left) << c.name;
  }
}

// The choice is in the store but its domain cannot be resolved, so the Cangjie keyboard stays as
// it is. Unlike a missing global domain, this does not stop the step: the list is still written
// back.
TEST(EnabledKeyboards, UnresolvedInputModeDomainMeansNoSuchengChoice) {
  TestPlatform tp;
  tp.store.put(kInputModes, "SuchengCangjie", suchengChoice(true));
  tp.store.makeUnresolvable(kInputModes);
  tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"zh_Hant-Cangjie@sw=Cangjie"}));
  KBMigrateEnabledKeyboards();
  EXPECT_EQ(describe(tp.store.peek(kGlobal, "OrvaneKeyboards")), "(zh_Hant-Cangjie@sw=Cangjie)");
  EXPECT_EQ(tp.store.changeTrace(), kWriteBack);
}

// A value of the wrong type ends the step before the Sucheng choice is consumed. Overwriting it
// would destroy data the step cannot interpret, hence the comparison with the exact stored value.
TEST(EnabledKeyboards, AStoredListThatIsNotAnArrayIsLeftAlone) {
  for (const PrefValue& stored : {PrefValue("en_US@sw=QWERTY"), dictWith("0", PrefValue("en_US"))}) {
    TestPlatform tp;
    tp.store.put(kGlobal, "OrvaneKeyboards", stored);
    tp.store.put(kInputModes, "SuchengCangjie", suchengChoice(true));
    KBMigrateEnabledKeyboards();
    EXPECT_EQ(tp.store.changeTrace(), Trace{}) << stored.description();
    EXPECT_EQ(tp.store.peek(kGlobal, "OrvaneKeyboards"), stored);
    EXPECT_TRUE(tp.store.peek(kInputModes, "SuchengCangjie"));
  }
}

// Elements that are not strings keep their places through the rules and both
// collapses, and nothing selects them.
TEST(EnabledKeyboards, ElementsThatAreNotStringsKeepTheirPlaces) {
  const PrefValue dict = dictWith("en_US", PrefValue("sw=QWERTY"));
  struct Case {
    const char* name;
    int32_t deviceClass;
    PrefValue::Array stored;
    PrefValue::Array expected;
  };
  // In the phone case en_US@sw=QWERTY becomes en_JP and hi gains hi-Translit in front of it, while
  // the closing en_US leaves no second en_JP behind. The 7, the dictionary and the boolean keep
  // their order among the strings throughout. The tablet case starts with a number, so a rule that
  // looked only at the first element would meet a non-string.
  const Case cases[] = {
      {"phone in Japan", 1,
       {PrefValue("en_US@sw=QWERTY"), PrefValue::integer(7), PrefValue("hi"), dict, PrefValue::boolean(true),
        PrefValue("en_US")},
       {PrefValue("en_JP"), PrefValue::integer(7), PrefValue("hi-Translit"), PrefValue("hi"), dict,
        PrefValue::boolean(true)}},
      {"Romaji tablet in Japan", 3,
       {PrefValue::real(3.5), PrefValue("ja_JP-Romaji"), dict, PrefValue("en_US@sw=QWERTY")},
       {PrefValue::real(3.5), PrefValue("ja_JP-Romaji"), dict, PrefValue("en_JP@sw=QWERTY-JIS")}},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.device.ints["DeviceClassNumber"] = c.deviceClass;
    tp.locale.locale = "ja_JP";
    tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(12));
    tp.store.put(kGlobal, "OrvaneKeyboards", PrefValue(c.stored));
    KBMigrateEnabledKeyboards();
    EXPECT_EQ(describe(tp.store.peek(kGlobal, "OrvaneKeyboards")), PrefValue(c.expected).description()) << c.name;
  }
}

TEST(EnabledKeyboards, TheTestEntryTakesTheCountryCodeFromItsLocale) {
  struct Case {
    std::string current;
    std::string override;
    std::string rewritten;
  };
  // The two locales are swapped between the cases, so that using the current locale instead of the
  // override would give the wrong country in both.
  const Case cases[] = {
      {"en_US", "ja_JP", "en_JP@sw=QWERTY"},
      {"ja_JP", "en_US", "en_US@sw=QWERTY"},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.device.ints["DeviceClassNumber"] = 1;
    tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(15));
    tp.locale.locale = c.current;
    tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"en_US@sw=QWERTY"}));
    const Locale substitute(c.override);
    LXKeyboardMigratorTest(&substitute);
    EXPECT_EQ(describe(tp.store.peek(kGlobal, "OrvaneKeyboards")), stringArray({c.rewritten}).description());
    // The entry must drop its pointer before it returns: substitute lives only until the end of
    // this iteration, and a pointer kept longer would dangle.
    EXPECT_EQ(overrideLocale(), nullptr);

    // A later run follows the current locale again.
    tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"en_US@sw=QWERTY"}));
    KBMigrateEnabledKeyboards();
    EXPECT_EQ(describe(tp.store.peek(kGlobal, "OrvaneKeyboards")),
              stringArray({c.current == "ja_JP" ? "en_JP@sw=QWERTY" : "en_US@sw=QWERTY"}).description());
  }
}

// No locale is set on the platform, so there is no country code to apply. Even on a phone the list
// comes back with the same elements in the same order.
TEST(EnabledKeyboards, WithoutACurrentLocaleTheDeviceIsNowhere) {
  TestPlatform tp;
  tp.device.ints["DeviceClassNumber"] = 1;
  tp.store.put(kGlobal, "OrvaneKeyboards", stringArray({"en_US@sw=QWERTY", "zh_Hant-HWR"}));
  KBMigrateEnabledKeyboards();
  EXPECT_EQ(describe(tp.store.peek(kGlobal, "OrvaneKeyboards")), "(en_US@sw=QWERTY, zh_Hant-HWR)");
}

}  // namespace
}  // namespace kb
