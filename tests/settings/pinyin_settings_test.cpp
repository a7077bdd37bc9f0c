/*
 * Checks how Pinyin preferences move from per-keyboard domains into one shared domain and are then
 * reduced there to a single value per key. A fold puts a keyboard's own FuzzyPinyin into a
 * dictionary in the shared domain, under the keyboard's name; the full migration folds both
 * keyboards, then reduces the FuzzyPinyin and SpaceConfirmation dictionaries. Tests seed a fresh
 * TestPlatform store, run one of the two entry points, and compare the stored values and the trace
 * of sets, deletes and syncs. Seeding with put leaves no trace, so an empty trace means that the
 * migration wrote and flushed nothing.
 */
#include "settings/pinyin_settings.h"

#include <gtest/gtest.h>

#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;
using Strings = std::vector<std::string>;

constexpr const char* kShared = "com.orvane.InputModePreferences";
// The suffix after "Preferences." is also the input mode given to the fold and the keyboard's
// entry name in the shared dictionary, so the three must agree.
constexpr const char* kHantDomain = "com.orvane.Preferences.zh_Hant-Pinyin";
constexpr const char* kHansDomain = "com.orvane.Preferences.zh_Hans-Pinyin";

const OptionalValue kAbsent;
const PrefValue kTrue = PrefValue::boolean(true);
const PrefValue kFalse;  // the boolean false

// A dictionary of the present entries among the Pinyin keyboards' and the
// generic "Pinyin" entry.
PrefValue entries(const OptionalValue& hant, const OptionalValue& hans, const OptionalValue& generic = {}) {
  // With no entry present the result is an empty dictionary, which differs from an absent value:
  // SpaceConfirmation keeps it, while FuzzyPinyin is deleted.
  PrefDict d;
  if (hant) d.set("zh_Hant-Pinyin", *hant);
  if (hans) d.set("zh_Hans-Pinyin", *hans);
  if (generic) d.set("Pinyin", *generic);
  return PrefValue(d);
}

// A value stored under `key` of the shared domain, what the step leaves there,
// and whether the domain was flushed.
struct ReductionCase {
  OptionalValue stored;
  // Absent means that the key must be gone after the run, not that it holds false.
  OptionalValue expected;
  bool flushed;
};

template <size_t N>
void expectReductions(const char* key, const ReductionCase (&cases)[N]) {
  for (const ReductionCase& c : cases) {
    TestPlatform tp;
    if (c.stored) tp.store.put(kShared, key, *c.stored);

    KBMigratePinyinSettings();

    EXPECT_EQ(tp.store.peek(kShared, key), c.expected) << key << ": " << describe(c.stored);
    // The count is exact, so a second flush of the shared domain fails a case just as a missing
    // one does.
    EXPECT_EQ(tp.store.syncCount(kShared), c.flushed ? 1 : 0) << key << ": " << describe(c.stored);
  }
}

TEST(FuzzyPinyinFold, WritesAndFlushesTheSharedValueBeforeDeletingTheKeyboardsOwn) {
  TestPlatform tp;
  // A string rather than a boolean shows that the fold carries the value over without converting
  // it.
  tp.store.put(kHantDomain, "FuzzyPinyin", PrefValue("kept as is"));

  KBMigrateFuzzyPinyinForInputMode("zh_Hant-Pinyin");

  EXPECT_EQ(tp.store.peek(kShared, "FuzzyPinyin"), OptionalValue(entries(PrefValue("kept as is"), kAbsent)));
  EXPECT_EQ(tp.store.peek(kHantDomain, "FuzzyPinyin"), kAbsent);
  // The order guards against loss: until the shared copy is flushed, the keyboard's own value is
  // still in place, so an interruption leaves at least one of them.
  EXPECT_EQ(tp.store.changeTrace(),
            (Strings{"set com.orvane.InputModePreferences FuzzyPinyin", "sync com.orvane.InputModePreferences",
                     "delete com.orvane.Preferences.zh_Hant-Pinyin FuzzyPinyin",
                     "sync com.orvane.Preferences.zh_Hant-Pinyin"}));
}

