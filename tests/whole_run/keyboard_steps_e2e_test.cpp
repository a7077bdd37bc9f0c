// The keyboard list steps seen from outside: the demo's typical run, the
// example devices, stored values of unexpected types, and a device that has
// no keyboard list yet, each through the real host, plug-in and bundled
// input-mode data.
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
constexpr const char* kLogPrefix = "[com.orvane.keyboard:KeyboardMigrator] ";

// Whether the demo's output holds `line` (the log is shown there).
bool hasLine(const HostResult& result, const std::string& line) {
  return ("\n" + result.out).find("\n" + line + "\n") != std::string::npos;
}

TEST(KeyboardStepsEndToEnd, DemoRewritesExtendsAndSeedsTheKeyboardSettings) {
  ScratchDir tmp;
  const HostResult result = runHost({"demo"}, {{"TMPDIR", tmp.path()}});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const std::string marker = "The migrated copy is kept in ";
  const size_t at = result.out.find(marker);
  ASSERT_NE(at, std::string::npos) << result.out;
  const size_t start = at + marker.size();
  const std::string device = result.out.substr(start, result.out.find('\n', start) - start);

  // The Kana layout renamed, English (US) folded into English (Japan) in its
  // place, Gujarati appended, then the emoji keyboard.
  const Json keyboards = Json::array({"ja_JP-Kana@sw=Kana-Flick", "en_JP@sw=QWERTY", "gu", "emoji@sw=Emoji"});
  EXPECT_EQ(readPref(device, kGlobal, "OrvaneKeyboards"), keyboards);
  EXPECT_EQ(readPref(device, kGlobal, "OrvaneKeyboardsExpanded"), Json(true));
  EXPECT_TRUE(hasLine(result, std::string(kLogPrefix) +
                                  "SetEnabledInputModeIdentifiers: { ja_JP-Kana@sw=Kana-Flick, en_JP@sw=QWERTY } --> "
                                  "{ ja_JP-Kana@sw=Kana-Flick, en_JP@sw=QWERTY, gu }"))
      << result.out;
  EXPECT_TRUE(
      hasLine(result, std::string(kLogPrefix) + "EnableNewKeyboardsForSystemUpdate: keyboardsToEnable={ gu, pa, te }"))
      << result.out;
  // The expanded list seeds the passcode keyboards; Kana toggles to ASCII and
  // English (Japan) types it, so the caps-lock switch is seeded.
  EXPECT_EQ(readPref(device, kGlobal, "OrvanePasscodeKeyboards"), keyboards);
  EXPECT_EQ(readPref(device, kKeyboardDomain, "HWKeyboardCapsLockRomanSwitch"), Json(true));
  // The keyboard settings moved, and autocorrection was not turned on for a
  // Japanese user.
  EXPECT_EQ(readPref(device, kKeyboardDomain, "KeyboardAutocorrection"), Json(false));
  EXPECT_EQ(readPref(device, "com.orvane.Preferences", "KeyboardAutocorrection"), std::nullopt);
  EXPECT_EQ(result.out.find("Keyboard migration complete"), std::string::npos) << result.out;
}

