// Reading and writing property lists, in binary ("bplist00") and XML form.
//
// Both directions are linear in the size of the data and never recurse on
// its nesting. A read error is a typed result, never an exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/pref_value.h"

namespace kb {

enum class PlistFormat { Binary, Xml };

// Values nested deeper than this are refused as damaged.
inline constexpr size_t kMaxPlistDepth = 512;

struct PlistReadResult {
  // The root value; absent when the bytes are not a readable property list.
  OptionalValue value;
  // The form the bytes were in (meaningful when `value` is present).
  PlistFormat format = PlistFormat::Binary;
  // What was wrong, for a message, when `value` is absent.
  std::string error;
};

// Decodes `bytes` in whichever form they hold. Refuses, with an error, a file
// that is truncated or malformed, that holds a value outside the property-list
// types (a UID, an integer beyond the 64-bit ranges), a dictionary key that is
// not a string, an object that refers back to itself, or values nested deeper
// than kMaxPlistDepth.
PlistReadResult decodePlist(std::string_view bytes);

// Encodes `value` in `format`.
std::string encodePlist(const PrefValue& value, PlistFormat format);

}  // namespace kb
