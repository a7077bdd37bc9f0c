// Dates in ISO 8601: the shortest text that reads back as the same double,
// the years 1 to 9999 and nothing beyond them, and the codecs' dates.
#include "platform/values/iso_date.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "platform/plist/plist_codec.h"
#include "tests/platform/plist/plist_test_support.h"

namespace kb {
namespace {

using plist_testing::be;
using plist_testing::bplist;

std::string isoText(double seconds, IsoFraction fraction = IsoFraction::Exact) {
  char text[kMaxIsoDateLength];
  return std::string(text, writeIsoDate(seconds, fraction, text));
}

// `text`, whose fraction follows `point`, with one digit less: cut, or cut
// and rounded up (absent when that carries into the seconds).
std::optional<std::string> shorter(const std::string& text, size_t point, bool roundUp) {
  // Takes the digits between the point and the closing Z. For a text ending in "00.75Z" that is
  // "75", which gives "00.7Z" when cut and "00.8Z" when rounded up.
  std::string digits = text.substr(point + 1, text.size() - point - 2);
  digits.pop_back();
  if (roundUp) {
    // Rounding up carries through trailing nines: "299" loses a digit to become "29", the 9 turns
    // to 0 and the 2 to 3, giving "30". With nines alone, or with no digit left, the carry would
    // reach the seconds.
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) return std::nullopt;
    ++digits[i - 1];
  }
  // A fraction with no digits left drops its point as well, because the reader refuses a point
  // without digits.
  return text.substr(0, point) + (digits.empty() ? "" : "." + digits) + "Z";
}

TEST(IsoDate, ExactTextIsTheShortestThatReadsBackTheSameDouble) {
  // The fixed dates include the smallest doubles on both sides of zero and the doubles just inside
  // both ends of the range.
  std::vector<double> dates = {0.0, 0.1, 1e-6, -0.25, 5e-324, -5e-324, 1e-300, -1e-300, 0.5, 604672496.5,
                               kFirstIsoSecond, kLastIsoSecond, std::nextafter(kLastIsoSecond + 1, 0.0),
                               std::nextafter(kFirstIsoSecond, 0.0), -978307200.000001};
  std::mt19937_64 random(2001);
  std::uniform_real_distribution<double> anyDate(kFirstIsoSecond, kLastIsoSecond + 1);
  // Shifting the random bits right by two clears the sign and the top exponent bit, so the double
  // made from them is finite and below 2; the factor then alternates its sign.
  for (int i = 0; i < 20000; ++i) {
    dates.push_back(anyDate(random));
    // Small magnitudes, where the fraction runs to many digits.
    dates.push_back(std::bit_cast<double>(random() >> 2) * (i % 2 ? 1 : -1));
  }
  for (const double date : dates) {
    if (!isoDateHolds(date)) continue;
    const std::string text = isoText(date);
    SCOPED_TRACE(text);
    const IsoDateRead read = parseIsoDate(text, IsoForm::Extended);
    ASSERT_EQ(read.status, IsoDateRead::Status::Date);
    // Comparing bits is stricter than ==, which would let 0.0 pass for -0.0.
    ASSERT_EQ(std::bit_cast<uint64_t>(read.secondsSince2001), std::bit_cast<uint64_t>(date));
    const size_t point = text.find('.');
    if (point == std::string::npos) {
      EXPECT_EQ(date, std::floor(date));
      continue;
    }
    // The cut and the raised text are the nearest shorter ones below and above the full text, so a
    // text with still fewer digits lies no closer to the date than these.
    for (const bool roundUp : {false, true}) {
      if (std::optional<std::string> other = shorter(text, point, roundUp)) {
        EXPECT_NE(parseIsoDate(*other, IsoForm::Extended).secondsSince2001, date) << *other;
      }
    }
  }
  EXPECT_EQ(isoText(0.1), "2001-01-01T00:00:00.1Z");
  EXPECT_EQ(isoText(1e-6), "2001-01-01T00:00:00.000001Z");
  // A quarter second before 2001 lies in the last second of 2000, so the seconds round down and
  // the fraction counts up from there. Without a fraction the text still says 59.
  EXPECT_EQ(isoText(-0.25), "2000-12-31T23:59:59.75Z");
  EXPECT_EQ(isoText(-0.25, IsoFraction::None), "2000-12-31T23:59:59Z");
  EXPECT_EQ(isoText(kLastIsoSecond + 0.5), "9999-12-31T23:59:59.5Z");
}

// Every day of the years 1 to 9999, at its first and its last second, is
// written as the day the reading takes it for: the calendar of the writer and
// that of the reader agree throughout.
TEST(IsoDate, EveryDayReadsBackAsTheDayWritten) {
  constexpr double kDay = 86400;
  for (double day = kFirstIsoSecond; day < kLastIsoSecond; day += kDay) {
    for (const double second : {day, day + kDay - 1}) {
      const std::string text = isoText(second, IsoFraction::None);
      const IsoDateRead read = parseIsoDate(text, IsoForm::WholeSecondsUtc);
      ASSERT_EQ(read.status, IsoDateRead::Status::Date) << text;
      ASSERT_EQ(read.secondsSince2001, second) << text;
    }
  }
  EXPECT_EQ(isoText(kFirstIsoSecond), "0001-01-01T00:00:00Z");
  EXPECT_EQ(isoText(kLastIsoSecond), "9999-12-31T23:59:59Z");
  // The year 2000 has 366 days, so 307 days before its end is day 59 counted from 0: the leap day,
  // after 31 and 28 days.
  EXPECT_EQ(isoText(-86400 * 307.0), "2000-02-29T00:00:00Z");
}

TEST(IsoDate, OnlyTheYearsOneTo9999AreDates) {
  using Status = IsoDateRead::Status;
  struct Case {
    const char* text;
    IsoForm form;
    Status status;
  };
  // The range applies to the instant in UTC, after the offset is taken off: 00:30 at +01:00 on the
  // first day is 23:30 in the year 0. A text that breaks the form, such as a five-digit year or
  // the second 60, is Malformed, not OutOfRange.
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", IsoForm::WholeSecondsUtc, Status::Date},
      {"9999-12-31T23:59:59Z", IsoForm::WholeSecondsUtc, Status::Date},
      {"0000-12-31T23:59:59Z", IsoForm::WholeSecondsUtc, Status::OutOfRange},
      {"0001-01-01T00:30:00+01:00", IsoForm::Extended, Status::OutOfRange},
      {"9999-12-31T23:30:00-01:00", IsoForm::Extended, Status::OutOfRange},
      // Rounds to the double of 10000-01-01T00:00:00Z.
      {"9999-12-31T23:59:59.999999999Z", IsoForm::Extended, Status::OutOfRange},
      {"2024-05-01T14:30:00.5+02:30", IsoForm::Extended, Status::Date},
      {"2024-05-01T12:00:00.5Z", IsoForm::WholeSecondsUtc, Status::Malformed},
      {"2024-05-01T12:00:00+00:00", IsoForm::WholeSecondsUtc, Status::Malformed},
      {"2024-02-30T00:00:00Z", IsoForm::Extended, Status::Malformed},
      {"2023-02-29T00:00:00Z", IsoForm::Extended, Status::Malformed},
      {"2024-05-01T24:00:00Z", IsoForm::Extended, Status::Malformed},
      {"2024-05-01T12:00:60Z", IsoForm::Extended, Status::Malformed},
      {"2024-05-01T12:00:00.Z", IsoForm::Extended, Status::Malformed},
      {"2024-05-01T12:00:00", IsoForm::Extended, Status::Malformed},
      {"2024-05-01 12:00:00Z", IsoForm::Extended, Status::Malformed},
      {"10000-01-01T00:00:00Z", IsoForm::Extended, Status::Malformed},
  };
  for (const Case& c : cases) EXPECT_EQ(parseIsoDate(c.text, c.form).status, c.status) << c.text;
  // 14:30 at +02:30 is 12:00 UTC: 8521 days of 86400 seconds plus 43200 make 736257600, and the
  // half second stays.
  EXPECT_EQ(parseIsoDate("2024-05-01T14:30:00.5+02:30", IsoForm::Extended).secondsSince2001, 736257600.5);

