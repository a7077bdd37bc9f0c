#include "platform/values/iso_date.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace kb {
namespace {

// Days from 2001-01-01 to the proleptic Gregorian date year-month-day
// (H. Hinnant's algorithm).
constexpr int64_t daysSince2001(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - 11323;
}

struct CivilDate {
  int64_t year;
  int64_t month;
  int64_t day;
};

// The date `days` days after 2001-01-01 (C. Neri and L. Schneider's
// algorithm): unsigned 32-bit arithmetic whose divisions by constants become
// multiplications, about half the work of the signed 64-bit form, where a
// report of the scale-1 device writes 80,000 dates.
constexpr CivilDate civilFromDaysSince2001(int64_t days) {
  // The days from 2001-01-01 counted instead from a 1 March 82 eras of 400
  // years before 1970, so that every date of the years 1 to 9999 counts
  // positive and four times its count fits in 32 bits.
  constexpr uint32_t kEras = 82;
  const auto count = static_cast<uint32_t>(days + 11323 + 719468 + 146097 * int64_t{kEras});
  const uint32_t n1 = 4 * count + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t n2 = n1 % 146097 / 4 * 4 + 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const auto yearOfCentury = static_cast<uint32_t>(p2 >> 32);
  // From 1 March.
  const uint32_t dayOfYear = static_cast<uint32_t>(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * dayOfYear + 197913;
  const uint32_t month = n3 >> 16;
  const uint32_t day = (n3 & 0xFFFF) / 2141;
  const bool janOrFeb = dayOfYear >= 306;
  return CivilDate{int64_t{100 * century + yearOfCentury} - 400 * int64_t{kEras} + janOrFeb,
                   janOrFeb ? int64_t{month} - 12 : int64_t{month}, int64_t{day} + 1};
}

constexpr int64_t kSecondsPerDay = 86400;
// The first second the form holds, and the first one after its last.
constexpr int64_t kFirstSecond = daysSince2001(1, 1, 1) * kSecondsPerDay;
constexpr int64_t kEndSecond = daysSince2001(10000, 1, 1) * kSecondsPerDay;

static_assert(daysSince2001(2001, 1, 1) == 0);
static_assert(daysSince2001(1970, 1, 1) * kSecondsPerDay == -978307200);
static_assert(civilFromDaysSince2001(daysSince2001(1969, 12, 31)).year == 1969);
static_assert(civilFromDaysSince2001(daysSince2001(1, 1, 1)).day == 1);
static_assert(civilFromDaysSince2001(daysSince2001(9999, 12, 31)).month == 12);
static_assert(civilFromDaysSince2001(daysSince2001(2000, 2, 29)).day == 29);
static_assert(kFirstSecond == kFirstIsoSecond && kEndSecond == kLastIsoSecond + 1);

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int64_t daysInMonth(int64_t y, int64_t m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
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

// Writes "YYYY-MM-DD" of the day `days` since 2001-01-01 at `out`.
void putCalendarDay(char* out, int64_t days) {
  const CivilDate date = civilFromDaysSince2001(days);
  putTwoDigits(out, date.year / 100);
  putTwoDigits(out + 2, date.year % 100);
  out[4] = '-';
  putTwoDigits(out + 5, date.month);
  out[7] = '-';
  putTwoDigits(out + 8, date.day);
}

// Turns the decimal fraction `digits` (f, 0 <= f < 1) into those of 1 - f,
// with as many digits, in place: how far a time before 2001 lies past the
// whole second before it. All zeros stay zeros.
void complementFraction(char* digits, size_t count) {
  size_t last = count;
  while (last > 0 && digits[last - 1] == '0') --last;
  if (last == 0) return;
  for (size_t i = 0; i + 1 < last; ++i) digits[i] = static_cast<char>('9' - (digits[i] - '0'));
  digits[last - 1] = static_cast<char>('0' + 10 - (digits[last - 1] - '0'));
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, size_t& pos, size_t count, int64_t& out) {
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

bool literal(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

// The double nearest to `whole` seconds plus the decimal fraction `fraction`
// (its digits after the point), rounded once: the sum is written out in
// decimal and read by from_chars.
double secondsOf(int64_t whole, std::string_view fraction) {
  if (fraction.find_first_not_of('0') == std::string_view::npos) return static_cast<double>(whole);
  std::string decimal;
  decimal.reserve(fraction.size() + 24);
  if (whole < 0) {
    // -(|whole| - f) = -((|whole| - 1) + (1 - f))
    decimal += '-';
    decimal += std::to_string(-whole - 1);
    decimal += '.';
    const size_t at = decimal.size();
    decimal += fraction;
    complementFraction(decimal.data() + at, fraction.size());
  } else {
    decimal += std::to_string(whole);
    decimal += '.';
    decimal += fraction;
  }
  double seconds = 0;
  std::from_chars(decimal.data(), decimal.data() + decimal.size(), seconds);
  return seconds;
}

}  // namespace

size_t writeIsoDate(double secondsSince2001, IsoFraction fraction, char* out) {
  if (!isoDateHolds(secondsSince2001)) return 0;
  const double floored = std::floor(secondsSince2001);
  const auto whole = static_cast<int64_t>(floored);
  int64_t days = whole / kSecondsPerDay;
  int64_t secondOfDay = whole % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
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
  if (fraction == IsoFraction::Exact && floored != secondsSince2001) {
    // The shortest decimal that reads back as the date, e.g. "-0.25": no
    // whole number lies between the two, so its fraction is the date's, or
    // for a date before 2001 the fraction's complement.
    char decimal[kMaxIsoDateLength];
    const auto written = std::to_chars(decimal, decimal + sizeof decimal, secondsSince2001, std::chars_format::fixed);
    char* point = std::find(decimal, written.ptr, '.');
    if (written.ec == std::errc() && point != written.ptr) {
      const auto count = static_cast<size_t>(written.ptr - point - 1);
      if (secondsSince2001 < 0) complementFraction(point + 1, count);
      out[length] = '.';
      std::memcpy(out + length + 1, point + 1, count);
      length += 1 + count;
    }
  }
  out[length++] = 'Z';
  return length;
}

IsoDateRead parseIsoDate(std::string_view text, IsoForm form) {
  IsoDateRead result;
  size_t pos = 0;
  int64_t y, mo, d, h, mi, s;
  if (!digits(text, pos, 4, y) || !literal(text, pos, '-') || !digits(text, pos, 2, mo) || !literal(text, pos, '-') ||
      !digits(text, pos, 2, d) || !literal(text, pos, 'T') || !digits(text, pos, 2, h) || !literal(text, pos, ':') ||
      !digits(text, pos, 2, mi) || !literal(text, pos, ':') || !digits(text, pos, 2, s)) {
    return result;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59) return result;
  std::string_view fraction;
  int64_t offset = 0;
  if (form == IsoForm::Extended) {
    if (literal(text, pos, '.')) {
      const size_t start = pos;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
      if (pos == start) return result;
      fraction = text.substr(start, pos - start);
    }
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      const int64_t sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      int64_t oh, om;
      if (!digits(text, pos, 2, oh) || !literal(text, pos, ':') || !digits(text, pos, 2, om) || oh > 23 || om > 59) {
        return result;
      }
      offset = sign * (oh * 3600 + om * 60);
    } else if (!literal(text, pos, 'Z')) {
      return result;
    }
  } else if (!literal(text, pos, 'Z')) {
    return result;
  }
  if (pos != text.size()) return result;
  const int64_t whole = daysSince2001(y, mo, d) * kSecondsPerDay + h * 3600 + mi * 60 + s - offset;
  result.status = IsoDateRead::Status::OutOfRange;
  if (whole < kFirstSecond || whole >= kEndSecond) return result;
  result.secondsSince2001 = secondsOf(whole, fraction);
  // A fraction just short of the next second can round up to it.
  if (!isoDateHolds(result.secondsSince2001)) return result;
  result.status = IsoDateRead::Status::Date;
  return result;
}

}  // namespace kb
