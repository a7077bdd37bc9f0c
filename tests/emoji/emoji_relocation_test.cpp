/*
 * Checks KBRelocateEmojiDefaults, which carries EmojiDefaultsKey in two hops: from the global
 * domain to the keyboard domain, then on to the emoji domain. The first hop also removes the
 * retired character from the recents and the usage history. Each source is deleted only after its
 * destination has been written and flushed, and a hop whose destination cannot be resolved leaves
 * the value where it was. The tests cover a value starting in either domain, conflicts between
 * domains, unresolvable domains and values of unexpected shape.
 */
#include "emoji/emoji_relocation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/doubles/test_platform.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

using ::testing::ElementsAre;

class EmojiRelocationTest : public ::testing::Test {
 protected:
  // Reads what is left under the one key that relocation moves; an absent result means the domain
  // no longer holds it.
  OptionalValue stored(const char* domain) const { return tp.store.peek(domain, "EmojiDefaultsKey"); }

  TestPlatform tp;
};

// Both occurrences of the retired character leave the recents, and its entry leaves the usage
// history. The typing names keep theirs, so the filter covers two collections and not the whole
// record.
TEST_F(EmojiRelocationTest, GlobalValueReachesEmojiDomainWithoutRetiredCharacter) {
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey",
               emojiDefaults({{"RecentsKey", array({"a", kRetired, "b", kRetired, "c"})},
                              {"UsageHistoryKey", dict({{"a", array({integer(1)})}, {kRetired, array({})}, {"b", "x"}})},
                              {"TypingNamesKey", dict({{kRetired, "names"}})}}));

  KBRelocateEmojiDefaults();

  EXPECT_EQ(stored(kGlobalDomain), std::nullopt);
  EXPECT_EQ(stored(kKeyboardDomain), std::nullopt);
  const PrefValue expected =
      emojiDefaults({{"RecentsKey", array({"a", "b", "c"})},
                     {"UsageHistoryKey", dict({{"a", array({integer(1)})}, {"b", "x"}})},
                     {"TypingNamesKey", dict({{kRetired, "names"}})}});
  EXPECT_TRUE(deepEqual(stored(kEmojiDomain), expected)) << describe(stored(kEmojiDomain));
  // Each destination is written and flushed before its source is deleted.
  EXPECT_THAT(tp.store.changeTrace(),
              ElementsAre("set com.orvane.keyboard.preferences EmojiDefaultsKey", "sync com.orvane.keyboard.preferences",
                          "delete .GlobalPreferences EmojiDefaultsKey", "sync .GlobalPreferences",
                          "set com.orvane.EmojiPreferences EmojiDefaultsKey", "sync com.orvane.EmojiPreferences",
                          "delete com.orvane.keyboard.preferences EmojiDefaultsKey",
                          "sync com.orvane.keyboard.preferences"));
}

// Filtering belongs to the first hop. A value that starts in the keyboard domain skips that hop
// and arrives with the retired character still in it.
TEST_F(EmojiRelocationTest, KeyboardDomainValueMovesUnchanged) {
  const PrefValue value = emojiDefaults({{"RecentsKey", array({kRetired, "a"})}, {"UsageHistoryKey", dict({{kRetired, "h"}})}});
  tp.store.put(kKeyboardDomain, "EmojiDefaultsKey", value);

  KBRelocateEmojiDefaults();

  EXPECT_TRUE(deepEqual(stored(kEmojiDomain), value));
  EXPECT_EQ(stored(kKeyboardDomain), std::nullopt);
}

// Every domain holds a different marker, so the survivor shows which value won. The incoming value
// replaces the one at its destination on both hops and is not merged with it.
TEST_F(EmojiRelocationTest, GlobalValueReplacesKeyboardDomainValue) {
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey", emojiDefaults({{"RecentsKey", array({"global", kRetired})}}));
  tp.store.put(kKeyboardDomain, "EmojiDefaultsKey", emojiDefaults({{"RecentsKey", array({"keyboard"})}}));
  tp.store.put(kEmojiDomain, "EmojiDefaultsKey", emojiDefaults({{"RecentsKey", array({"emoji"})}}));

  KBRelocateEmojiDefaults();

  EXPECT_TRUE(deepEqual(stored(kEmojiDomain), emojiDefaults({{"RecentsKey", array({"global"})}})));
}

// The value must keep its retired character here: filtering applies to the copy being moved and
// never rewrites the source in place.
TEST_F(EmojiRelocationTest, UnresolvedKeyboardDomainLeavesValueInGlobalDomain) {
  const PrefValue value = emojiDefaults({{"RecentsKey", array({kRetired})}});
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey", value);
  tp.store.makeUnresolvable(kKeyboardDomain);

  KBRelocateEmojiDefaults();

  EXPECT_TRUE(deepEqual(stored(kGlobalDomain), value));
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

// The first hop completes on its own, so the global copy is gone and the filtered one waits in the
// keyboard domain.
TEST_F(EmojiRelocationTest, UnresolvedEmojiDomainStopsValueInKeyboardDomain) {
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey", emojiDefaults({{"RecentsKey", array({kRetired, "a"})}}));
  tp.store.makeUnresolvable(kEmojiDomain);

  KBRelocateEmojiDefaults();

  EXPECT_EQ(stored(kGlobalDomain), std::nullopt);
  EXPECT_TRUE(deepEqual(stored(kKeyboardDomain), emojiDefaults({{"RecentsKey", array({"a"})}})));
}

// With no value in any domain there must not even be a sync.
TEST_F(EmojiRelocationTest, NothingStoredWritesNothing) {
  KBRelocateEmojiDefaults();
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

// Values of an unexpected shape travel as they are stored.
class EmojiRelocationShapeTest : public EmojiRelocationTest, public ::testing::WithParamInterface<PrefValue> {};

// Only the start and the end of the route are checked, since the order of the hops is pinned down
// by the fixture tests above.
TEST_P(EmojiRelocationShapeTest, MovesValueAsStored) {
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey", GetParam());
  KBRelocateEmojiDefaults();
  EXPECT_TRUE(deepEqual(stored(kEmojiDomain), GetParam())) << describe(stored(kEmojiDomain));
  EXPECT_EQ(stored(kGlobalDomain), std::nullopt);
}

// The retired character appears in every value, so a filter reaching beyond its expected shapes
// would alter the result. In the last case it sits inside a nested array, which shows that the
// recents are not searched recursively.
INSTANTIATE_TEST_SUITE_P(
    UnexpectedTypes, EmojiRelocationShapeTest,
    ::testing::Values(PrefValue(kRetired), array({kRetired}), dict({{"EmojiRecentsDefaultsKey", kRetired}}),
                      emojiDefaults({{"RecentsKey", kRetired}, {"UsageHistoryKey", array({kRetired})}}),
                      emojiDefaults({{"RecentsKey", array({integer(3), array({kRetired})})}})));

}  // namespace
}  // namespace kb::testing
