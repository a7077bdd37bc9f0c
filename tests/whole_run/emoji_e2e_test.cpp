// The emoji preferences migration seen from outside: the legacy import into
// the emoji service's domain followed by a run on the fast path, emoji
// defaults of unexpected shapes, and legacy data that waits for a later run
// when a domain on its way cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kGlobal = ".GlobalPreferences";
constexpr const char* kKeyboardDomain = "com.orvane.keyboard.preferences";
constexpr const char* kEmojiDomain = "com.orvane.EmojiPreferences";
constexpr const char* kServiceDomain = "com.orvane.EmojiService";

// Runs the migration and answers its report.
Json migrate(const std::string& device) {
  const HostResult result = runHost({"run", device, "--build", "13", "--device-class", "phone", "--json"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  return result.exitCode == 0 ? Json::parse(result.out) : Json();
}

// A user's legacy emoji defaults: SoftBank characters, the retired U+E50A, a
// repeat, characters that take the presentation selector, typing names,
// skin tones, a category position and the Objects category shown last.
Json legacyEmojiDefaults() {
  return Json::parse(R"({
    "EmojiRecentsDefaultsKey": {
      "RecentsKey": ["\ue001", "\ue50a", "\u261d", "\ue001", "x"],
      "UsageHistoryKey": {"\ue001": [1, 2], "\ue50a": [3], "\u2639": [4]},
      "TypingNamesKey": {"\ue001": "boy", "x": "ex"},
      "UIKeyboardSkinToneBaseKeyPreferences": {"\u270c": "\u270c", "\u2639": "\u2639"}
    },
    "EmojiCategoryDefaultsKey": {"UIKeyboardEmojiCategoryPeople": {"LastViewedIndexKey": 7}},
    "EmojiSelectedCategoryKey": 10
  })");
}

// A phone updated from version 12 with one keyboard, in `scratch`.
std::string newDevice(const ScratchDir& scratch) {
  const std::string device = scratch.path() + "/device";
  std::filesystem::create_directories(device);
  writePref(device, "com.orvane.migration", "LastSystemVersion", 12);
  writePref(device, kGlobal, "OrvaneKeyboards", Json::array({"en_US@sw=QWERTY"}));
  return device;
}

// Whether any domain on the way still holds legacy emoji defaults.
bool legacyDefaultsAnywhere(const std::string& device) {
  for (const char* domain : {kGlobal, kKeyboardDomain, kEmojiDomain}) {
    if (readPref(device, domain, "EmojiDefaultsKey")) return true;
  }
  return false;
}

class EmojiEndToEnd : public ::testing::Test {
 protected:
  ScratchDir scratch_;
  const std::string device_ = newDevice(scratch_);
};

TEST_F(EmojiEndToEnd, LegacyImportThenFastPathLeavesEverythingInPlace) {
  writePref(device_, kGlobal, "EmojiDefaultsKey", legacyEmojiDefaults());
  writePref(device_, kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp", true);

  migrate(device_);

  EXPECT_EQ(readPref(device_, kServiceDomain), Json::parse(R"({
    "DidDisplaySkinToneHelp": true,
    "EmojiTypingNames": {"x": "ex"},
    "EmojiUsages": {"\ud83d\udc66": [1, 2], "\u2639\ufe0f": [4]},
    "PreviouslyUsedCategory": "Objects",
    "PreviouslyUsedCategoryIndexes": {"People": 0, "Recents": 0, "Nature": 0, "FoodAndDrink": 0, "Activity": 0,
                                      "TravelAndPlaces": 0, "Flags": 0, "Objects": 0, "Symbols": 0},
    "RecentEmoji": ["\ud83d\udc66", "\u261d\ufe0f", "x", "\u2639\ufe0f"],
    "SkinTonePreferences": {"\u270c": "\u270c\ufe0f", "\u2639": "\u2639"}
  })"));
  EXPECT_EQ(readPref(device_, kEmojiDomain), Json::parse(R"({"DidMigrateToGLF": true})"));
  EXPECT_FALSE(legacyDefaultsAnywhere(device_));
  EXPECT_EQ(readPref(device_, kGlobal, "OrvaneKeyboards"), Json::array({"en_US@sw=QWERTY", "emoji@sw=Emoji"}));
  EXPECT_EQ(readPref(device_, kGlobal, "AddingEmojiKeybordHandled"), Json(true));

  // The next run (of a device set back to version 12, which counts as not
  // migrated) only lets the service migrate itself from version 12; legacy
  // emoji defaults that turn up again stay where they are.
  writePref(device_, "com.orvane.migration", "LastSystemVersion", 12);
  writePref(device_, kKeyboardDomain, "EmojiDefaultsKey", legacyEmojiDefaults());
  writePref(device_, kGlobal, "OrvaneKeyboards", Json::array({"en_US@sw=QWERTY"}));
  const Json report = migrate(device_);
  EXPECT_EQ(report["domains"], Json::parse(R"({"com.orvane.EmojiService": {
    "added": {"MigratedFromMajorOSVersion": 12}, "removed": {}, "changed": {}}})"));
}

// Parts of an unexpected type are skipped and kept as stored while the rest
// is imported; a value that is no dictionary gives the import nothing and
// goes with the other legacy keys.
TEST_F(EmojiEndToEnd, EmojiDefaultsOfUnexpectedShapes) {
  writePref(device_, kKeyboardDomain, "EmojiDefaultsKey", Json::parse(R"({
    "EmojiRecentsDefaultsKey": {
      "RecentsKey": [1, "\ue001", 1],
      "UsageHistoryKey": ["\ue001"],
      "UIKeyboardSkinToneBaseKeyPreferences": {"\u270d": "\u270d"}
    },
    "EmojiCategoryDefaultsKey": {"UIKeyboardEmojiCategoryPeople": 3, "UIKeyboardEmojiCategoryFlags": {}},
    "EmojiSelectedCategoryKey": "7"
  })"));

  migrate(device_);

  EXPECT_EQ(readPref(device_, kServiceDomain), Json::parse(R"({
    "PreviouslyUsedCategoryIndexes": {"Flags": 0, "Recents": 0, "Nature": 0, "FoodAndDrink": 0, "Activity": 0,
                                      "TravelAndPlaces": 0, "Objects": 0, "Symbols": 0},
    "RecentEmoji": ["\ud83d\udc66"],
    "SkinTonePreferences": {"\u270d": "\u270d\ufe0f"}
  })"));
  const std::optional<Json> kept = readPref(device_, kEmojiDomain, "EmojiDefaultsKey");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["EmojiRecentsDefaultsKey"]["RecentsKey"], Json::parse(R"([1, "\ud83d\udc66", 1])"));
  EXPECT_EQ((*kept)["EmojiRecentsDefaultsKey"]["UsageHistoryKey"], Json::array({"\ue001"}));
  EXPECT_EQ((*kept)["EmojiCategoryDefaultsKey"]["UIKeyboardEmojiCategoryPeople"], Json(3));
  EXPECT_EQ((*kept)["EmojiSelectedCategoryKey"], Json("7"));
  EXPECT_EQ(readPref(device_, kEmojiDomain, "DidMigrateToGLF"), Json(true));

  ScratchDir other;
  const std::string second = newDevice(other);
  writePref(second, kGlobal, "EmojiDefaultsKey", Json::array({"\ue001"}));
  migrate(second);
  EXPECT_EQ(readPref(second, kServiceDomain), std::nullopt);
  EXPECT_EQ(readPref(second, kEmojiDomain), Json::parse(R"({"DidMigrateToGLF": true})"));
  for (const char* domain : {kGlobal, kKeyboardDomain}) {
    EXPECT_EQ(readPref(second, domain, "EmojiDefaultsKey"), std::nullopt) << domain;
  }
}

