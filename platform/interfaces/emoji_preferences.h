// The emoji preferences service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/values/pref_value.h"

namespace kb {

// The preference domain in which the service keeps its data.
inline constexpr const char* kEmojiServiceDomain = "com.orvane.EmojiService";

// The service's category constants.
inline constexpr const char* GLFEmojiCategoryRecents = "Recents";
inline constexpr const char* GLFEmojiCategoryPeople = "People";
inline constexpr const char* GLFEmojiCategoryNature = "Nature";
inline constexpr const char* GLFEmojiCategoryFoodAndDrink = "FoodAndDrink";
inline constexpr const char* GLFEmojiCategoryActivity = "Activity";
inline constexpr const char* GLFEmojiCategoryTravelAndPlaces = "TravelAndPlaces";
inline constexpr const char* GLFEmojiCategoryFlags = "Flags";
inline constexpr const char* GLFEmojiCategoryObjects = "Objects";
inline constexpr const char* GLFEmojiCategorySymbols = "Symbols";

// One object of the service: it holds the service's emoji preferences in
// memory between readEmojiDefaults and writeEmojiDefaults. The import
// operations change only the loaded data.
class GLFEmojiPreferences {
 public:
  virtual ~GLFEmojiPreferences() = default;
  // Loads the service's stored emoji preferences into this object.
  virtual void readEmojiDefaults() = 0;
  // Stores this object's emoji preferences durably. Answers whether they are
  // stored; false when the service has nowhere to keep them.
  virtual bool writeEmojiDefaults() = 0;
  // Brings the preferences up to date for a system previously at `version`.
  virtual void migrateFromMajorOSVersion(int64_t version) = 0;
  virtual void migrateInDidDisplaySkinToneHelp(bool shown) = 0;
  virtual void migrateInPreviouslyUsedCategory(const std::string& category) = 0;
  // Category constant to last-viewed position.
  virtual void migrateInPreviouslyUsedCategoryIndexes(const PrefDict& indexes) = 0;
  // Base emoji to chosen variant.
  virtual void migrateInSkinTonePreferences(const PrefDict& preferences) = 0;
  virtual void migrateInRecentEmoji(const std::string& emoji, const OptionalValue& usages,
                                    const OptionalValue& typingNames) = 0;
  // Announces that migrateInRecentEmoji follows at most `calls` times, and
  // that every usages value it passes is the value of `usageHistory` under
  // the same emoji, each entry of `usageHistory` passed at least once. The
  // object may make room for them once instead of growing step by step, or
  // start its usages from `usageHistory` when it holds none; what it holds
  // after the calls is the same either way, the order of the usages aside.
  // Changes no data by itself; an object may ignore it.
  virtual void expectRecentEmoji(size_t /*calls*/, const PrefDict& /*usageHistory*/) {}
};

class EmojiPreferencesService {
 public:
  virtual ~EmojiPreferencesService() = default;
  // A new object of the service, owned by the caller.
  virtual std::unique_ptr<GLFEmojiPreferences> create() = 0;
};

}  // namespace kb
