/*
 * Runs KBImportEmojiDefaults against a store and an emoji service that log their calls, and
 * compares both logs with expected text. The service's log shows what was handed over and in which
 * order; the store's change trace shows whether the emoji domain was marked and which legacy keys
 * were deleted. Legacy values are stored with put, which is not logged, so the trace holds the
 * import's own changes only. Three outcomes are told apart: marked with the defaults deleted,
 * marked with the defaults kept, and left unmarked.
 */
#include "emoji/emoji_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "tests/doubles/test_platform.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class EmojiImportTest : public ::testing::Test {
 protected:
  void storeDefaults(PrefValue value) { tp.store.put(kEmojiDomain, "EmojiDefaultsKey", std::move(value)); }

  // The recorded service calls between readEmojiDefaults and writeEmojiDefaults.
  std::vector<std::string> imports() const {
    const auto& calls = tp.emoji.calls;
    // The size is tested first, so that the indexing and the slice below stay in range. Three
    // calls are the least a complete run makes, and they give an empty list. On a mismatch the
    // test is marked as failed but goes on with an empty list.
    if (calls.size() < 3 || calls[0] != "create" || calls[1] != "readEmojiDefaults" ||
        calls.back() != "writeEmojiDefaults") {
      ADD_FAILURE() << "unexpected service calls";
      return {};
    }
    // Drops the first two calls and the last: of five calls, those at indexes 2 and 3 remain.
    return std::vector<std::string>(calls.begin() + 2, calls.end() - 1);
  }

  TestPlatform tp;
};

// The order is part of the expectation: a flush, the mark, the deletions, then a flush that covers
// them. The store logs a deletion even when the key is absent, so this list also fits tests that
// never stored the skin tone key.
const std::vector<std::string> kMarkMigrated = {
    "sync com.orvane.EmojiPreferences", "set com.orvane.EmojiPreferences DidMigrateToGLF",
    "delete com.orvane.EmojiPreferences EmojiDefaultsKey",
    "delete com.orvane.EmojiPreferences UIKBDidDisplayEmojiSkinToneHelp", "sync com.orvane.EmojiPreferences"};
// Emoji defaults that were imported only in part stay as stored.
const std::vector<std::string> kMarkMigratedKeepingDefaults = {
    "sync com.orvane.EmojiPreferences", "set com.orvane.EmojiPreferences DidMigrateToGLF",
    "delete com.orvane.EmojiPreferences UIKBDidDisplayEmojiSkinToneHelp", "sync com.orvane.EmojiPreferences"};

