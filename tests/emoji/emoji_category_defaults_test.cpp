/*
 * Checks how KBFillEmojiCategoryDefaults completes the category dictionary inside the stored emoji
 * defaults. The fixture puts a value into the in-memory store, runs the fill and reads the value
 * back. Neither put nor peek is logged, so the change trace holds only what the fill did itself.
 */
#include "emoji/emoji_category_defaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/doubles/test_platform.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

using ::testing::ElementsAre;

class EmojiCategoryFillTest : public ::testing::Test {
 protected:
  OptionalValue fill(PrefValue stored) {
    tp.store.put(kEmojiDomain, "EmojiDefaultsKey", std::move(stored));
    KBFillEmojiCategoryDefaults();
    return tp.store.peek(kEmojiDomain, "EmojiDefaultsKey");
  }

  TestPlatform tp;
};

TEST_F(EmojiCategoryFillTest, AddsEveryMissingKnownCategory) {
  // The index 3 differs from the 0 given to added categories, so overwriting the stored entry
  // would show.
  const PrefValue viewed = dict({{"LastViewedIndexKey", integer(3)}});
  const PrefValue unviewed = dict({{"LastViewedIndexKey", integer(0)}});

  const OptionalValue result =
      fill(dict({{"EmojiCategoryDefaultsKey", dict({{"UIKeyboardEmojiCategoryPeople", viewed}, {"Custom", "kept"}})}}));

  // The stored entries keep their places; the ten missing known categories
  // follow in their fixed order.
  const PrefValue expected = dict({{"EmojiCategoryDefaultsKey", dict({{"UIKeyboardEmojiCategoryPeople", viewed},
                                                                      {"Custom", "kept"},
                                                                      {"UIKeyboardEmojiCategoryRecent", unviewed},
                                                                      {"UIKeyboardEmojiCategoryNature", unviewed},
                                                                      {"UIKeyboardEmojiCategoryFoodAndDrink", unviewed},
                                                                      {"UIKeyboardEmojiCategoryCelebration", unviewed},
                                                                      {"UIKeyboardEmojiCategoryActivity", unviewed},
                                                                      {"UIKeyboardEmojiCategoryTravelAndPlaces", unviewed},
                                                                      {"UIKeyboardEmojiCategoryFlags", unviewed},
                                                                      {"UIKeyboardEmojiCategoryObjectsAndSymbols", unviewed},
                                                                      {"UIKeyboardEmojiCategoryObjects", unviewed},
                                                                      {"UIKeyboardEmojiCategorySymbols", unviewed}})}});
  // The descriptions are compared as well, to pin the order of the entries and not just their
  // values.
  EXPECT_TRUE(deepEqual(result, expected) && describe(result) == expected.description()) << describe(result);
  // Ten categories are added, yet the whole value is written once and flushed once.
  EXPECT_THAT(tp.store.changeTrace(),
              ElementsAre("set com.orvane.EmojiPreferences EmojiDefaultsKey", "sync com.orvane.EmojiPreferences"));
}

TEST_F(EmojiCategoryFillTest, LeavesAbsentOrOddCategoryDefaultsAsStored) {
  for (const PrefValue& stored : {emojiDefaults({{"RecentsKey", array({"a"})}}),
                                  dict({{"EmojiCategoryDefaultsKey", array({})}}), PrefValue("not emoji defaults")}) {
    // The three rounds share one store, so without clearing the log the second round would count
    // two flushes.
    tp.store.clearOps();
    EXPECT_TRUE(deepEqual(fill(stored), stored)) << stored.description();
    EXPECT_EQ(tp.store.syncCount(kEmojiDomain), 1);
  }
}

// With no value at all even the flush is absent, unlike the odd values above, which are left alone
// but still flushed once.
TEST_F(EmojiCategoryFillTest, NothingStoredWritesNothing) {
  KBFillEmojiCategoryDefaults();
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

}  // namespace
}  // namespace kb::testing
