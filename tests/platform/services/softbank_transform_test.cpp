#include "platform/services/softbank_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/values/utf8.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

std::string utf8(std::initializer_list<char32_t> codePoints) {
  std::string out;
  for (char32_t cp : codePoints) utf8::appendUtf8(out, cp);
  return out;
}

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
    ::testing::Values(TransformCase{"CodesWithoutUnicodeEquivalent", kRetired + utf8({0xE25A, 0xE53E}),
                                    kRetired + utf8({0xE25A, 0xE53E})},
                      TransformCase{"OutsideTable", "\xEE\x80\x80", "\xEE\x80\x80"},
                      TransformCase{"BetweenRows", utf8({0xE05B, 0xE34E, 0xE44D, 0xE53F}),
                                    utf8({0xE05B, 0xE34E, 0xE44D, 0xE53F})},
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

// The data lines of EmojiSources.txt ("Unicode;DoCoMo;KDDI;SoftBank"), one
// text line each.
std::vector<std::string> emojiSourcesLines() {
  std::ifstream sources(KB_EMOJI_SOURCES);
  EXPECT_TRUE(sources) << KB_EMOJI_SOURCES;
  std::vector<std::string> lines;
  for (std::string line; std::getline(sources, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The Unicode sequence of a data line, as UTF-8.
std::string unicodeField(const std::string& line) {
  std::string sequence;
  std::istringstream codes(line.substr(0, line.find(';')));
  for (std::string code; codes >> code;) sequence += utf8({static_cast<char32_t>(std::stoul(code, nullptr, 16))});
  return sequence;
}

// Lines of the data file with the private-use code point of their SoftBank
// Shift-JIS code, worked out by hand: rows of 90 codes from F941, F741, F7A1,
// F9A1, FB41 and FBA1 to U+E001, U+E101, ... U+E501, the trail byte 7F
// skipped in the rows that start at 41. The first and last codes of rows,
// both sides of the skipped 7F, and sequences of two code points.
TEST(SoftbankTableTest, HandCheckedLinesOfEmojiSources) {
  const std::pair<const char*, char32_t> kLines[] = {
      {"1F466;;;F941", 0xE001},          {"1F3B5;F99B;F7EE;F97E", 0xE03E}, {"1F511;F97D;F6F2;F980", 0xE03F},
      {"2600;F89F;F660;F98B", 0xE04A},   {"1F4A9;;F6CE;F99B", 0xE05A},     {"1F4EB;;F7E1;F741", 0xE101},
      {"1F695;;;F79B", 0xE15A},          {"1F6B6;;F476;F7A1", 0xE201},     {"0023 20E3;F985;F489;F7B0", 0xE210},
      {"1F4DD;F8EA;F365;F9A1", 0xE301},  {"1F372;;F392;F9ED", 0xE34D},     {"1F604;;;FB55", 0xE415},
      {"1F30A;F9E4;F481;FB7E", 0xE43E},  {"1F367;;F3BE;FB80", 0xE43F},     {"1F308;;F3C6;FB8D", 0xE44C},
      {"1F3E9;;F3C7;FBA1", 0xE501},      {"1F1E8 1F1F3;;F3D2;FBB3", 0xE513},
  };
  const std::vector<std::string> lines = emojiSourcesLines();
  SoftbankSmsTransform transform;
  for (const auto& [line, codePoint] : kLines) {
    SCOPED_TRACE(line);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "not a line of " << KB_EMOJI_SOURCES;
    std::string text = utf8({codePoint});
    EXPECT_TRUE(transform.transform(text, "Any-SoftbankSMS", true));
    EXPECT_EQ(text, unicodeField(line));
    EXPECT_TRUE(transform.transform(text, "Any-SoftbankSMS", false));
    EXPECT_EQ(text, utf8({codePoint}));
  }
}

// Every code point of the six private-use rows maps back either to itself or
// to the Unicode sequence of one SoftBank line of the data file, and every
// such line is reached once.
TEST(SoftbankTableTest, CoversTheSoftbankLinesOfEmojiSources) {
  std::multiset<std::string> expected;
  for (const std::string& line : emojiSourcesLines()) {
    const std::string softbank = line.substr(line.rfind(';') + 1);
    if (!softbank.empty()) expected.insert(unicodeField(line));
  }
  SoftbankSmsTransform transform;
  std::multiset<std::string> reached;
  for (char32_t base : {0xE001, 0xE101, 0xE201, 0xE301, 0xE401, 0xE501}) {
    for (char32_t cp = base; cp < base + 90; ++cp) {
      std::string text = utf8({cp});
      transform.transform(text, "Any-SoftbankSMS", true);
      if (text != utf8({cp})) reached.insert(text);
    }
  }
  EXPECT_EQ(expected.size(), 469u);
  EXPECT_EQ(reached, expected);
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
