/*
 * Checks the emoji preferences object that StoreEmojiService creates over a preference store. The
 * object loads the domain's values, takes the migrate calls in memory, and on writeEmojiDefaults
 * sets the keys that changed and then synchronizes. Tests therefore put values in the store, read,
 * migrate, write, and look at the store's contents or its change trace. Reading again replaces the
 * working copy, so it drops changes not yet written.
 */
#include "platform/services/emoji_service_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/doubles/memory_preference_store.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

using ::testing::ElementsAre;

constexpr const char* kDomain = "com.orvane.EmojiService";

class StoreEmojiServiceTest : public ::testing::Test {
 protected:
  // Looks into the store itself, not the preferences object, so a migrated value shows up here
  // only after a write; a missing key gives nullopt.
  OptionalValue stored(const char* key) const { return store.peek(kDomain, key); }

  MemoryPreferenceStore store;
  // Declared after store because members are initialized in declaration order and this one is
  // built from it.
  StoreEmojiService service{store};
};

TEST_F(StoreEmojiServiceTest, WritesOnlyChangedKeysThenSynchronizes) {
  store.put(kDomain, "PreviouslyUsedCategory", PrefValue("People"));
  // A key that the calls below do not touch, put there to show that writing leaves the rest of the
  // domain alone.
  store.put(kDomain, "Other", PrefValue("kept"));
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  prefs->migrateFromMajorOSVersion(-3);
  prefs->migrateInDidDisplaySkinToneHelp(true);
  // The temporary dictionary lives until the end of this statement, so the pointer from asDict()
  // stays valid during the call.
  prefs->migrateInPreviouslyUsedCategoryIndexes(*dict({{"Flags", integer(0)}}).asDict());
  // Empties the record here so that the trace below holds just what the write does.
  store.clearOps();

  prefs->writeEmojiDefaults();

  // ElementsAre checks order: the sets come sorted by key, not in the order of the migrate calls,
  // and the sync comes last. PreviouslyUsedCategory was loaded but not changed, so it is not set
  // again.
  EXPECT_THAT(store.changeTrace(),
              ElementsAre("set com.orvane.EmojiService DidDisplaySkinToneHelp",
                          "set com.orvane.EmojiService MigratedFromMajorOSVersion",
                          "set com.orvane.EmojiService PreviouslyUsedCategoryIndexes", "sync com.orvane.EmojiService"));
  EXPECT_TRUE(deepEqual(stored("MigratedFromMajorOSVersion"), integer(-3)));
  EXPECT_TRUE(deepEqual(stored("DidDisplaySkinToneHelp"), PrefValue::boolean(true)));
  EXPECT_TRUE(deepEqual(stored("PreviouslyUsedCategoryIndexes"), dict({{"Flags", integer(0)}})));
  EXPECT_TRUE(deepEqual(stored("PreviouslyUsedCategory"), PrefValue("People")));
  EXPECT_TRUE(deepEqual(stored("Other"), PrefValue("kept")));
}

TEST_F(StoreEmojiServiceTest, UnchangedObjectOnlySynchronizes) {
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  // Having nothing to set still counts as success, and the domain is synchronized all the same.
  EXPECT_TRUE(prefs->writeEmojiDefaults());
  EXPECT_THAT(store.changeTrace(), ElementsAre("sync com.orvane.EmojiService"));
}

TEST_F(StoreEmojiServiceTest, RecentEmojiAppendedOnceWithUsagesAndNames) {
  store.put(kDomain, "RecentEmoji", array({"a"}));
  store.put(kDomain, "EmojiUsages", dict({{"a", integer(1)}}));
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  // The first call appends b with usage 2. The second finds a in the list, so it adds only the
  // names, and its absent usage leaves the stored 1. The third raises b's usage to 3 without a
  // second list entry, and its absent names leave "names-b".
  prefs->migrateInRecentEmoji("b", integer(2), PrefValue("names-b"));
  prefs->migrateInRecentEmoji("a", std::nullopt, PrefValue("names-a"));
  prefs->migrateInRecentEmoji("b", integer(3), std::nullopt);
  prefs->writeEmojiDefaults();

  EXPECT_TRUE(deepEqual(stored("RecentEmoji"), array({"a", "b"})));
  EXPECT_TRUE(deepEqual(stored("EmojiUsages"), dict({{"a", integer(1)}, {"b", integer(3)}})));
  EXPECT_TRUE(deepEqual(stored("EmojiTypingNames"), dict({{"b", "names-b"}, {"a", "names-a"}})));
}

