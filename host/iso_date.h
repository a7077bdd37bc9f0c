// Dates in ISO 8601 UTC ("2024-05-01T12:00:00Z"), as the JSON forms and the
// report show them. A date is held as seconds since 2001-01-01T00:00:00Z.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kb::host {

// The date in ISO 8601 UTC, with a fraction of a second only when it has one;
// absent for a date outside the years 1 to 9999 (or not a number).
std::optional<std::string> formatIsoDate(double secondsSince2001);

// Reads "YYYY-MM-DDTHH:MM:SS", an optional fraction, and "Z" or an offset
// "+HH:MM" / "-HH:MM". Absent when `text` is not of that form or names an
// impossible day or time.
std::optional<double> parseIsoDate(std::string_view text);

}  // namespace kb::host