TEST(FuzzyPinyinFold, ReplacesTheKeyboardsEntryAndKeepsTheOthers) {
  TestPlatform tp;
  tp.store.put(kHansDomain, "FuzzyPinyin", kTrue);
  // Hans starts as false here and takes the keyboard's true, while Hant's true and the generic 3
  // must survive.
  tp.store.put(kShared, "FuzzyPinyin", entries(kTrue, kFalse, PrefValue::integer(3)));

  KBMigrateFuzzyPinyinForInputMode("zh_Hans-Pinyin");

  EXPECT_EQ(tp.store.peek(kShared, "FuzzyPinyin"), OptionalValue(entries(kTrue, kTrue, PrefValue::integer(3))));
}

TEST(FuzzyPinyinFold, LeavesBothValuesWhenTheFoldCannotHappen) {
  struct Case {
    const char* name;
    std::optional<std::string> unresolvable;
    OptionalValue keyboardValue;
    OptionalValue sharedValue;
  };
  const Case cases[] = {
      {"keyboard domain missing", std::string(kHantDomain), kTrue, kAbsent},
      {"no keyboard value", std::nullopt, kAbsent, entries(kTrue, kAbsent)},
      {"shared domain missing", std::string(kShared), kTrue, kAbsent},
      {"shared value not a dictionary", std::nullopt, kTrue, PrefValue("text")},
      {"shared value a list", std::nullopt, kFalse, PrefValue(PrefValue::Array{kTrue})},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    if (c.keyboardValue) tp.store.put(kHantDomain, "FuzzyPinyin", *c.keyboardValue);
    if (c.sharedValue) tp.store.put(kShared, "FuzzyPinyin", *c.sharedValue);
    // Done after seeding, so that the values exist in the store and can still be compared after
    // the run.
    if (c.unresolvable) tp.store.makeUnresolvable(*c.unresolvable);

    KBMigrateFuzzyPinyinForInputMode("zh_Hant-Pinyin");

    EXPECT_EQ(tp.store.changeTrace(), Strings{}) << c.name;
    EXPECT_EQ(tp.store.peek(kHantDomain, "FuzzyPinyin"), c.keyboardValue) << c.name;
    EXPECT_EQ(tp.store.peek(kShared, "FuzzyPinyin"), c.sharedValue) << c.name;
  }
}

// Both folds must come before the reduction. Hant true and Hans false give a dictionary of the
// two, which reduces to true; had the first fold been reduced at once, the second would meet a
// plain boolean and leave the Hans value behind.
TEST(PinyinSettings, FoldsBothKeyboardsIntoOneSharedValue) {
  struct Case {
    PrefValue hant, hans;
    OptionalValue expected;
  };
  const Case cases[] = {
      {kTrue, kFalse, kTrue},
      {kFalse, kTrue, kTrue},
      {kFalse, kFalse, kAbsent},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    tp.store.put(kHantDomain, "FuzzyPinyin", c.hant);
    tp.store.put(kHansDomain, "FuzzyPinyin", c.hans);

    KBMigratePinyinSettings();

    EXPECT_EQ(tp.store.peek(kShared, "FuzzyPinyin"), c.expected) << c.hant.description() << c.hans.description();
    EXPECT_EQ(tp.store.peek(kHantDomain, "FuzzyPinyin"), kAbsent);
    EXPECT_EQ(tp.store.peek(kHansDomain, "FuzzyPinyin"), kAbsent);
    EXPECT_FALSE(tp.store.hasUnflushedChanges(kShared));
  }
}

