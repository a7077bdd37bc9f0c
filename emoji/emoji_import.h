// Hands the legacy emoji data of the emoji domain to the emoji preferences
// service and marks the emoji domain as migrated.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kb {

// The legacy category name of a stored selected-category index; absent for an
// index without one (4, 8, 9, negative or above 11).
std::optional<std::string_view> KBLegacyEmojiCategoryNameForIndex(int64_t index);

// The service category constant of a legacy category name, by exact
// comparison; absent when the service has no counterpart or `name` is absent.
std::optional<std::string_view> KBServiceEmojiCategoryForLegacyName(std::optional<std::string_view> name);

// Unless "DidMigrateToGLF" is already true, passes the skin-tone help flag,
// the selected category, the categories' last-viewed positions, the skin-tone
// preferences, the recents and the usage history to a new service object,
// has it store them, and then, once the service has stored them and no emoji
// defaults are left in the global or the keyboard domain, sets
// "DidMigrateToGLF" and deletes "EmojiDefaultsKey" and
// "UIKBDidDisplayEmojiSkinToneHelp" in the emoji domain. Parts of the emoji
// defaults of an unexpected type are not passed on.
void KBImportEmojiDefaults();

}  // namespace kb
