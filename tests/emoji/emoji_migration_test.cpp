/*
 * Runs KBMigrateEmojiPreferences end to end and observes it from two sides, the store's change
 * trace and the calls recorded by the emoji service double. A true DidMigrateToGLF in the emoji
 * domain selects the fast path, which passes the previous system version to the service and leaves
 * stored emoji defaults alone. Otherwise the legacy path relocates and normalises the defaults,
 * adds the emoji keyboard, fills in categories and imports the result. A completed import sets the
 * flag, so the next run is fast. The last test replaces the doubles with the store-backed service
 * and the SoftBank transform and makes both runs in a row.
 */
#include "emoji/emoji_migration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/services/emoji_service_store.h"
#include "platform/services/softbank_transform.h"
#include "tests/doubles/test_platform.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;

class EmojiMigrationTest : public ::testing::Test {
 protected:
  // Starts from a list without an emoji entry, so a legacy run has something to add and a fast run
  // can be recognised by the unchanged list.
  EmojiMigrationTest() { tp.store.put(kGlobalDomain, "OrvaneKeyboards", array({"en_US"})); }

  // Whether the legacy path ran, seen from its emoji keyboard addition.
  bool legacyPathRan() const { return boolValue(tp.store.peek(kGlobalDomain, "AddingEmojiKeybordHandled")); }

  TestPlatform tp;
};

TEST_F(EmojiMigrationTest, FastPathOnlyMigratesService) {
  const PrefValue defaults = emojiDefaults({{"RecentsKey", array({kRetired})}});
  tp.store.put(kEmojiDomain, "DidMigrateToGLF", PrefValue::boolean(true));
  // The same value, holding the retired character, sits in all three domains. Any relocation,
  // filtering or clean-up on the fast path would therefore change at least one of them.
  for (const char* domain : {kGlobalDomain, kKeyboardDomain, kEmojiDomain}) tp.store.put(domain, "EmojiDefaultsKey", defaults);
  tp.store.put("com.orvane.migration", "LastSystemVersion", integer(12));

  KBMigrateEmojiPreferences();

  // The version call must fall between the read and the write, so the service loads its state
  // first and saves it afterwards.
  EXPECT_THAT(tp.emoji.calls,
              ElementsAre("create", "readEmojiDefaults", "migrateFromMajorOSVersion 12", "writeEmojiDefaults"));
  EXPECT_TRUE(tp.store.changeTrace().empty());
  for (const char* domain : {kGlobalDomain, kKeyboardDomain, kEmojiDomain}) {
    EXPECT_TRUE(deepEqual(tp.store.peek(domain, "EmojiDefaultsKey"), defaults)) << domain;
  }
  EXPECT_TRUE(deepEqual(tp.store.peek(kGlobalDomain, "OrvaneKeyboards"), array({"en_US"})));
}

// With no LastSystemVersion stored, the service receives 9223372036854775807, the largest signed
// 64-bit value, rather than zero. The flag is stored as the integer 1 here, which counts as true
// just like a boolean.
TEST_F(EmojiMigrationTest, FastPathWithoutPreviousVersionPassesUnknown) {
  tp.store.put(kEmojiDomain, "DidMigrateToGLF", integer(1));
  KBMigrateEmojiPreferences();
  EXPECT_THAT(tp.emoji.calls, Contains("migrateFromMajorOSVersion 9223372036854775807"));
}

TEST(EmojiMigrationPathTest, LegacyPathUnlessFlagTrueInResolvedDomain) {
  // Absent, false and the string "1" all count as not migrated. The platform is built anew in each
  // round because the run sets the flag, which would send the next round down the fast path.
  for (const OptionalValue& flag : {OptionalValue(), OptionalValue(PrefValue::boolean(false)), OptionalValue(PrefValue("1"))}) {
    TestPlatform local;
    if (flag) local.store.put(kEmojiDomain, "DidMigrateToGLF", *flag);
    KBMigrateEmojiPreferences();
    EXPECT_TRUE(boolValue(local.store.peek(kGlobalDomain, "AddingEmojiKeybordHandled"))) << describe(flag);
    EXPECT_TRUE(boolValue(local.store.peek(kEmojiDomain, "DidMigrateToGLF")));
  }
}

