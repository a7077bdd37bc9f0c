// Dates in ISO 8601 UTC ("2024-05-01T12:00:00Z"): the one calendar of the
// system, used by the property-list codecs, the log's descriptions, the
// report and the prefs commands. A date is held as seconds since
// 2001-01-01T00:00:00Z in a double.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace kb {

// The first and the last whole second that the four-digit years of the form
// hold: 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
inline constexpr double kFirstIsoSecond = -63113904000.0;
inline constexpr double kLastIsoSecond = 252423993599.0;

// Whether the form holds the date: from kFirstIsoSecond up to, not including,
// 10000-01-01T00:00:00Z. False for a NaN. Inline: the binary reader checks
// every date it reads (20,000 usage-history entries of one to three dates at
// scale 1), where a call into the library was 7% of decoding.
inline bool isoDateHolds(double secondsSince2001) {
  return secondsSince2001 >= kFirstIsoSecond && secondsSince2001 < kLastIsoSecond + 1;
}

// The longest text writeIsoDate() writes: the fraction of a date a little
// before or after 2001-01-01 can take a few hundred digits.
inline constexpr size_t kMaxIsoDateLength = 352;

enum class IsoFraction {
  // Whole seconds, rounded down: the XML property-list form and the log.
  None,
  // The shortest fraction of a second that parseIsoDate() reads back as the
  // same double; none for a whole second.
  Exact,
};

// Writes the date to `out` (room for kMaxIsoDateLength characters) and
// answers its length; 0, with nothing written, when !isoDateHolds().
size_t writeIsoDate(double secondsSince2001, IsoFraction fraction, char* out);

enum class IsoForm {
  // "YYYY-MM-DDTHH:MM:SS", an optional fraction of any length, and "Z" or an
  // offset "+HH:MM" / "-HH:MM".
  Extended,
  // "YYYY-MM-DDTHH:MM:SSZ" only: the XML property-list form.
  WholeSecondsUtc,
};

struct IsoDateRead {
  enum class Status { Date, Malformed, OutOfRange };
  Status status = Status::Malformed;
  // The date, when the status is Date: the double nearest to the exact time
  // the text names.
  double secondsSince2001 = 0;
};

// Reads a date of `form`. Malformed when `text` is not of that form or names
// an impossible day or time; OutOfRange when the date is not one that
// isoDateHolds().
IsoDateRead parseIsoDate(std::string_view text, IsoForm form);

}  // namespace kb
