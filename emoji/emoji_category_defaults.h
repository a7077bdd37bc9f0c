// The known emoji categories and the fill of missing category entries.
#pragma once

#include <array>

#include "migrator/preference_names.h"
#include "platform/values/pref_value.h"

namespace kb {

// The legacy category names that every emoji defaults value should carry an
// entry for, in the order they are filled in.
inline constexpr std::array<const char*, 11> KBDefaultEmojiCategoryNames = {
    kLegacyCategoryRecent,
    kLegacyCategoryPeople,
    kLegacyCategoryNature,
    kLegacyCategoryFoodAndDrink,
    kLegacyCategoryCelebration,
    kLegacyCategoryActivity,
    kLegacyCategoryTravelAndPlaces,
    kLegacyCategoryFlags,
    kLegacyCategoryObjectsAndSymbols,
    kLegacyCategoryObjects,
    kLegacyCategorySymbols,
};

// The one entry every missing category receives: {"LastViewedIndexKey": 0}.
const PrefValue& KBDefaultEmojiCategoryEntry();

// Adds KBDefaultEmojiCategoryEntry for each known category that the category
// defaults of the emoji domain's emoji defaults lack, and writes the emoji
// defaults back. Existing entries, also under other names, stay; emoji
// defaults without category defaults (or with a value of another type there)
// are written back unchanged.
void KBFillEmojiCategoryDefaults();

}  // namespace kb
