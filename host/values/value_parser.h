// The VALUE of `prefs write`: a preference value in either form that
// `prefs read` prints, so that what one prints the other stores unchanged.
//
// Both forms are one grammar: JSON, where strings, integers, reals, booleans,
// arrays and objects map to their preference counterparts (an object keeps
// its order) and an object with one member named after a tag is a tagged
// value (value_tags.h; a date may also be given as {"date": seconds since
// 2001-01-01T00:00:00Z}); and, as the text form writes them, data as <hex>,
// a date as its bare ISO 8601 text ("2024-05-01T12:00:00Z", a fraction and
// an offset "+HH:MM" allowed), and reals nan, inf and -inf (any case, also
// NaN, Infinity and -Infinity as JavaScript writes them). An integer above
// the signed 64-bit range is an unsigned integer; a number with a fraction
// or an exponent is a real, whole or not.
#pragma once

#include <string_view>

#include "platform/plist/plist_codec.h"
#include "platform/values/pref_value.h"

namespace kb::host {

// A value may nest this many containers: its domain's own dictionary is one
// more level of the file.
inline constexpr size_t kMaxValueDepth = kMaxPlistDepth - 1;

// The value that `text` stands for. Throws HostError saying what is wrong
// and at which byte (counted from 1): text that is not of the grammar, not
// UTF-8, null, an integer beyond the 64-bit ranges, a number too large for a
// real, a key given twice, a tagged value that does not hold its tag's form,
// a date outside the years 1 to 9999, containers nested deeper than
// kMaxValueDepth.
PrefValue parseValue(std::string_view text);

}  // namespace kb::host
