/*
 * Checks SoftbankSmsTransform in both directions: with true as the last argument it turns SoftBank
 * private-use characters into Unicode emoji, with false it turns emoji back. Text is rewritten in
 * place and then compared byte for byte. The parameterized cases pin row edges, gaps and malformed
 * UTF-8 by hand. The table test takes its expectations from EmojiSources.txt: privateUseCodePoint
 * gives the code point to try, and the set of those seen tells which others must stay unchanged.
 */
#include "platform/softbank_transform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <initializer_list>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

// The call inside reaches the namespace utf8 although this function has the same name, because
// lookup of a name before :: ignores functions.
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
  // True means that the transliterator's name is known, not that the text changed: Empty and
  // OutsideTable expect it too.
  EXPECT_TRUE(transform.transform(text, "Any-SoftbankSMS", true));
  EXPECT_EQ(text, GetParam().expected);
}

// OutsideTable is U+E000, one before the first row. OverlongEncodingStays spells U+E001 in four
// bytes, so a decoder that accepted overlong forms would map it. InvalidBytesStay ends in the
// first two bytes of a three-byte character. E25A and E53E close their rows but have no emoji,
// while BetweenRows takes the first code point after four of the rows. The case names become part
// of the test names and must be unique.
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
                      TransformCase{"LoneContinuationBytes", "\x80\x81" + kSoftbankSun, "\x80\x81" + kSun},
                      // Row boundaries: F97E and F980 on both sides of the
                      // skipped trail byte 7F, the last code of the first
                      // row, and the first and last codes of the others.
                      TransformCase{"BeforeSkippedTrailByte", utf8({0xE03E}), utf8({0x1F3B5})},
                      TransformCase{"RightAfterSkippedTrailByte", utf8({0xE03F}), utf8({0x1F511})},
                      TransformCase{"EndOfFirstRow", utf8({0xE05A}), utf8({0x1F4A9})},
                      TransformCase{"SecondRow", utf8({0xE101, 0xE15A}), utf8({0x1F4EB, 0x1F695})},
                      TransformCase{"ThirdRow", utf8({0xE201, 0xE25A}), utf8({0x1F6B6, 0xE25A})},
                      TransformCase{"FourthRow", utf8({0xE301, 0xE34D}), utf8({0x1F4DD, 0x1F372})},
                      TransformCase{"FifthRowSkippedTrailByte", utf8({0xE401, 0xE43E, 0xE43F, 0xE44C}),
                                    utf8({0x1F625, 0x1F30A, 0x1F367, 0x1F308})},
                      TransformCase{"SixthRow", utf8({0xE501, 0xE53E}), utf8({0x1F3E9, 0xE53E})},
                      TransformCase{"BetweenRows", utf8({0xE05B, 0xE34E, 0xE44D, 0xE53F}),
                                    utf8({0xE05B, 0xE34E, 0xE44D, 0xE53F})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SoftbankForwardTest, MapsUnicodeSequencesAsWholes) {
  SoftbankSmsTransform transform;
  // The four escaped bytes are U+1F1E8, the first half of the Chinese flag, so matching a flag by
  // its first half would change them.
  std::string text = kBoy + "#" + kHashKeycap + kChinaFlag + "\xF0\x9F\x87\xA8" + "x";
  EXPECT_TRUE(transform.transform(text, "Any-SoftbankSMS", false));
  // A bare "#" and a lone regional indicator have no SoftBank character.
  EXPECT_EQ(text, kSoftbankBoy + "#" + kSoftbankHashKey + kSoftbankChinaFlag + "\xF0\x9F\x87\xA8" + "x");
}

// The keycap and the flag become several code points in the first call and must shrink to one
// character each in the second.
TEST(SoftbankForwardTest, RoundTripsEveryReverseResult) {
  SoftbankSmsTransform transform;
  std::string text = kSoftbankBoy + kSoftbankSun + kSoftbankSmile + kSoftbankHashKey + kSoftbankChinaFlag;
  const std::string original = text;
  transform.transform(text, "Any-SoftbankSMS", true);
  transform.transform(text, "Any-SoftbankSMS", false);
  EXPECT_EQ(text, original);
}

