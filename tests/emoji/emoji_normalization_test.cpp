/*
 * Checks how KBNormalizeEmojiDefaults rewrites the emoji defaults stored in the emoji domain. One
 * parameterised test does the work: it stores a value, makes the call and compares both the result
 * and the change trace, while the suites below supply cases for usage history, recents, skin
 * tones, typing names, categories and unexpected types. Three rewrites recur in the cases:
 * SoftBank characters are replaced, certain single characters gain U+FE0F, and repeated recents
 * are dropped. A final test covers the situations in which nothing may be written.
 */
#include "emoji/emoji_normalization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "tests/doubles/test_platform.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

using ::testing::ElementsAre;

struct NormalizeCase {
  // Also becomes the suffix of the generated test name, so it must be unique within its suite and
  // use only letters, digits and underscores.
  const char* name;
  // Both values are the whole content of EmojiDefaultsKey, not just the part a case is about, so
  // anything lost or added elsewhere in the dictionary also fails the comparison.
  PrefValue stored;
  PrefValue expected;

  // GoogleTest finds this through argument-dependent lookup and prints the case name instead of a
  // raw dump of the object.
  friend void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << c.name; }
};

// The test transform rewrites the SoftBank boy and up-pointing index only.
void installTransform(TestPlatform& tp) {
  // U+E00F maps to U+261D, a character to which the selector rule applies in its own right. The
  // RulesSeeOnly cases depend on this overlap to show that one rewrite does not feed the next.
  tp.transform.reverseMap = {{kSoftbankBoy, kBoy}, {kSoftbankUpIndex, kUpIndex}};
}

class EmojiNormalizationTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(EmojiNormalizationTest, RewritesStoredEmojiDefaults) {
  TestPlatform tp;
  installTransform(tp);
  // The defaults go straight into the emoji domain, where relocation would leave them in a full
  // migration, so this step is tested on its own.
  tp.store.put(kEmojiDomain, "EmojiDefaultsKey", GetParam().stored);

  KBNormalizeEmojiDefaults();

  const OptionalValue result = tp.store.peek(kEmojiDomain, "EmojiDefaultsKey");
  EXPECT_TRUE(deepEqual(result, GetParam().expected)) << describe(result);
  // Written back and flushed whether or not anything changed.
  EXPECT_THAT(tp.store.changeTrace(),
              ElementsAre("set com.orvane.EmojiPreferences EmojiDefaultsKey", "sync com.orvane.EmojiPreferences"));
}

// The form U+261D takes once it has gained the selector: two code points, six bytes in UTF-8.
const std::string kUpIndexSelector = kUpIndex + kSelector;

