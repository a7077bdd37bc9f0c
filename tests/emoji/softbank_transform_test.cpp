#include "platform/softbank_transform.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

struct TransformCase {
  const char* name;
  std::string input;
  std::string expected;

  friend void PrintTo(const TransformCase& c, std::ostream* os) { *os << c.name; }
};

class SoftbankReverseTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(SoftbankReverseTest, MapsSoftbankCharactersBackToUnicode) {
  SoftbankSmsTransform transform;
  std::string text = GetParam().input;
  EXPECT_TRUE(transform.transform(text, "Any-SoftbankSMS", true));
  EXPECT_EQ(text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoftbankReverseTest,
    ::testing::Values(TransformCase{"FirstOfFirstRow", kSoftbankBoy, kBoy},
                      TransformCase{"AfterSkippedTrailByte", kSoftbankSun, kSun},
                      TransformCase{"FifthRow", kSoftbankSmile, kSmile},
                      TransformCase{"NoUnicodeEquivalent", kRetired, kRetired},
                      TransformCase{"Keycap", kSoftbankHashKey, kHashKeycap},
                      TransformCase{"Flag", kSoftbankChinaFlag, kChinaFlag},
                      TransformCase{"OutsideTable", "\xEE\x80\x80", "\xEE\x80\x80"},
                      TransformCase{"UnicodeEmojiStays", kBoy, kBoy},
                      TransformCase{"Empty", "", ""},
                      TransformCase{"MixedText", "a" + kSoftbankBoy + "b " + kSmile + kSoftbankSun + kRetired + "z",
                                    "a" + kBoy + "b " + kSmile + kSun + kRetired + "z"},
                      TransformCase{"InvalidBytesStay", "\xFF" + kSoftbankBoy + "\xEE\x80",
                                    "\xFF" + kBoy + "\xEE\x80"},
                      TransformCase{"OverlongEncodingStays", "\xF0\x8E\x80\x81", "\xF0\x8E\x80\x81"},
                      TransformCase{"LoneContinuationBytes", "\x80\x81" + kSoftbankSun, "\x80\x81" + kSun}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoftbankForwardTest, MapsUnicodeSequencesAsWholes) {
  SoftbankSmsTransform transform;
  std::string text = kBoy + "#" + kHashKeycap + kChinaFlag + "\xF0\x9F\x87\xA8" + "x";
  EXPECT_TRUE(transform.transform(text, "Any-SoftbankSMS", false));
  // A bare "#" and a lone regional indicator have no SoftBank character.
  EXPECT_EQ(text, kSoftbankBoy + "#" + kSoftbankHashKey + kSoftbankChinaFlag + "\xF0\x9F\x87\xA8" + "x");
}

TEST(SoftbankForwardTest, RoundTripsEveryReverseResult) {
  SoftbankSmsTransform transform;
  std::string text = kSoftbankBoy + kSoftbankSun + kSoftbankSmile + kSoftbankHashKey + kSoftbankChinaFlag;
  const std::string original = text;
  transform.transform(text, "Any-SoftbankSMS", true);
  transform.transform(text, "Any-SoftbankSMS", false);
  EXPECT_EQ(text, original);
}

TEST(SoftbankTransformTest, OtherTransliteratorsAreUnknown) {
  SoftbankSmsTransform transform;
  std::string text = kSoftbankBoy;
  EXPECT_FALSE(transform.transform(text, "Any-Latin", true));
  EXPECT_FALSE(transform.transform(text, "any-softbanksms", true));
  EXPECT_EQ(text, kSoftbankBoy);
}

}  // namespace
}  // namespace kb::testing