// The private-use code point of a SoftBank Shift-JIS code: the rows of 90
// codes in the order of the private-use blocks, each row's trail bytes
// counted without 7F; 0 outside the rows.
char32_t privateUseCodePoint(unsigned sjis) {
  struct Row {
    unsigned first, last;
    char32_t base;
  };
  // The last three rows are shorter than 90 codes: F9A1 to F9ED gives 77, and FB41 to FB8D gives
  // 76 because 7F is left out.
  static const Row kRows[] = {{0xF941, 0xF99B, 0xE001}, {0xF741, 0xF79B, 0xE101}, {0xF7A1, 0xF7FA, 0xE201},
                              {0xF9A1, 0xF9ED, 0xE301}, {0xFB41, 0xFB8D, 0xE401}, {0xFBA1, 0xFBDE, 0xE501}};
  for (const Row& row : kRows) {
    if (sjis < row.first || sjis > row.last || (sjis & 0xFF) == 0x7F) continue;
    char32_t cp = row.base;
    // F97E is 61 steps from F941 and gives E03E; F980 is 63 steps on, one of them uncounted, and
    // gives E03F.
    for (unsigned code = row.first; code < sjis; ++code) {
      if ((code & 0xFF) != 0x7F) ++cp;
    }
    return cp;
  }
  return 0;
}

// Every SoftBank code of the Unicode Character Database's EmojiSources.txt
// maps back to its Unicode sequence and forward again; every other code point
// of the private-use rows stays as it is.
TEST(SoftbankTableTest, AgreesWithEmojiSources) {
  std::ifstream sources(KB_EMOJI_SOURCES);
  ASSERT_TRUE(sources) << KB_EMOJI_SOURCES;
  SoftbankSmsTransform transform;
  std::set<char32_t> mapped;
  std::string line;
  while (std::getline(sources, line)) {
    // Without a # find returns npos and substr keeps the whole line; a comment line becomes empty,
    // yields no fields and is skipped below.
    line = line.substr(0, line.find('#'));
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ';');) fields.push_back(field);
    // The fourth field holds the SoftBank code, and many emoji have none.
    if (fields.size() < 4 || fields[3].empty()) continue;
    std::string sequence;
    std::istringstream codes(fields[0]);
    for (std::string code; codes >> code;) sequence += utf8({static_cast<char32_t>(std::stoul(code, nullptr, 16))});
    const char32_t cp = privateUseCodePoint(static_cast<unsigned>(std::stoul(fields[3], nullptr, 16)));
    ASSERT_NE(cp, 0u) << line;
    // Two source lines on one code point would make the way back ambiguous.
    ASSERT_TRUE(mapped.insert(cp).second) << line;

    std::string text = utf8({cp});
    transform.transform(text, "Any-SoftbankSMS", true);
    EXPECT_EQ(text, sequence) << line;
    transform.transform(text, "Any-SoftbankSMS", false);
    EXPECT_EQ(text, utf8({cp})) << line;
  }
  // Without this count, a shortened file or a parser that skipped too much would pass after few
  // comparisons. The loop below covers the other 71 of the 6 * 90 code points, those past the
  // shorter rows included.
  EXPECT_EQ(mapped.size(), 469u);
  for (char32_t base : {0xE001, 0xE101, 0xE201, 0xE301, 0xE401, 0xE501}) {
    for (char32_t cp = base; cp < base + 90; ++cp) {
      if (mapped.count(cp)) continue;
      std::string text = utf8({cp});
      transform.transform(text, "Any-SoftbankSMS", true);
      EXPECT_EQ(text, utf8({cp})) << std::hex << static_cast<uint32_t>(cp);
    }
  }
}

// The name must match exactly, case included, and a refusal leaves the text as it was.
TEST(SoftbankTransformTest, OtherTransliteratorsAreUnknown) {
  SoftbankSmsTransform transform;
  std::string text = kSoftbankBoy;
  EXPECT_FALSE(transform.transform(text, "Any-Latin", true));
  EXPECT_FALSE(transform.transform(text, "any-softbanksms", true));
  EXPECT_EQ(text, kSoftbankBoy);
}

}  // namespace
}  // namespace kb::testing