// The flag is stored as true but cannot be read through an unresolvable domain, so the legacy path
// runs. The service is still created, read and written, with no migrate calls in between because
// no emoji defaults were found.
TEST_F(EmojiMigrationTest, UnresolvedEmojiDomainTakesLegacyPath) {
  tp.store.put(kEmojiDomain, "DidMigrateToGLF", PrefValue::boolean(true));
  tp.store.makeUnresolvable(kEmojiDomain);
  KBMigrateEmojiPreferences();
  EXPECT_TRUE(legacyPathRan());
  EXPECT_THAT(tp.emoji.calls, ElementsAre("create", "readEmojiDefaults", "writeEmojiDefaults"));
}

TEST_F(EmojiMigrationTest, LegacyPathRunsStepsInOrder) {
  tp.transform.reverseMap = {{kSoftbankBoy, kBoy}};
  // The seed gives several steps something to do: a repeated SoftBank character, the retired
  // character, a character that needs the selector, a category position of 9 and a selected
  // category of 7.
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey",
               emojiDefaults({{"RecentsKey", array({kSoftbankBoy, kRetired, kSoftbankBoy, kVictory})}},
                             {{"EmojiCategoryDefaultsKey",
                               dict({{"UIKeyboardEmojiCategoryPeople", dict({{"LastViewedIndexKey", integer(9)}})}})},
                              {"EmojiSelectedCategoryKey", integer(7)}}));

  KBMigrateEmojiPreferences();

  // ElementsAre requires the full sequence, so an extra or missing sync also fails. During the
  // import the migrated flag is set before the defaults are deleted, and the last sync flushes
  // both together.
  EXPECT_THAT(
      tp.store.changeTrace(),
      ElementsAre(
          // Relocation.
          "set com.orvane.keyboard.preferences EmojiDefaultsKey", "sync com.orvane.keyboard.preferences",
          "delete .GlobalPreferences EmojiDefaultsKey", "sync .GlobalPreferences",
          "set com.orvane.EmojiPreferences EmojiDefaultsKey", "sync com.orvane.EmojiPreferences",
          "delete com.orvane.keyboard.preferences EmojiDefaultsKey", "sync com.orvane.keyboard.preferences",
          // Normalisation.
          "set com.orvane.EmojiPreferences EmojiDefaultsKey", "sync com.orvane.EmojiPreferences",
          // Emoji keyboard.
          "set .GlobalPreferences OrvaneKeyboards", "set .GlobalPreferences AddingEmojiKeybordHandled",
          "sync .GlobalPreferences",
          // Category fill.
          "set com.orvane.EmojiPreferences EmojiDefaultsKey", "sync com.orvane.EmojiPreferences",
          // Import.
          "sync com.orvane.EmojiPreferences", "set com.orvane.EmojiPreferences DidMigrateToGLF",
          "delete com.orvane.EmojiPreferences EmojiDefaultsKey",
          "delete com.orvane.EmojiPreferences UIKBDidDisplayEmojiSkinToneHelp", "sync com.orvane.EmojiPreferences"));
  // Four stored recents reach the service as two. Relocation drops U+E50A, normalisation drops the
  // second U+E001, maps the first to U+1F466 and appends U+FE0F to U+270C. The selected category 7
  // arrives as Flags, and the People position of 9 arrives as 0 after the reset.
  EXPECT_THAT(tp.emoji.calls,
              ElementsAre("create", "readEmojiDefaults", "migrateInPreviouslyUsedCategory Flags",
                          "migrateInPreviouslyUsedCategoryIndexes {People = 0; Recents = 0; Nature = 0; FoodAndDrink = 0; "
                          "Activity = 0; TravelAndPlaces = 0; Flags = 0; Objects = 0; Symbols = 0;}",
                          "migrateInRecentEmoji " + kBoy + " (null) (null)",
                          "migrateInRecentEmoji " + kVictory + kSelector + " (null) (null)", "writeEmojiDefaults"));
  // Relocation deletes the first two copies once they have moved on, and the import deletes the
  // last.
  for (const char* domain : {kGlobalDomain, kKeyboardDomain, kEmojiDomain}) {
    EXPECT_EQ(tp.store.peek(domain, "EmojiDefaultsKey"), std::nullopt) << domain;
  }
  EXPECT_TRUE(deepEqual(tp.store.peek(kGlobalDomain, "OrvaneKeyboards"), array({"en_US", "emoji@sw=Emoji"})));
}

