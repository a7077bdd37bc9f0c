// Dates in ISO 8601 UTC ("2024-05-01T12:00:00Z"), as the JSON forms and the
// report show them. A date is held as seconds since 2001-01-01T00:00:00Z.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kb::host {

// The longest text writeIsoDate() writes.
inline constexpr size_t kMaxIsoDateLength = 30;

// Writes the date in ISO 8601 UTC, with a fraction of a second only when it
// has one, to `out` (room for kMaxIsoDateLength characters) and answers its
// length; 0, with nothing written, for a date outside the years 1 to 9999 (or
// not a number).
size_t writeIsoDate(double secondsSince2001, char* out);

// Reads "YYYY-MM-DDTHH:MM:SS", an optional fraction, and "Z" or an offset
// "+HH:MM" / "-HH:MM". Absent when `text` is not of that form or names an
// impossible day or time.
std::optional<double> parseIsoDate(std::string_view text);

}  // namespace kb::host
