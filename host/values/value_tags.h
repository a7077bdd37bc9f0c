// The tags of the JSON form of a preference value: an object with one member
// named after a tag stands for a value that JSON has no literal for.
//
//   {"data": "AAEC"}                      data, in base64
//   {"date": "2024-05-01T12:00:00.25Z"}   a date, in ISO 8601
//   {"real": "NaN"}                        NaN, "Infinity" or "-Infinity"
//   {"dict": {"data": "AAEC"}}            the dictionary inside, taken as it is
//
// A dictionary whose only key is a tag is written wrapped in {"dict": ...},
// in JSON and in the text form alike, so that it reads back as a dictionary.
#pragma once

#include <array>
#include <string_view>

#include "platform/values/pref_value.h"

namespace kb::host {

inline constexpr std::string_view kDataTag = "data";
inline constexpr std::string_view kDateTag = "date";
inline constexpr std::string_view kRealTag = "real";
inline constexpr std::string_view kDictTag = "dict";

// The texts of {"real": ...} for the reals that JSON has no literal for.
inline constexpr std::string_view kNaNText = "NaN";
inline constexpr std::string_view kInfinityText = "Infinity";
inline constexpr std::string_view kMinusInfinityText = "-Infinity";

// Whether `dict` has one key and that key is a tag: it is then written as
// {"dict": dict}.
inline bool looksTagged(const PrefDict& dict) {
  if (dict.size() != 1) return false;
  const std::string_view key = dict.begin()->key;
  for (std::string_view tag : std::array{kDataTag, kDateTag, kRealTag, kDictTag}) {
    if (key == tag) return true;
  }
  return false;
}

}  // namespace kb::host