// Each example device is dry-run on a copy, which stays as it was.
TEST(KeyboardStepsEndToEnd, ExampleDevicesRewriteTheirKeyboardLists) {
  struct Case {
    const char* example;
    Json keyboards;
    bool suchengChoiceRemoved;
  };
  const Case cases[] = {
      // A Japanese tablet with a Romaji keyboard in Japan: English QWERTY
      // becomes the Japanese-layout English keyboard in its place.
      {"pad-japan", Json::array({"ja_JP-Romaji", "en_JP@sw=QWERTY-JIS", "emoji@sw=Emoji"}), false},
      // Hong Kong with the Sucheng choice: Cangjie becomes Cantonese Sucheng,
      // layouts are qualified by script, Pinyin keeps its prefix.
      {"hongkong",
       Json::array({"yue_Hant-Sucheng@sw=Sucheng", "yue_Hant-HWR@sw=HWR-Traditional",
                    "zh_Hans-Pinyin@sw=Pinyin-Simplified", "emoji@sw=Emoji"}),
       true},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string device = scratch.path() + "/" + c.example;
    std::filesystem::copy(std::string(KB_SOURCE_DIR) + "/examples/" + c.example, device,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    const auto before = treeSnapshot(device);

    const HostResult result = runHost({"run", device, "--dry-run", "--json"});

    ASSERT_EQ(result.exitCode, 0) << c.example << ": " << result.err;
    EXPECT_EQ(treeSnapshot(device), before) << c.example;
    const Json domains = Json::parse(result.out)["domains"];
    EXPECT_EQ(domains[kGlobal]["changed"]["OrvaneKeyboards"]["new"], c.keyboards) << c.example;
    // The rewrite does not mark the list expanded, so the passcode keyboards
    // come from the locale's defaults.
    EXPECT_FALSE(domains[kGlobal]["added"].contains("OrvaneKeyboardsExpanded")) << c.example;
    const Json inputModes = domains.value("com.orvane.InputModePreferences", Json::object());
    EXPECT_EQ(inputModes.value("removed", Json::object()).contains("SuchengCangjie"), c.suchengChoiceRemoved)
        << c.example;
  }
}

// A phone in Japan updated from 12 to build 13 whose preferred languages ask
// for a Gujarati keyboard; the emoji domain is already migrated, so only the
// keyboard list steps touch the list.
void makeJapanesePhone(const std::string& device) {
  writePref(device, "com.orvane.migration", "LastSystemVersion", 12);
  writePref(device, kGlobal, "OrvaneLanguages", Json::array({"ja", "gu"}));
  writePref(device, "com.orvane.EmojiPreferences", "DidMigrateToGLF", true);
}

HostResult runJapanesePhone(const std::string& device) {
  return runHost({"run", device, "--device-class", "phone", "--build", "13", "--locale", "ja_JP"});
}

TEST(KeyboardStepsEndToEnd, ValuesOfOtherTypesAreKeptAsStored) {
  struct Case {
    const char* domain;
    const char* key;
    Json stored;
  };
  const Case cases[] = {
      {kGlobal, "OrvaneKeyboards", "en_US@sw=QWERTY"},
      {kGlobal, "OrvaneKeyboards", Json::object({{"0", "en_US@sw=QWERTY"}})},
      {kGlobal, "OrvaneKeyboards", 3},
      {kGlobal, "OrvaneLanguages", "ja"},
      {kGlobal, "OrvanePasscodeKeyboards", "en_US"},
      {"com.orvane.InputModePreferences", "SuchengCangjie", Json::array({"zh_Hant-Cangjie"})},
      {kKeyboardDomain, "HWKeyboardCapsLockRomanSwitch", "on"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string& device = scratch.path();
    makeJapanesePhone(device);
    writePref(device, c.domain, c.key, c.stored);
    const HostResult result = runJapanesePhone(device);
    ASSERT_EQ(result.exitCode, 0) << c.key << " " << c.stored.dump() << ": " << result.err;
    EXPECT_EQ(readPref(device, c.domain, c.key), c.stored) << c.key << " " << c.stored.dump();
  }
}

TEST(KeyboardStepsEndToEnd, ElementsThatAreNotIdentifiersKeepTheirPlaces) {
  ScratchDir scratch;
  const std::string& device = scratch.path();
  makeJapanesePhone(device);
  writePref(device, kGlobal, "OrvaneKeyboards",
            Json::array({"ja_JP-Kana@sw=Japanese3x3Flick", 7, Json::object({{"en_US", "QWERTY"}}), "en_US@sw=QWERTY",
                         Json::array({"en_US"})}));
  const HostResult result = runJapanesePhone(device);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readPref(device, kGlobal, "OrvaneKeyboards"),
            Json::array({"ja_JP-Kana@sw=Kana-Flick", 7, Json::object({{"en_US", "QWERTY"}}), "en_JP@sw=QWERTY",
                         Json::array({"en_US"})}));
}

TEST(KeyboardStepsEndToEnd, AJapaneseTabletWithoutAListStartsFromTheDefaults) {
  ScratchDir scratch;
  const std::string& device = scratch.path();
  writePref(device, "com.orvane.migration", "LastSystemVersion", 11);
  writePref(device, kGlobal, "OrvaneLanguages", Json::array({"ja"}));
  writePref(device, "com.orvane.EmojiPreferences", "DidMigrateToGLF", true);

  const HostResult result = runHost({"run", device, "--device-class", "pad", "--build", "13", "--locale", "ja_JP"});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  const Json seeded = Json::array({"ja_JP-Kana@sw=Kana", "en_US@sw=QWERTY", "emoji@sw=Emoji"});
  EXPECT_EQ(readPref(device, kGlobal, "OrvaneKeyboards"), seeded);
  EXPECT_EQ(readPref(device, kGlobal, "OrvaneKeyboardsExpanded"), Json(true));
  EXPECT_EQ(readPref(device, kGlobal, "OrvanePasscodeKeyboards"), seeded);
  EXPECT_EQ(readPref(device, kKeyboardDomain, "HWKeyboardCapsLockRomanSwitch"), Json(true));
}

}  // namespace
}  // namespace kb::testing
