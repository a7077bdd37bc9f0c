// Preference values read from JSON: the VALUE of `prefs write`, in the form
// that json_writer.h writes.
//
// Strings, integers, reals, booleans, arrays and objects map to their
// preference counterparts (an object keeps its order); {"data": base64} is
// data and {"date": "2024-05-01T12:00:00Z"} or {"date": seconds since
// 2001-01-01T00:00:00Z} a date.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/pref_value.h"

namespace kb::host {

using Json = nlohmann::ordered_json;

// JSON text nested deeper than this is refused.
inline constexpr size_t kMaxJsonDepth = 512;

// The value that `json` stands for. Throws HostError for null, a number that
// fits no 64-bit integer or real, malformed {"data": ...} or {"date": ...}.
// An integer above the signed 64-bit range becomes an unsigned integer.
PrefValue fromJson(const Json& json);

// Parses JSON text. Throws HostError when `text` is not JSON, is nested
// deeper than kMaxJsonDepth or holds an integer beyond the 64-bit ranges.
Json parseJsonText(std::string_view text);

}  // namespace kb::host
