// Preference values as JSON: the form of `--json` output and of the VALUE of
// `prefs write`.
//
// Strings, integers, reals, booleans, arrays and dictionaries map to their
// JSON counterparts (a dictionary keeps its order); data is {"data": base64}
// and a date is {"date": "2024-05-01T12:00:00Z"} (for a date outside the
// years 1 to 9999, {"date": seconds since 2001-01-01T00:00:00Z}).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/pref_value.h"

namespace kb::host {

using Json = nlohmann::ordered_json;

// JSON text nested deeper than this is refused.
inline constexpr size_t kMaxJsonDepth = 512;

Json toJson(const PrefValue& value);
Json toJson(const PrefDict& dict);

// The value that `json` stands for. Throws HostError for null, a number that
// fits no 64-bit integer or real, malformed {"data": ...} or {"date": ...}.
// An integer above the signed 64-bit range becomes an unsigned integer.
PrefValue fromJson(const Json& json);

// Parses JSON text. Throws HostError when `text` is not JSON, is nested
// deeper than kMaxJsonDepth or holds an integer beyond the 64-bit ranges.
Json parseJsonText(std::string_view text);

// `json` as text indented by two spaces. Invalid UTF-8 in a string is
// replaced rather than refused.
std::string jsonText(const Json& json);

}  // namespace kb::host
