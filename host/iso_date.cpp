/*
 * Converts between seconds since 2001-01-01T00:00:00Z and ISO 8601 text. Both directions pass
 * through Unix seconds and split them into a day number and a second of the day, with
 * daysFromCivil and civilFromDays as each other's inverse. Writing always yields UTC with a "Z",
 * while parsing also accepts an offset and subtracts it.
 */
#include "host/iso_date.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kb::host {
namespace {

// Seconds from 1970-01-01 to 2001-01-01.
constexpr int64_t kEpoch2001 = 978307200;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so that a leap day falls at the end of one; January and February
  // belong to the year before. For 2001-01-01, y is 2000, era 5, yoe 0 and doy 306, giving 5 *
  // 146097 + 306 - 719468 = 11323 days, which is kEpoch2001 / 86400.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Undoes daysFromCivil: day 11323 gives era 5, doe 306, yoe 0 and mp 10, the eleventh month
// counted from March, hence January 1 of 2000 + 1.
void civilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t daysInMonth(int64_t y, int64_t m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, size_t& pos, size_t count, int64_t& out) {
  // On failure `pos` stays where it was; it moves only after all `count` digits have been read.
  if (pos + count > text.size()) return false;
  out = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  pos += count;
  return true;
}

// "00" to "99", so that a two-digit field is one copy.
constexpr auto kTwoDigits = [] {
  std::array<char, 200> table{};
  for (int i = 0; i < 100; ++i) {
    table[2 * i] = static_cast<char>('0' + i / 10);
    table[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return table;
}();

// Writes `value` (0 to 99) as two digits at `out`.
void putTwoDigits(char* out, int64_t value) { std::memcpy(out, &kTwoDigits[2 * static_cast<size_t>(value)], 2); }

// Writes "YYYY-MM-DD" of the day `days` since 1970-01-01 at `out`. The dates
// of one report mostly fall on a few hundred days, so the text of recent days
// is kept, per thread, and copied.
void putCalendarDay(char* out, int64_t days) {
  // A slot is found by day modulo 1024, so days 1024 apart replace each other. INT64_MIN marks an
  // empty slot and lies far outside the days writeIsoDate passes. The unsigned cast keeps the
  // index in range for days before 1970: -1 maps to slot 1023.
  struct Day {
    int64_t days = INT64_MIN;
    char text[10];
  };
  thread_local std::array<Day, 1024> known;
  Day& slot = known[static_cast<uint64_t>(days) % known.size()];
  if (slot.days != days) {
    int64_t y = 0, m = 0, d = 0;
    civilFromDays(days, y, m, d);
    putTwoDigits(slot.text, y / 100);
    putTwoDigits(slot.text + 2, y % 100);
    slot.text[4] = '-';
    putTwoDigits(slot.text + 5, m);
    slot.text[7] = '-';
    putTwoDigits(slot.text + 8, d);
    slot.days = days;
  }
  std::memcpy(out, slot.text, sizeof slot.text);
}

bool literal(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

size_t writeIsoDate(double secondsSince2001, char* out) {
  // The caller's buffer needs room for 30 characters: 19 up to the seconds, up to 10 of fraction
  // and the "Z". No terminating NUL is written. The negated range test also turns NaN away, with
  // length 0.
  const double unixSeconds = secondsSince2001 + static_cast<double>(kEpoch2001);
  // Years 1 to 9999.
  if (!(unixSeconds >= -62135596800.0 && unixSeconds < 253402300800.0)) return 0;
  // Rounding down, not toward zero, keeps the fraction from being negative before 1970: -0.5
  // becomes second -1 plus 0.5.
  const double whole = std::floor(unixSeconds);
  const auto total = static_cast<int64_t>(whole);
  int64_t days = total / 86400;
  int64_t secondOfDay = total % 86400;
  // Division truncates toward zero, so second -1 first gives day 0 and remainder -1; this makes it
  // day -1, second 86399, that is 1969-12-31T23:59:59.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  // Written field by field: a report can hold hundreds of thousands of dates.
  putCalendarDay(out, days);
  out[10] = 'T';
  putTwoDigits(out + 11, secondOfDay / 3600);
  out[13] = ':';
  putTwoDigits(out + 14, secondOfDay / 60 % 60);
  out[16] = ':';
  putTwoDigits(out + 17, secondOfDay % 60);
  size_t length = 19;
  const double fraction = unixSeconds - whole;
  if (fraction > 0) {
    // "0.ddddddddd", or "1.000000000" when the fraction rounds up to a whole
    // second, which is then left out like a zero fraction.
    char frac[32];
    std::snprintf(frac, sizeof frac, "%.9f", fraction);
    // Counts from the point, skipping the leading digit. For 0.5 the trailing zeros shrink
    // ".500000000" to ".5", a length of 2.
    size_t digits = std::strlen(frac + 1);  // ".ddddddddd"
    while (digits > 2 && frac[digits] == '0') --digits;
    if (frac[1] == '.' && digits > 1 && !(digits == 2 && frac[2] == '0')) {
      std::memcpy(out + length, frac + 1, digits);
      length += digits;
    }
  }
  out[length++] = 'Z';
  return length;
}

std::optional<double> parseIsoDate(std::string_view text) {
  size_t pos = 0;
  int64_t y, mo, d, h, mi, s;
  if (!digits(text, pos, 4, y) || !literal(text, pos, '-') || !digits(text, pos, 2, mo) || !literal(text, pos, '-') ||
      !digits(text, pos, 2, d) || !literal(text, pos, 'T') || !digits(text, pos, 2, h) || !literal(text, pos, ':') ||
      !digits(text, pos, 2, mi) || !literal(text, pos, ':') || !digits(text, pos, 2, s)) {
    return std::nullopt;
  }
  // The month is checked before daysInMonth uses it as an array index. A leap second, 60, is
  // refused.
  if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) {
    return std::nullopt;
  }
  double fraction = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    double scale = 0.1;
    const size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A point must be followed by at least one digit.
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  if (literal(text, pos, 'Z')) {
    offset = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int64_t sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int64_t oh, om;
    if (!digits(text, pos, 2, oh) || !literal(text, pos, ':') || !digits(text, pos, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // Local time is ahead of UTC for a positive offset, so it is subtracted below: 12:00:00+09:00
    // takes off 32400 seconds and gives 03:00:00Z.
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  // The whole seconds are summed as integers, and the fraction joins only after the shift to 2001,
  // where the smaller number leaves a double more precision for it.
  const int64_t unixSeconds = daysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s - offset;
  return static_cast<double>(unixSeconds - kEpoch2001) + fraction;
}

}  // namespace kb::host
