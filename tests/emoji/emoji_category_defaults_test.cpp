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
  const OptionalValue result = fill(dict({{"EmojiCategoryDefaultsKey",
                                           dict({{"UIKeyboardEmojiCategoryPeople", dict({{"LastViewedIndexKey", integer(3)}})},
                                                 {"Custom", "kept"}})}}));

  const PrefDict& categories = *result->asDict()->find("EmojiCategoryDefaultsKey")->asDict();
  EXPECT_EQ(categories.size(), 12u);
  EXPECT_EQ(*categories.find("UIKeyboardEmojiCategoryPeople"), dict({{"LastViewedIndexKey", integer(3)}}));
  EXPECT_EQ(*categories.find("Custom"), PrefValue("kept"));
  for (const char* name : KBDefaultEmojiCategoryNames) {
    if (std::string(name) == "UIKeyboardEmojiCategoryPeople") continue;
    ASSERT_NE(categories.find(name), nullptr) << name;
    EXPECT_EQ(*categories.find(name), KBDefaultEmojiCategoryEntry()) << name;
  }
  EXPECT_EQ(KBDefaultEmojiCategoryEntry(), dict({{"LastViewedIndexKey", integer(0)}}));
  EXPECT_THAT(tp.store.changeTrace(),
              ElementsAre("set com.orvane.EmojiPreferences EmojiDefaultsKey", "sync com.orvane.EmojiPreferences"));
}

TEST_F(EmojiCategoryFillTest, LeavesAbsentOrOddCategoryDefaultsAsStored) {
  for (const PrefValue& stored : {emojiDefaults({{"RecentsKey", array({"a"})}}),
                                  dict({{"EmojiCategoryDefaultsKey", array({})}}), PrefValue("not emoji defaults")}) {
    tp.store.clearOps();
    EXPECT_TRUE(deepEqual(fill(stored), stored)) << stored.description();
    EXPECT_EQ(tp.store.syncCount(kEmojiDomain), 1);
  }
}

TEST_F(EmojiCategoryFillTest, NothingStoredWritesNothing) {
  KBFillEmojiCategoryDefaults();
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

}  // namespace
}  // namespace kb::testing
