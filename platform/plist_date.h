// Civil-calendar arithmetic for the dates of the XML property-list form.
// Internal to the codec.
#pragma once

#include <cstdint>

namespace kb::plist {

// Days from 2001-01-01 to the proleptic Gregorian date year-month-day.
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

// The date `days` days after 2001-01-01.
constexpr CivilDate civilFromDaysSince2001(int64_t days) {
  const int64_t z = days + 11323 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return CivilDate{yoe + era * 400 + (month <= 2), month, day};
}

// The dates the four-digit year of the XML form can hold, in seconds since
// 2001-01-01T00:00:00Z.
inline constexpr int64_t kFirstXmlDate = daysSince2001(1, 1, 1) * 86400;
inline constexpr int64_t kLastXmlDate = daysSince2001(9999, 12, 31) * 86400 + 86399;

static_assert(daysSince2001(2001, 1, 1) == 0);
static_assert(civilFromDaysSince2001(daysSince2001(1970, 1, 1)).year == 1970);

}  // namespace kb::plist
