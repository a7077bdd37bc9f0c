/*
 * Feeds broken, borderline and randomly altered property lists, binary and XML, to decodePlist and
 * checks that each is either refused with an error or read into a value that survives being
 * written again. Small builders make the input: some patch fields of a sound binary file, others
 * nest arrays or wrap an XML body. The refusal test walks a table of named cases, while the limit
 * and mutation tests pass what was read to expectWrittenBackUnchanged, which encodes it and
 * decodes it a second time.
 */
#include <gtest/gtest.h>

#include <random>

#include "platform/plist/plist_codec.h"
#include "tests/platform/plist/plist_test_support.h"

namespace kb {
namespace {

using namespace std::string_literals;
using plist_testing::be;
using plist_testing::bplist;
using plist_testing::dictOf;
using plist_testing::strictForm;

// `file` with the trailer field at `at` (counted from the trailer's start)
// replaced by the `n`-byte value `v`.
std::string patched(std::string file, size_t at, uint64_t v, size_t n) {
  // The trailer is the last 32 bytes, so the file must be at least that long. The parameter is a
  // copy, which lets one sound file serve many cases, and the length stays the same, so only the
  // patched field is at fault.
  file.replace(file.size() - 32 + at, n, be(v, n));
  return file;
}

// A one-object `file` whose offset table points at `offset` instead.
std::string withOffset(std::string file, uint64_t offset) {
  // With a single object the offset table is one 4-byte entry directly before the trailer. In a
  // file with more objects this would change the last object's offset instead.
  file.replace(file.size() - 32 - 4, 4, be(offset, 4));
  return file;
}

// Positions of the trailer's 8-byte fields, for use as the `at` of patched. The one-byte offset
// size and reference size sit just before them, at 6 and 7.
constexpr size_t kNumObjects = 8, kTopObject = 16, kTableOffset = 24;

// Object i is an array holding object i + 1; the last one is empty.
std::string nestedArrays(size_t levels) {
  // For 3 levels the objects are an array referring to 1, an array referring to 2, and an empty
  // array. References take 4 bytes because 100000 levels need indexes above 65535, the most that
  // two bytes hold.
  std::vector<std::string> objects;
  for (size_t i = 0; i + 1 < levels; ++i) objects.push_back("\xA1"s + be(i + 1, 4));
  objects.push_back("\xA0");
  return bplist(objects, 4);
}

std::string nestedXml(size_t levels) {
  std::string xml = "<plist version=\"1.0\">";
  for (size_t i = 0; i < levels; ++i) xml += "<array>";
  for (size_t i = 0; i < levels; ++i) xml += "</array>";
  return xml + "</plist>";
}

// The body goes in unescaped, so malformed markup reaches the reader as written. The text before
// it is 42 bytes long, so the truncated case, cut at 60 bytes, stops just after the first two
// characters of the string's end tag.
std::string xmlOf(const std::string& body) {
  return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + body + "</plist>";
}

// A value read from a file is written back in the file's form and reads back
// as itself. XML that an earlier writer made with text XML cannot hold (a
// character reference such as &#1;) is written back in binary form, as the
// store does.
void expectWrittenBackUnchanged(const PlistReadResult& read) {
  // A failed ASSERT leaves only this helper, before the empty value is dereferenced; the calling
  // loop goes on with its next case.
  ASSERT_TRUE(read.value) << read.error;
  const PlistFormat form =
      read.format == PlistFormat::Xml && findXmlUnwritable(*read.value) ? PlistFormat::Binary : read.format;
  const PlistReadResult again = decodePlist(encodePlist(*read.value, form));
  ASSERT_TRUE(again.value) << again.error;
  EXPECT_EQ(again.format, form);
  EXPECT_EQ(strictForm(*again.value), strictForm(*read.value));
}

TEST(PlistDamageTest, DamagedFilesAreRefused) {
  const std::string oneString = bplist({"\x51x"});
  std::mt19937 rng(7);
  std::string noise = "bplist00";
  for (int i = 0; i < 200; ++i) noise += static_cast<char>(rng());
  // The 60-character string makes the objects section long enough that the cuts at 20 bytes and at
  // half the file both fall inside it.
  const std::string sample = encodePlist(
      PrefValue(dictOf({{"k", PrefValue(std::string(60, 'v'))}, {"n", PrefValue(PrefValue::Array{PrefValue::integer(-5)})}})),
      PlistFormat::Binary);
  // 2^64 copies of one string, through 64 arrays that each hold the next twice.
  std::vector<std::string> doubling;
  // The last array, i = 63, refers to object 64, the string, so one-byte references suffice. There
  // is no cycle and the nesting stays far below 512, so only the expanded size gives grounds for
  // refusal.
  for (size_t i = 0; i < 64; ++i) doubling.push_back("\xA2"s + be(i + 1, 1) + be(i + 1, 1));
  doubling.push_back("\x51x");

  // Literals with a zero byte need the s suffix, since a plain literal would end at that byte.
  // Several numbers sit on a boundary: with 4-byte offsets, a table of 2^62 entries takes 2^64
  // bytes, which wraps to 0 in 64 bits, and top object 1 is the first invalid index in a file of
  // one object.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"magic only", "bplist00"},
      {"unknown version", "bplist01" + oneString.substr(8)},
      {"random bytes", noise},
      {"random text", noise.substr(8)},
      {"cut in header", sample.substr(0, 5)},
      {"cut after header", sample.substr(0, 8)},
      {"cut in objects", sample.substr(0, 20)},
      {"cut in half", sample.substr(0, sample.size() / 2)},
      {"cut in trailer", sample.substr(0, sample.size() - 1)},
      {"offset size 0", patched(oneString, 6, 0, 1)},
      {"offset size 9", patched(oneString, 6, 9, 1)},
      {"ref size 0", patched(oneString, 7, 0, 1)},
      {"no objects", patched(oneString, kNumObjects, 0, 8)},
      {"object count out of range", patched(oneString, kNumObjects, uint64_t{1} << 62, 8)},
      {"top object out of range", patched(oneString, kTopObject, 1, 8)},
      {"offset table past the end", patched(oneString, kTableOffset, 1000, 8)},
      {"offset table in header", patched(oneString, kTableOffset, 2, 8)},
      {"object offset past the end", withOffset(oneString, 5000)},
      {"object offset into trailer", withOffset(oneString, oneString.size() - 10)},
      {"object offset into header", withOffset(oneString, 3)},
      {"reference out of range", bplist({"\xA1\x05"})},
      {"array count past the end", bplist({"\xAF\x13"s + be(uint64_t{1} << 61, 8)})},
      {"string count past the end", bplist({"\x5F\x10\xFF"})},
      {"data count past the end", bplist({"\x4E"})},
      {"bad count marker", bplist({"\x5F\x22\x01"})},
      {"dict refs past the end", bplist({"\xD3\x01"})},
      {"self-reference", bplist({"\xA1\x00"s})},
      {"cycle through two containers", bplist({"\xA1\x01", "\xA1\x00"s})},
      {"cycle through a dict value", bplist({"\xD1\x01\x00"s, "\x51k"})},
      {"uid", bplist({"\xA1\x01", "\x80\x01"})},
      {"non-string key", bplist({"\xD1\x01\x01", "\x10\x01"})},
      {"container key", bplist({"\xD1\x01\x02", "\xA0", "\x51v"})},
      {"17-byte int beyond 64 bits", bplist({"\x14\x01"s + std::string(15, '\0')})},
      {"16-byte int one below INT64_MIN", bplist({"\x14"s + std::string(8, '\xFF') + "\x7F" + std::string(7, '\xFF')})},
      {"32-byte int", bplist({"\x15" + std::string(32, '\0')})},
      {"1-byte real", bplist({"\x20\x00"s})},
      {"4-byte date", bplist({"\x32\x00\x00\x00\x00"s})},
      {"null", bplist({"\xA1\x01", "\x00"s})},
      {"fill", bplist({"\x0F"})},
      {"set", bplist({"\xC1\x00"s})},
      {"ascii above 0x7F", bplist({"\x51\xC3"})},
      {"unpaired high surrogate", bplist({"\x61\xD8\x00"s})},
      {"unpaired low surrogate", bplist({"\x62\xDC\x00\x00\x41"s})},
      {"binary nested 513 deep", nestedArrays(kMaxPlistDepth + 1)},
      {"binary nested 100000 deep", nestedArrays(100000)},
      {"shared containers expanding to 2^64 values", bplist(doubling)},
      {"xml truncated", xmlOf("<array><string>a</string>").substr(0, 60)},
      {"xml unclosed string", xmlOf("<string>abc")},
      {"xml nested 513 deep", nestedXml(kMaxPlistDepth + 1)},
      {"xml nested 100000 deep", nestedXml(100000)},
      {"xml integer above uint64", xmlOf("<integer>18446744073709551616</integer>")},
      {"xml integer below int64", xmlOf("<integer>-9223372036854775809</integer>")},
      {"xml integer not a number", xmlOf("<integer>12a</integer>")},
      {"xml real not a number", xmlOf("<real>1.5.2</real>")},
      {"xml bad date", xmlOf("<date>2021-02-29T00:00:00Z</date>")},
      {"xml bad base64", xmlOf("<data>AA%A</data>")},
      {"xml mismatched end tag", xmlOf("<array></dict>")},
      {"xml key outside dict", xmlOf("<array><key>k</key></array>")},
      {"xml value without key", xmlOf("<dict><string>v</string></dict>")},
      {"xml key without value", xmlOf("<dict><key>k</key></dict>")},
      {"xml unknown element", xmlOf("<uid>1</uid>")},
      {"xml stray text", xmlOf("<array>junk</array>")},
      {"xml two values", xmlOf("<true/><false/>")},
      {"xml no value", "<plist/>"},
      {"xml content after plist", xmlOf("<true/>") + "<true/>"},
      {"xml invalid utf-8", xmlOf("<string>\xFF</string>")},
      {"xml unknown entity", xmlOf("<string>&bogus;</string>")},
      {"xml surrogate reference", xmlOf("<string>&#xD800;</string>")},
      {"xml element inside string", xmlOf("<string>a<b/></string>")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const PlistReadResult read = decodePlist(bytes);
    // The streamed text is evaluated only if the expectation fails, that is, when a value exists,
    // so the dereference never meets an empty result.
    EXPECT_FALSE(read.value) << strictForm(*read.value);
    EXPECT_FALSE(read.error.empty());
  }
}

// Counterpart of the refused cases one step beyond: 512 levels must read where 513 must not. A
// 16-byte integer is judged by its value, not its width: eight zero bytes and eight 0xFF bytes
// make 2^64 - 1, and sixteen 0xFF bytes make -1 in two's complement.
TEST(PlistDamageTest, LimitsAreInclusive) {
  const std::pair<const char*, std::string> cases[] = {
      {"binary nested 512 deep", nestedArrays(kMaxPlistDepth)},
      {"xml nested 512 deep", nestedXml(kMaxPlistDepth)},
      {"16-byte int holding UINT64_MAX", bplist({"\x14"s + std::string(8, '\0') + std::string(8, '\xFF')})},
      {"16-byte int holding -1", bplist({"\x14" + std::string(16, '\xFF')})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    expectWrittenBackUnchanged(decodePlist(bytes));
  }
}

// Changed bytes must never crash a reader; whether the result is readable
// depends on which byte changed, and what is read writes back unchanged.
TEST(PlistDamageTest, MutatedFilesNeverCrash) {
  PrefDict d;
  d.set("list", PrefValue(PrefValue::Array{PrefValue("a"), PrefValue::integer(-1), PrefValue::real(2.5)}));
  d.set("nested", PrefValue(dictOf({{"when", PrefValue::date(1)}, {"bytes", PrefValue::data({1, 2, 3})}})));
  // Neither character is ASCII, so the binary form stores the text as UTF-16 with a surrogate
  // pair, which a changed byte can split.
  d.set("text", PrefValue("\u00e9\U0001F600"));
  // The fixed seed makes a failure repeatable. Both formats draw from this one generator, so
  // changing the number of binary rounds also changes the XML mutations.
  std::mt19937 rng(11);
  for (PlistFormat form : {PlistFormat::Binary, PlistFormat::Xml}) {
    const std::string original = encodePlist(PrefValue(d), form);
    for (int i = 0; i < 3000; ++i) {
      std::string bytes = original;
      // Draws 1 to 4 changes. Positions may repeat and a new byte may equal the old one, so a
      // round can alter fewer bytes, or none.
      for (int changes = 1 + static_cast<int>(rng() % 4); changes > 0; --changes) {
        bytes[rng() % bytes.size()] = static_cast<char>(rng());
      }
      const PlistReadResult read = decodePlist(bytes);
      // Exactly one of the two must hold: a value with an empty error, or no value with an error
      // text.
      EXPECT_NE(read.value.has_value(), !read.error.empty());
      if (read.value) expectWrittenBackUnchanged(read);
    }
  }
}

}  // namespace
}  // namespace kb