// Every kind of legacy data is present here at once. "a" is both a recent and a history entry, "b"
// is only a recent, and "d" is only in the history, which covers the ways the two lists can
// overlap.
TEST_F(EmojiImportTest, ImportsEverythingInOrderAndMarksDomainMigrated) {
  tp.store.put(kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp", PrefValue::boolean(true));
  storeDefaults(emojiDefaults(
      {{"RecentsKey", array({"a", "b", "c"})},
       {"UsageHistoryKey", dict({{"a", array({integer(1)})}, {"d", array({integer(2)})}})},
       {"TypingNamesKey", dict({{"a", "names-a"}, {"c", "names-c"}})},
       {"UIKeyboardSkinToneBaseKeyPreferences", dict({{kWriting, kWriting + kMediumSkinTone}})}},
      {{"EmojiSelectedCategoryKey", integer(5)},
       {"EmojiCategoryDefaultsKey", dict({{"UIKeyboardEmojiCategoryPeople", dict({{"LastViewedIndexKey", integer(0)}})}})}}));

  KBImportEmojiDefaults();

  // Recents come first, each with its usage history and typing name, or (null) where it has none.
  // The history keys follow without a typing name, so "a" is passed twice: first with names-a,
  // then with (null).
  EXPECT_THAT(imports(), ElementsAre("migrateInDidDisplaySkinToneHelp 1", "migrateInPreviouslyUsedCategory Activity",
                                     "migrateInPreviouslyUsedCategoryIndexes {People = 0;}",
                                     "migrateInSkinTonePreferences {" + kWriting + " = " + kWriting + kMediumSkinTone + ";}",
                                     "migrateInRecentEmoji a (1) names-a", "migrateInRecentEmoji b (null) (null)",
                                     "migrateInRecentEmoji c (null) names-c", "migrateInRecentEmoji a (1) (null)",
                                     "migrateInRecentEmoji d (2) (null)"));
  EXPECT_THAT(tp.store.changeTrace(), ElementsAreArray(kMarkMigrated));
  EXPECT_TRUE(boolValue(tp.store.peek(kEmojiDomain, "DidMigrateToGLF")));
  EXPECT_EQ(tp.store.peek(kEmojiDomain, "EmojiDefaultsKey"), std::nullopt);
  EXPECT_EQ(tp.store.peek(kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp"), std::nullopt);
}

TEST_F(EmojiImportTest, AlreadyMigratedDoesNothing) {
  tp.store.put(kEmojiDomain, "DidMigrateToGLF", PrefValue::boolean(true));
  storeDefaults(emojiDefaults({{"RecentsKey", array({"a"})}}));
  KBImportEmojiDefaults();
  // Not even "create" is logged, so the mark must be checked before the service is created.
  EXPECT_TRUE(tp.emoji.calls.empty());
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

TEST_F(EmojiImportTest, UnresolvedEmojiDomainOnlyRoundTripsService) {
  storeDefaults(emojiDefaults({{"RecentsKey", array({"a"})}}));
  // The value put above is still in the map, but the store's copyValue now answers nothing for
  // this domain.
  tp.store.makeUnresolvable(kEmojiDomain);
  KBImportEmojiDefaults();
  EXPECT_THAT(tp.emoji.calls, ElementsAre("create", "readEmojiDefaults", "writeEmojiDefaults"));
  // The store logs a write or deletion before it checks the domain, so an empty trace means that
  // none was even attempted.
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

TEST_F(EmojiImportTest, ServiceThatCannotStoreLeavesLegacyKeysForALaterRun) {
  // Makes writeEmojiDefaults report that nothing was stored. The values are still handed to the
  // service, but the domain must stay unmarked with both legacy keys in place, since the mark
  // would make the next run do nothing.
  tp.emoji.storesDefaults = false;
  tp.store.put(kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp", PrefValue::boolean(true));
  const PrefValue defaults = emojiDefaults({{"RecentsKey", array({"a"})}});
  storeDefaults(defaults);

  KBImportEmojiDefaults();

  // Without a selected category no call is made for it, whereas the category indexes are passed
  // even when empty.
  EXPECT_THAT(imports(), ElementsAre("migrateInDidDisplaySkinToneHelp 1", "migrateInPreviouslyUsedCategoryIndexes {}",
                                     "migrateInRecentEmoji a (null) (null)"));
  EXPECT_TRUE(tp.store.changeTrace().empty());
  EXPECT_TRUE(deepEqual(tp.store.peek(kEmojiDomain, "EmojiDefaultsKey"), defaults));
}

// Emoji defaults that could not leave the global or the keyboard domain keep
// the emoji domain unmarked, so a later run moves and imports them.
TEST(EmojiImportWaitingDefaultsTest, LeaveEmojiDomainUnmarked) {
  for (const char* waitingIn : {kGlobalDomain, kKeyboardDomain}) {
    // A new platform for each round keeps the logs and stored values apart. These are plain tests
    // without the fixture, because a local platform's destructor installs null and would uninstall
    // the fixture's platform too.
    TestPlatform local;
    local.store.put(waitingIn, "EmojiDefaultsKey", emojiDefaults({{"RecentsKey", array({"w"})}}));
    local.store.put(kEmojiDomain, "EmojiDefaultsKey", emojiDefaults({{"RecentsKey", array({"a"})}}));
    KBImportEmojiDefaults();
    // Only "a" from the emoji domain is imported; "w" stays where it waits and does not reach the
    // service.
    EXPECT_THAT(local.emoji.calls, ElementsAre("create", "readEmojiDefaults", "migrateInPreviouslyUsedCategoryIndexes {}",
                                               "migrateInRecentEmoji a (null) (null)", "writeEmojiDefaults"))
        << waitingIn;
    EXPECT_TRUE(local.store.changeTrace().empty()) << waitingIn;
  }
}

TEST(EmojiImportMissingDefaultsTest, StillMarksDomainMigrated) {
  // The three rounds are no value, a text and an array. None of them leads to a category indexes
  // call, unlike an empty dictionary, which gives "{}".
  for (const OptionalValue& stored : {OptionalValue(), OptionalValue(PrefValue("text")), OptionalValue(array({"a"}))}) {
    TestPlatform local;
    if (stored) local.store.put(kEmojiDomain, "EmojiDefaultsKey", *stored);
    // A number is stored instead of a boolean, and a nonzero one counts as shown.
    local.store.put(kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp", integer(1));
    KBImportEmojiDefaults();
    EXPECT_THAT(local.emoji.calls, ElementsAre("create", "readEmojiDefaults", "migrateInDidDisplaySkinToneHelp 1",
                                               "writeEmojiDefaults"));
    // Defaults that are not a dictionary give the import nothing and go.
    EXPECT_THAT(local.store.changeTrace(), ElementsAreArray(kMarkMigrated));
    EXPECT_EQ(local.store.peek(kEmojiDomain, "EmojiDefaultsKey"), std::nullopt);
  }
}

TEST_F(EmojiImportTest, SkinToneHelpNotShownIsNotPassedButDeleted) {
  tp.store.put(kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp", PrefValue::boolean(false));
  // An empty dictionary is valid, so the import proceeds and the only call left is the one for the
  // empty indexes.
  storeDefaults(dict({}));
  KBImportEmojiDefaults();
  EXPECT_THAT(imports(), ElementsAre("migrateInPreviouslyUsedCategoryIndexes {}"));
  EXPECT_EQ(tp.store.peek(kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp"), std::nullopt);
}

struct SelectedCase {
  // Used as the suffix of the test's name, so it must be unique within the suite and made of
  // characters that are valid in an identifier.
  const char* name;
  PrefValue selected;
  // Empty when the index has no category, in which case no call for a selected category is
  // expected.
  std::optional<std::string> category;

  friend void PrintTo(const SelectedCase& c, std::ostream* os) { *os << c.name; }
};

class EmojiSelectedCategoryTest : public EmojiImportTest, public ::testing::WithParamInterface<SelectedCase> {};

TEST_P(EmojiSelectedCategoryTest, PassesMappedCategoryOnly) {
  storeDefaults(dict({{"EmojiSelectedCategoryKey", GetParam().selected}}));
  KBImportEmojiDefaults();
  std::vector<std::string> expected;
  if (GetParam().category) expected.push_back("migrateInPreviouslyUsedCategory " + *GetParam().category);
  // Expected in every case, because the stored dictionary has no category defaults.
  expected.push_back("migrateInPreviouslyUsedCategoryIndexes {}");
  EXPECT_EQ(imports(), expected);
}

// The indexes 4, 8 and 9 lie between mapped ones but have no category, so the mapping has gaps. A
// real number is cut to its whole part: 5.7 selects 5, Activity. The value 1 << 63 does not fit a
// signed 64-bit integer and must not turn into a valid index. The text "5" and the boolean true
// are not taken as 5 and 1.
INSTANTIATE_TEST_SUITE_P(
    Indexes, EmojiSelectedCategoryTest,
    ::testing::Values(SelectedCase{"Recents", integer(0), "Recents"}, SelectedCase{"People", integer(1), "People"},
                      SelectedCase{"Nature", integer(2), "Nature"}, SelectedCase{"FoodAndDrink", integer(3), "FoodAndDrink"},
                      SelectedCase{"Four", integer(4), std::nullopt}, SelectedCase{"Activity", integer(5), "Activity"},
                      SelectedCase{"Travel", integer(6), "TravelAndPlaces"}, SelectedCase{"Flags", integer(7), "Flags"},
                      SelectedCase{"Eight", integer(8), std::nullopt}, SelectedCase{"Nine", integer(9), std::nullopt},
                      SelectedCase{"Objects", integer(10), "Objects"}, SelectedCase{"Symbols", integer(11), "Symbols"},
                      SelectedCase{"Twelve", integer(12), std::nullopt}, SelectedCase{"Negative", integer(-1), std::nullopt},
                      SelectedCase{"HugeUnsigned", PrefValue::unsignedInteger(1ull << 63), std::nullopt},
                      SelectedCase{"Real", PrefValue::real(5.7), "Activity"},
                      SelectedCase{"StringIsNotANumber", PrefValue("5"), std::nullopt},
                      SelectedCase{"BooleanIsNotANumber", PrefValue::boolean(true), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Eleven known names are stored and nine are passed on: Celebration and ObjectsAndSymbols have no
// counterpart. The stored name ending in Recent becomes Recents.
TEST_F(EmojiImportTest, CategoryPositionsOfMappedCategoriesOnly) {
  PrefDict categories;
  for (const char* name : {"UIKeyboardEmojiCategoryRecent", "UIKeyboardEmojiCategoryPeople", "UIKeyboardEmojiCategoryNature",
                           "UIKeyboardEmojiCategoryFoodAndDrink", "UIKeyboardEmojiCategoryCelebration",
                           "UIKeyboardEmojiCategoryActivity", "UIKeyboardEmojiCategoryTravelAndPlaces",
                           "UIKeyboardEmojiCategoryFlags", "UIKeyboardEmojiCategoryObjectsAndSymbols",
                           "UIKeyboardEmojiCategoryObjects", "UIKeyboardEmojiCategorySymbols"}) {
    categories.set(name, dict({{"LastViewedIndexKey", integer(0)}}));
  }
  // Names must match exactly, including case. The index 4 differs from the 0 of the real entries,
  // so a loose match would show in the result.
  categories.set("uikeyboardemojicategorypeople", dict({{"LastViewedIndexKey", integer(4)}}));
  // The explicit length of 30 keeps the zero byte and the "x" after the 28 characters of the name.
  // Without it the string would end at the zero byte and overwrite the real Flags entry with 4.
  categories.set(std::string("UIKeyboardEmojiCategoryFlags\0x", 30), dict({{"LastViewedIndexKey", integer(4)}}));
  storeDefaults(dict({{"EmojiCategoryDefaultsKey", PrefValue(categories)}}));

  KBImportEmojiDefaults();

  EXPECT_THAT(imports(), ElementsAre("migrateInPreviouslyUsedCategoryIndexes {Recents = 0; People = 0; Nature = 0; "
                                     "FoodAndDrink = 0; Activity = 0; TravelAndPlaces = 0; Flags = 0; Objects = 0; "
                                     "Symbols = 0;}"));
}

// Parts of an unexpected type are skipped, the rest is imported, and the emoji
// defaults are kept as stored so that the odd part is not lost.
struct OddPartCase {
  const char* name;
  PrefValue defaults;
  // The calls that imports() must return, in order.
  std::vector<std::string> expected;

  friend void PrintTo(const OddPartCase& c, std::ostream* os) { *os << c.name; }
};

class EmojiImportOddPartTest : public EmojiImportTest, public ::testing::WithParamInterface<OddPartCase> {};

TEST_P(EmojiImportOddPartTest, SkipsOnlyTheOddPart) {
  storeDefaults(GetParam().defaults);
  KBImportEmojiDefaults();
  EXPECT_EQ(imports(), GetParam().expected);
  // The mark is still set, so a later run does nothing, and the trace has no deletion of
  // EmojiDefaultsKey.
  EXPECT_THAT(tp.store.changeTrace(), ElementsAreArray(kMarkMigratedKeepingDefaults));
  EXPECT_TRUE(deepEqual(tp.store.peek(kEmojiDomain, "EmojiDefaultsKey"), GetParam().defaults));
}

const PrefValue kPositions = dict({{"UIKeyboardEmojiCategoryNature", dict({{"LastViewedIndexKey", integer(0)}})}});

// Each case spoils one part and shows what still gets through. An odd recents list leaves the
// history import running, and an odd element drops only itself. Odd history or typing names turn
// into (null), and odd skin tones cause no call. A recents record of the wrong type still lets the
// category positions pass. In the last case People is not a dictionary and Flags has no
// LastViewedIndexKey, so both are dropped, while Nature is passed although its index is the text
// "2".
INSTANTIATE_TEST_SUITE_P(
    UnexpectedTypes, EmojiImportOddPartTest,
    ::testing::Values(
        OddPartCase{"RecentsNotAnArray",
                    emojiDefaults({{"RecentsKey", PrefValue("a")}, {"UsageHistoryKey", dict({{"h", integer(1)}})}}),
                    {"migrateInPreviouslyUsedCategoryIndexes {}", "migrateInRecentEmoji h 1 (null)"}},
        OddPartCase{"RecentsElementNotAString", emojiDefaults({{"RecentsKey", array({integer(1), "a", array({})})}}),
                    {"migrateInPreviouslyUsedCategoryIndexes {}", "migrateInRecentEmoji a (null) (null)"}},
        OddPartCase{"HistoryAndTypingNamesNotDictionaries",
                    emojiDefaults({{"RecentsKey", array({"a"})}, {"UsageHistoryKey", array({"a"})},
                                   {"TypingNamesKey", PrefValue("a")}}),
                    {"migrateInPreviouslyUsedCategoryIndexes {}", "migrateInRecentEmoji a (null) (null)"}},
        OddPartCase{"SkinTonesNotADictionary",
                    emojiDefaults({{"UIKeyboardSkinToneBaseKeyPreferences", array({kWriting})}, {"RecentsKey", array({"a"})}}),
                    {"migrateInPreviouslyUsedCategoryIndexes {}", "migrateInRecentEmoji a (null) (null)"}},
        OddPartCase{"RecentsRecordNotADictionary",
                    dict({{"EmojiRecentsDefaultsKey", array({"a"})}, {"EmojiCategoryDefaultsKey", kPositions}}),
                    {"migrateInPreviouslyUsedCategoryIndexes {Nature = 0;}"}},
        OddPartCase{"CategoryDefaultsNotADictionary",
                    dict({{"EmojiCategoryDefaultsKey", array({kPositions})}, {"EmojiSelectedCategoryKey", integer(2)}}),
                    {"migrateInPreviouslyUsedCategory Nature", "migrateInPreviouslyUsedCategoryIndexes {}"}},
        OddPartCase{"CategoryEntryNotADictionary",
                    dict({{"EmojiCategoryDefaultsKey",
                           dict({{"UIKeyboardEmojiCategoryPeople", integer(3)},
                                 {"UIKeyboardEmojiCategoryFlags", dict({{"Other", integer(1)}})},
                                 {"UIKeyboardEmojiCategoryNature", dict({{"LastViewedIndexKey", PrefValue("2")}})}})}}),
                    {"migrateInPreviouslyUsedCategoryIndexes {Nature = 2;}"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb::testing