  for (const double outside : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               kLastIsoSecond + 1, std::nextafter(kFirstIsoSecond, -1e300), 1e300}) {
    EXPECT_FALSE(isoDateHolds(outside)) << outside;
    EXPECT_EQ(isoText(outside), "") << outside;
  }
}

TEST(IsoDate, FilesWithADateOutsideTheYearsAreDamaged) {
  // A binary date is the marker 0x33 and the double's eight bytes, the highest first. It follows
  // the eight-byte header directly, which is why the errors name byte 8.
  const auto binaryDate = [](double seconds) {
    return bplist({"\x33" + be(std::bit_cast<uint64_t>(seconds), 8)});
  };
  const auto xmlDate = [](const std::string& text) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><date>" + text + "</date></plist>";
  };
  // The XML reader takes whole seconds in UTC only, so a fraction breaks the form, while the year
  // 0 keeps the form and fails on the range.
  const std::pair<std::string, const char*> damaged[] = {
      {binaryDate(1e300), "binary property list, byte 8: the date lies outside the years 1 to 9999"},
      {binaryDate(std::numeric_limits<double>::quiet_NaN()),
       "binary property list, byte 8: the date lies outside the years 1 to 9999"},
      {binaryDate(kLastIsoSecond + 1), "binary property list, byte 8: the date lies outside the years 1 to 9999"},
      {xmlDate("0000-12-31T23:59:59Z"),
       "XML property list, line 1: the <date> \"0000-12-31T23:59:59Z\" lies outside the years 1 to 9999"},
      {xmlDate("2024-05-01T12:00:00.5Z"),
       "XML property list, line 1: the <date> \"2024-05-01T12:00:00.5Z\" is no date of the form "
       "YYYY-MM-DDTHH:MM:SSZ"},
  };
  for (const auto& [bytes, error] : damaged) {
    const PlistReadResult read = decodePlist(bytes);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(read.error, error);
  }
  // -0 is the instant 0, and reads back as its own text.
  const PlistReadResult minusZero = decodePlist(binaryDate(-0.0));
  ASSERT_TRUE(minusZero.value);
  EXPECT_EQ(std::bit_cast<uint64_t>(minusZero.value->asDate()->secondsSince2001), 0u);
  // The log's description keeps whole seconds; a date without an ISO form
  // would show its seconds.
  EXPECT_EQ(PrefValue::date(0.75).description(), "2001-01-01T00:00:00Z");
  EXPECT_EQ(PrefValue::date(1e300).description(), "1e+300");
}

}  // namespace
}  // namespace kb