// The announcement changes nothing by itself: the containers it sizes come
// into being with the calls that extend them; announcing fewer calls than
// follow loses none of them; usages held already are kept beside the
// announced history's.
TEST_F(StoreEmojiServiceTest, AnnouncedRecentEmojiChangeNothingByThemselves) {
  const PrefValue history = dict({{"b", integer(1)}, {"a", integer(1)}, {"c", integer(1)}, {"d", integer(1)}});
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  prefs->expectRecentEmoji(3, *history.asDict());
  EXPECT_TRUE(prefs->writeEmojiDefaults());
  EXPECT_THAT(store.changeTrace(), ElementsAre("sync com.orvane.EmojiService"));

  store.put(kDomain, "RecentEmoji", array({"a"}));
  prefs->readEmojiDefaults();
  // One call is announced but four follow; a is already listed, so b, c and d are appended after
  // it.
  prefs->expectRecentEmoji(1, *history.asDict());
  for (const char* e : {"b", "a", "c", "d"}) prefs->migrateInRecentEmoji(e, integer(1), std::nullopt);
  prefs->writeEmojiDefaults();
  EXPECT_TRUE(deepEqual(stored("RecentEmoji"), array({"a", "b", "c", "d"})));
  EXPECT_TRUE(deepEqual(stored("EmojiUsages"), history));
  // No call brought names, so the names dictionary was not created, not even empty.
  EXPECT_EQ(stored("EmojiTypingNames"), std::nullopt);

  // x is in neither the announcement nor the calls and must keep its 5, while a goes from 7 to 2.
  store.put(kDomain, "EmojiUsages", dict({{"x", integer(5)}, {"a", integer(7)}}));
  prefs->readEmojiDefaults();
  prefs->expectRecentEmoji(1, *dict({{"a", integer(2)}}).asDict());
  prefs->migrateInRecentEmoji("a", integer(2), std::nullopt);
  prefs->writeEmojiDefaults();
  EXPECT_TRUE(deepEqual(stored("EmojiUsages"), dict({{"x", integer(5)}, {"a", integer(2)}})));
}

TEST_F(StoreEmojiServiceTest, SkinTonePreferencesPutOverStoredOnes) {
  store.put(kDomain, "SkinTonePreferences", dict({{"x", "x1"}, {"y", "y1"}}));
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  // A merge by key: y is replaced, z is added and x stays as stored.
  prefs->migrateInSkinTonePreferences(*dict({{"y", "y2"}, {"z", "z2"}}).asDict());
  prefs->migrateInPreviouslyUsedCategory("Symbols");
  prefs->writeEmojiDefaults();
  EXPECT_TRUE(deepEqual(stored("SkinTonePreferences"), dict({{"x", "x1"}, {"y", "y2"}, {"z", "z2"}})));
  EXPECT_TRUE(deepEqual(stored("PreviouslyUsedCategory"), PrefValue("Symbols")));
}

TEST_F(StoreEmojiServiceTest, StoredValuesOfOtherTypesAreNotExtended) {
  // A string, an array and an integer stand where an array and two dictionaries are needed. They
  // must come through the migration unchanged, not be replaced by new containers.
  store.put(kDomain, "RecentEmoji", PrefValue("a"));
  store.put(kDomain, "EmojiUsages", array({}));
  store.put(kDomain, "SkinTonePreferences", integer(1));
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  prefs->migrateInRecentEmoji("b", integer(2), PrefValue("names"));
  prefs->migrateInSkinTonePreferences(*dict({{"y", "y2"}}).asDict());
  prefs->writeEmojiDefaults();
  EXPECT_TRUE(deepEqual(stored("RecentEmoji"), PrefValue("a")));
  EXPECT_TRUE(deepEqual(stored("EmojiUsages"), array({})));
  EXPECT_TRUE(deepEqual(stored("SkinTonePreferences"), integer(1)));
  // The type check is made key by key: this key was absent, so its dictionary is created although
  // the others were left alone.
  EXPECT_TRUE(deepEqual(stored("EmojiTypingNames"), dict({{"b", "names"}})));
}

TEST_F(StoreEmojiServiceTest, OperationsBeforeReadWorkOnLoadedData) {
  store.put(kDomain, "RecentEmoji", array({"a"}));
  auto prefs = service.create();
  // There is no read before this call, so the stored list has to be loaded on demand; otherwise
  // the write would replace "a" with a list holding only "b".
  prefs->migrateInRecentEmoji("b", std::nullopt, std::nullopt);
  prefs->writeEmojiDefaults();
  EXPECT_TRUE(deepEqual(stored("RecentEmoji"), array({"a", "b"})));
}

TEST_F(StoreEmojiServiceTest, ReadDiscardsUnwrittenChanges) {
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  prefs->migrateInPreviouslyUsedCategory("Flags");
  prefs->readEmojiDefaults();
  prefs->writeEmojiDefaults();
  EXPECT_EQ(stored("PreviouslyUsedCategory"), std::nullopt);
}

TEST_F(StoreEmojiServiceTest, UnresolvedDomainTakesNoWrite) {
  store.makeUnresolvable(kDomain);
  auto prefs = service.create();
  prefs->readEmojiDefaults();
  prefs->migrateFromMajorOSVersion(12);
  // The failure is reported through the return value, and the trace stays empty: neither a set nor
  // a sync is recorded.
  EXPECT_FALSE(prefs->writeEmojiDefaults());
  EXPECT_TRUE(store.changeTrace().empty());
}

}  // namespace
}  // namespace kb::testing
