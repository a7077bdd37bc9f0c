// The two folds of English keyboards into one English (Japan) keyboard that
// end the enabled keyboard list rewrite. Elements that are not strings keep
// their places and are never selected.
#pragma once

#include "platform/values/pref_value.h"

namespace kb {

// For tablets with a Japanese Romaji keyboard: every English QWERTY keyboard
// (in Japan any English one, elsewhere the English (Japan) ones) is replaced,
// at the place of the first, by one Japanese-layout English keyboard that
// carries the hardware layout of the last one. Without any, that keyboard is
// appended. Always adds exactly one identifier.
void collapseEnglishForRomaji(PrefValue::Array& identifiers, bool inJapan);

// For phones in Japan: every English (United States) keyboard is replaced, at
// the place of the first, by one English (Japan) keyboard that carries the
// hardware and software layouts of the last one. Without any, nothing changes.
void collapseUnitedStatesEnglish(PrefValue::Array& identifiers);

}  // namespace kb