// A domain the legacy data cannot pass through keeps it where it is, unmarked,
// and the run after the domain is repaired imports it.
TEST(EmojiEndToEndWaiting, LegacyDataWaitsForADamagedDomain) {
  struct Case {
    const char* damaged;
    const char* defaultsIn;
    const char* waitsIn;
  };
  for (const Case& c : {Case{kServiceDomain, kEmojiDomain, kEmojiDomain}, Case{kKeyboardDomain, kGlobal, kGlobal}}) {
    ScratchDir scratch;
    const std::string device = newDevice(scratch);
    const Json defaults = Json::parse(R"({"EmojiRecentsDefaultsKey": {"RecentsKey": ["a", "b"]}})");
    writePref(device, c.defaultsIn, "EmojiDefaultsKey", defaults);
    const std::string damaged = domainPath(device, c.damaged);
    writeFile(damaged, "not a property list");

    migrate(device);
    EXPECT_EQ(readPref(device, c.waitsIn, "EmojiDefaultsKey"), defaults) << c.damaged;
    EXPECT_EQ(readPref(device, kEmojiDomain, "DidMigrateToGLF"), std::nullopt) << c.damaged;
    EXPECT_EQ(readFile(damaged), "not a property list") << c.damaged;

    std::filesystem::remove(damaged);
    migrate(device);
    EXPECT_EQ(readPref(device, kServiceDomain, "RecentEmoji"), Json::array({"a", "b"})) << c.damaged;
    EXPECT_EQ(readPref(device, kEmojiDomain, "DidMigrateToGLF"), Json(true)) << c.damaged;
    EXPECT_FALSE(legacyDefaultsAnywhere(device)) << c.damaged;
  }
}

}  // namespace
}  // namespace kb::testing