TEST(PinyinSettings, ReducesTheSharedFuzzyPinyin) {
  // A dictionary becomes true when either keyboard's entry is true or a nonzero number, and is
  // otherwise deleted. The generic entry has no say, so a lone generic true ends up absent, and
  // the string "YES" does not count as true. Values that are not dictionaries stay as they are,
  // unflushed.
  const ReductionCase cases[] = {
      {kAbsent, kAbsent, false},
      {kTrue, kTrue, false},
      {PrefValue("text"), PrefValue("text"), false},
      {entries(kAbsent, kAbsent), kAbsent, true},
      {entries(kAbsent, kAbsent, kTrue), kAbsent, true},
      {entries(kTrue, kAbsent), kTrue, true},
      {entries(kFalse, kTrue), kTrue, true},
      {entries(kAbsent, PrefValue::integer(1)), kTrue, true},
      {entries(kFalse, kFalse), kAbsent, true},
      {entries(PrefValue::real(0.0), PrefValue("YES")), kAbsent, true},
  };
  expectReductions("FuzzyPinyin", cases);
}

TEST(PinyinSettings, ReducesSpaceConfirmation) {
  // Keyboard entries outrank the generic one, which is carried over unchanged only when neither
  // keyboard has an entry. If the keyboard entries present are all false, the result is false; a
  // true or nonzero one deletes the key. So Hans false with generic true gives false, and Hans
  // true with generic false gives absent.
  const ReductionCase cases[] = {
      {kAbsent, kAbsent, false},
      {kFalse, kFalse, false},
      {PrefValue(PrefValue::Array{}), PrefValue(PrefValue::Array{}), false},
      {entries(kAbsent, kAbsent), entries(kAbsent, kAbsent), false},
      {entries(kAbsent, kAbsent, kFalse), kFalse, true},
      {entries(kAbsent, kAbsent, kTrue), kTrue, true},
      {entries(kAbsent, kAbsent, PrefValue("as stored")), PrefValue("as stored"), true},
      {entries(kFalse, kAbsent), kFalse, true},
      {entries(kAbsent, kFalse), kFalse, true},
      {entries(kFalse, kFalse), kFalse, true},
      {entries(kAbsent, kFalse, kTrue), kFalse, true},
      {entries(kTrue, kAbsent), kAbsent, true},
      {entries(kTrue, kFalse), kAbsent, true},
      {entries(kTrue, kTrue), kAbsent, true},
      {entries(kAbsent, kTrue, kFalse), kAbsent, true},
      {entries(kFalse, PrefValue::integer(2)), kAbsent, true},
  };
  expectReductions("SpaceConfirmation", cases);
}

TEST(PinyinSettings, UnresolvableSharedDomainChangesNothing) {
  TestPlatform tp;
  tp.store.put(kHantDomain, "FuzzyPinyin", kTrue);
  tp.store.put(kHansDomain, "FuzzyPinyin", kFalse);
  tp.store.put(kShared, "SpaceConfirmation", entries(kFalse, kAbsent));
  tp.store.makeUnresolvable(kShared);

  KBMigratePinyinSettings();

  // Covers SpaceConfirmation too, whose value is not compared separately.
  EXPECT_EQ(tp.store.changeTrace(), Strings{});
  EXPECT_EQ(tp.store.peek(kHantDomain, "FuzzyPinyin"), OptionalValue(kTrue));
  EXPECT_EQ(tp.store.peek(kHansDomain, "FuzzyPinyin"), OptionalValue(kFalse));
}

TEST(PinyinSettings, SecondRunChangesNothing) {
  TestPlatform tp;
  tp.store.put(kHantDomain, "FuzzyPinyin", kTrue);
  tp.store.put(kShared, "SpaceConfirmation", entries(kFalse, kAbsent));
  KBMigratePinyinSettings();
  const PrefDict afterFirst = tp.store.contents(kShared);
  // Drops the first run's operations, so the trace below holds the second run's alone. By then
  // FuzzyPinyin is a plain true and SpaceConfirmation a plain false, which the reductions leave
  // alone, and no keyboard value remains to fold.
  tp.store.clearOps();

  KBMigratePinyinSettings();

  EXPECT_EQ(tp.store.contents(kShared), afterFirst);
  EXPECT_EQ(tp.store.changeTrace(), Strings{});
}

}  // namespace
}  // namespace kb