// When a rewritten key collides with a stored one, the rewritten entry wins. {U+261D: X, U+261D
// U+FE0F: Y} ends as the longer key with X, and the list [3] under U+E001 replaces "old" under
// U+1F466. A key that already carries the selector does not gain a second one.
INSTANTIATE_TEST_SUITE_P(
    UsageHistory, EmojiNormalizationTest,
    ::testing::Values(
        NormalizeCase{"SelectorKey", emojiDefaults({{"UsageHistoryKey", dict({{kUpIndex, "X"}, {"a", "A"}})}}),
                      emojiDefaults({{"UsageHistoryKey", dict({{"a", "A"}, {kUpIndexSelector, "X"}})}})},
        NormalizeCase{"SelectorKeyReplacesExisting",
                      emojiDefaults({{"UsageHistoryKey", dict({{kUpIndex, "X"}, {kUpIndexSelector, "Y"}})}}),
                      emojiDefaults({{"UsageHistoryKey", dict({{kUpIndexSelector, "X"}})}})},
        NormalizeCase{"TransliteratedKey",
                      emojiDefaults({{"UsageHistoryKey", dict({{kSoftbankBoy, array({integer(3)})}, {kBoy, "old"}})}}),
                      emojiDefaults({{"UsageHistoryKey", dict({{kBoy, array({integer(3)})}})}})},
        // The SoftBank index becomes U+261D while the stored U+261D gains the
        // selector; neither entry is lost.
        NormalizeCase{"RulesSeeOnlyStoredKeys",
                      emojiDefaults({{"UsageHistoryKey", dict({{kSoftbankUpIndex, "A"}, {kUpIndex, "B"}})}}),
                      emojiDefaults({{"UsageHistoryKey", dict({{kUpIndexSelector, "B"}, {kUpIndex, "A"}})}})},
        NormalizeCase{"TwoCharacterKeyLeftAlone",
                      emojiDefaults({{"UsageHistoryKey", dict({{kVictory + kSelector, "V"}})}}),
                      emojiDefaults({{"UsageHistoryKey", dict({{kVictory + kSelector, "V"}})}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Repeated strings keep their first position, so [a, b, a] becomes [a, b]. Elements are judged by
// their stored form: [U+E00F, U+261D] becomes [U+261D, U+261D U+FE0F], two distinct entries that
// both remain. Elements that are not strings are exempt from removal, so [a, 1, a, 1, U+E001]
// loses only the second "a" and keeps both numbers in order.
INSTANTIATE_TEST_SUITE_P(
    Recents, EmojiNormalizationTest,
    ::testing::Values(
        NormalizeCase{"Deduplicated", emojiDefaults({{"RecentsKey", array({"a", "b", "a"})}}),
                      emojiDefaults({{"RecentsKey", array({"a", "b"})}})},
        NormalizeCase{"SelectorAfterDeduplication",
                      emojiDefaults({{"RecentsKey", array({kFrowning, "x", kFrowning})}}),
                      emojiDefaults({{"RecentsKey", array({kFrowning + kSelector, "x"})}})},
        NormalizeCase{"TransliteratedAfterDeduplication",
                      emojiDefaults({{"RecentsKey", array({"a", kSoftbankBoy, "a"})}}),
                      emojiDefaults({{"RecentsKey", array({"a", kBoy})}})},
        NormalizeCase{"RulesSeeOnlyStoredElements", emojiDefaults({{"RecentsKey", array({kSoftbankUpIndex, kUpIndex})}}),
                      emojiDefaults({{"RecentsKey", array({kUpIndex, kUpIndexSelector})}})},
        NormalizeCase{"TwoCharacterElementLeftAlone",
                      emojiDefaults({{"RecentsKey", array({kVictory + kSelector, kWriting})}}),
                      emojiDefaults({{"RecentsKey", array({kVictory + kSelector, kWriting + kSelector})}})},
        NormalizeCase{"DeduplicatedNextToSkinTones",
                      emojiDefaults({{"RecentsKey", array({"a", "b", "a"})},
                                     {"UIKeyboardSkinToneBaseKeyPreferences", dict({{kUpIndex, kUpIndex + kMediumSkinTone}})}}),
                      emojiDefaults({{"RecentsKey", array({"a", "b"})},
                                     {"UIKeyboardSkinToneBaseKeyPreferences", dict({{kUpIndex, kUpIndex + kMediumSkinTone}})}})},
        NormalizeCase{"NonStringElementsStayInPlace",
                      emojiDefaults({{"RecentsKey", array({"a", integer(1), "a", integer(1), kSoftbankBoy})}}),
                      emojiDefaults({{"RecentsKey", array({"a", integer(1), integer(1), kBoy})}})}),
    [](const auto& info) { return std::string(info.param.name); });

// A skin tone value gains the selector when it equals its own key, as with U+270D and U+270C; the
// key itself is unchanged. A value that already carries a tone stays, and so does U+2639, although
// the same character does gain the selector among the recents. Typing names keep their stored keys
// even when the matching recents are rewritten, so the two can differ afterwards.
INSTANTIATE_TEST_SUITE_P(
    SkinTonesAndTypingNames, EmojiNormalizationTest,
    ::testing::Values(
        NormalizeCase{"ValueEqualToBaseGainsSelector",
                      emojiDefaults({{"UIKeyboardSkinToneBaseKeyPreferences", dict({{kWriting, kWriting}, {kVictory, kVictory}})}}),
                      emojiDefaults({{"UIKeyboardSkinToneBaseKeyPreferences",
                                      dict({{kWriting, kWriting + kSelector}, {kVictory, kVictory + kSelector}})}})},
        NormalizeCase{"ChosenToneAndFrowningFaceStay",
                      emojiDefaults({{"UIKeyboardSkinToneBaseKeyPreferences",
                                      dict({{kWriting, kWriting + kMediumSkinTone}, {kFrowning, kFrowning}, {kUpIndex, integer(2)}})}}),
                      emojiDefaults({{"UIKeyboardSkinToneBaseKeyPreferences",
                                      dict({{kWriting, kWriting + kMediumSkinTone}, {kFrowning, kFrowning}, {kUpIndex, integer(2)}})}})},
        NormalizeCase{"TypingNamesNotRewritten",
                      emojiDefaults({{"RecentsKey", array({kSoftbankBoy, kUpIndex})},
                                     {"TypingNamesKey", dict({{kSoftbankBoy, "boy"}, {kUpIndex, "index"}})}}),
                      emojiDefaults({{"RecentsKey", array({kBoy, kUpIndexSelector})},
                                     {"TypingNamesKey", dict({{kSoftbankBoy, "boy"}, {kUpIndex, "index"}})}})}),
    [](const auto& info) { return std::string(info.param.name); });

// What an empty category dictionary becomes: the index is added with the value 0, not merely reset
// where it exists.
const PrefValue kResetEntry = dict({{"LastViewedIndexKey", integer(0)}});

// The position is set to 0 in category entries that are dictionaries, whatever their name, and
// neighbouring keys such as "k" survive. When the defaults hold no category dictionary, none is
// created; in the full migration a later step fills the categories in.
INSTANTIATE_TEST_SUITE_P(
    Categories, EmojiNormalizationTest,
    ::testing::Values(
        NormalizeCase{"PositionsReset",
                      dict({{"EmojiCategoryDefaultsKey",
                             dict({{"UIKeyboardEmojiCategoryPeople", dict({{"LastViewedIndexKey", integer(7)}, {"k", "v"}})},
                                   {"Unknown", dict({})}})}}),
                      dict({{"EmojiCategoryDefaultsKey",
                             dict({{"UIKeyboardEmojiCategoryPeople", dict({{"LastViewedIndexKey", integer(0)}, {"k", "v"}})},
                                   {"Unknown", kResetEntry}})}})},
        NormalizeCase{"NoCategoriesNoneCreated", emojiDefaults({{"RecentsKey", array({"a"})}}),
                      emojiDefaults({{"RecentsKey", array({"a"})}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Parts of an unexpected type are left as stored; the rest is still processed.
INSTANTIATE_TEST_SUITE_P(
    UnexpectedTypes, EmojiNormalizationTest,
    ::testing::Values(
        NormalizeCase{"NotADictionary", array({kSoftbankBoy, kSoftbankBoy}), array({kSoftbankBoy, kSoftbankBoy})},
        NormalizeCase{"RecentsRecordNotADictionary",
                      dict({{"EmojiRecentsDefaultsKey", array({kUpIndex})},
                            {"EmojiCategoryDefaultsKey", dict({{"c", dict({{"LastViewedIndexKey", integer(4)}})}})}}),
                      dict({{"EmojiRecentsDefaultsKey", array({kUpIndex})},
                            {"EmojiCategoryDefaultsKey", dict({{"c", kResetEntry}})}})},
        NormalizeCase{"CollectionsOfOtherTypes",
                      emojiDefaults({{"RecentsKey", PrefValue(kUpIndex)},
                                     {"UsageHistoryKey", array({kUpIndex})},
                                     {"UIKeyboardSkinToneBaseKeyPreferences", PrefValue(kWriting)}}),
                      emojiDefaults({{"RecentsKey", PrefValue(kUpIndex)},
                                     {"UsageHistoryKey", array({kUpIndex})},
                                     {"UIKeyboardSkinToneBaseKeyPreferences", PrefValue(kWriting)}})},
        NormalizeCase{"RecentsOddOthersProcessed",
                      emojiDefaults({{"RecentsKey", integer(5)}, {"UsageHistoryKey", dict({{kUpIndex, "X"}})}}),
                      emojiDefaults({{"RecentsKey", integer(5)}, {"UsageHistoryKey", dict({{kUpIndexSelector, "X"}})}})},
        NormalizeCase{"CategoryDefaultsOfOtherTypes",
                      dict({{"EmojiCategoryDefaultsKey", dict({{"a", "text"}, {"b", dict({})}})}}),
                      dict({{"EmojiCategoryDefaultsKey", dict({{"a", "text"}, {"b", kResetEntry}})}})},
        NormalizeCase{"CategoryDefaultsNotADictionary", dict({{"EmojiCategoryDefaultsKey", array({dict({})})}}),
                      dict({{"EmojiCategoryDefaultsKey", array({dict({})})}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Two calls share one trace. The first finds no stored value, and the second has a value but an
// unresolvable domain. Neither may set or sync anything, unlike the parameterised test, where a
// stored value is written back even when it did not change.
TEST(EmojiNormalizationSkipTest, NothingToNormalizeWritesNothing) {
  TestPlatform tp;
  KBNormalizeEmojiDefaults();
  // Seeded before the domain is made unresolvable, so the second call is stopped by the domain and
  // not by a missing value.
  tp.store.put(kEmojiDomain, "EmojiDefaultsKey", emojiDefaults({}));
  tp.store.makeUnresolvable(kEmojiDomain);
  KBNormalizeEmojiDefaults();
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

}  // namespace
}  // namespace kb::testing