// Relocation cannot make its first hop, so the defaults stay in the global domain. The migrated
// flag must then remain unset even though the legacy path ran; setting it would send later runs
// down the fast path and strand the value.
TEST_F(EmojiMigrationTest, DefaultsStuckInGlobalDomainAreNotMarkedImported) {
  const PrefValue defaults = emojiDefaults({{"RecentsKey", array({"a"})}});
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey", defaults);
  tp.store.makeUnresolvable(kKeyboardDomain);
  KBMigrateEmojiPreferences();
  EXPECT_TRUE(deepEqual(tp.store.peek(kGlobalDomain, "EmojiDefaultsKey"), defaults));
  EXPECT_EQ(tp.store.peek(kEmojiDomain, "DidMigrateToGLF"), std::nullopt);
  EXPECT_TRUE(legacyPathRan());
}

// An array in place of a dictionary still moves through the domains, but nothing in it is handed
// to the service. It is deleted all the same and the migration is marked as done, so such a value
// is dropped rather than retried.
TEST_F(EmojiMigrationTest, EmojiDefaultsOfAnotherTypeTravelAndAreDeleted) {
  tp.store.put(kGlobalDomain, "EmojiDefaultsKey", array({kRetired}));
  KBMigrateEmojiPreferences();
  EXPECT_THAT(tp.emoji.calls, ElementsAre("create", "readEmojiDefaults", "writeEmojiDefaults"));
  for (const char* domain : {kGlobalDomain, kKeyboardDomain, kEmojiDomain}) {
    EXPECT_EQ(tp.store.peek(domain, "EmojiDefaultsKey"), std::nullopt) << domain;
  }
  EXPECT_TRUE(boolValue(tp.store.peek(kEmojiDomain, "DidMigrateToGLF")));
}

// The whole legacy path against the emoji service over the store and the
// generated SoftBank table, then a second run that takes the fast path.
TEST_F(EmojiMigrationTest, LegacyImportThenFastPathWithStoreService) {
  StoreEmojiService service(tp.store);
  SoftbankSmsTransform transform;
  // The platform is given the addresses of these locals, so both objects must outlive the two
  // migration calls below.
  tp.services.emojiService = &service;
  tp.services.stringTransform = &transform;
  tp.store.put(kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp", PrefValue::boolean(true));
  // Seeding the keyboard domain skips the first hop of the relocation. The SoftBank smile appears
  // both in the recents and as a usage key, so the two must be converted alike to stay matched.
  tp.store.put(kKeyboardDomain, "EmojiDefaultsKey",
               emojiDefaults({{"RecentsKey", array({kSoftbankSmile, kUpIndex, kSoftbankSmile})},
                              {"UsageHistoryKey", dict({{kSoftbankSmile, array({integer(5)})}})},
                              {"TypingNamesKey", dict({{kSmile, "smile"}})},
                              {"UIKeyboardSkinToneBaseKeyPreferences", dict({{kVictory, kVictory}})}}));

  KBMigrateEmojiPreferences();

  const char* serviceDomain = kEmojiServiceDomain;
  // Three recents become two: U+E415 turns into U+1F604, its repeat is dropped, and U+261D gains
  // the selector. The usage list [5] follows the converted key.
  EXPECT_TRUE(deepEqual(tp.store.peek(serviceDomain, "RecentEmoji"), array({kSmile, kUpIndex + kSelector})));
  EXPECT_TRUE(deepEqual(tp.store.peek(serviceDomain, "EmojiUsages"), dict({{kSmile, array({integer(5)})}})));
  EXPECT_TRUE(deepEqual(tp.store.peek(serviceDomain, "EmojiTypingNames"), dict({{kSmile, "smile"}})));
  EXPECT_TRUE(deepEqual(tp.store.peek(serviceDomain, "SkinTonePreferences"), dict({{kVictory, kVictory + kSelector}})));
  EXPECT_TRUE(deepEqual(tp.store.peek(serviceDomain, "DidDisplaySkinToneHelp"), PrefValue::boolean(true)));
  // The service must have flushed its own domain by the time the migration returns.
  EXPECT_FALSE(tp.store.hasUnflushedChanges(serviceDomain));

  // The version is stored as the string "14" and must come out as the integer 14. The first run
  // set the migrated flag, so this one takes the fast path and keeps the imported recents.
  tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue("14"));
  KBMigrateEmojiPreferences();
  EXPECT_TRUE(deepEqual(tp.store.peek(serviceDomain, "MigratedFromMajorOSVersion"), integer(14)));
  EXPECT_TRUE(deepEqual(tp.store.peek(serviceDomain, "RecentEmoji"), array({kSmile, kUpIndex + kSelector})));
}

}  // namespace
}  // namespace kb::testing
