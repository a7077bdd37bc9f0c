/*
 * Checks the property list codec from both sides: values are encoded and decoded again in each
 * format, and hand-made bytes are decoded into an expected value or an expected error. Most tests
 * walk a table of cases with a trace that names the row, and compare values through strictForm.
 * Text that the XML form cannot hold is found by findXmlUnwritable and must make the encoder
 * throw. The last tests exchange files with Python's plistlib in a temporary directory; their
 * reference values stand twice, in the script and in pythonReference, and must stay equal.
 */
#include "platform/plist/plist_codec.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "tests/platform/plist/plist_test_support.h"

namespace kb {
namespace {

using plist_testing::dictOf;
using plist_testing::strictForm;

constexpr PlistFormat kForms[] = {PlistFormat::Binary, PlistFormat::Xml};

const char* formName(PlistFormat f) { return f == PlistFormat::Binary ? "binary" : "xml"; }

// Byte i holds i modulo 256, so 256 bytes hold every byte value once, like bytes(range(256)) in
// the Python script, and 4 bytes are 00 01 02 03, the content of the base64 text AAEC Aw==.
PrefValue bytesValue(size_t n) {
  PrefValue::Data d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i);
  return PrefValue::data(d);
}

struct RoundTrip {
  const char* name;
  PrefValue value;
};

std::vector<RoundTrip> roundTripTable() {
  PrefValue::Array many;
  // A binary object's marker holds a count up to 14 in its low four bits; from 15 on the count
  // follows as an integer object of its own. Twenty elements, a 100-byte string and the data of 14
  // and 15 bytes lie on both sides of that limit.
  for (int i = 0; i < 20; ++i) many.push_back(PrefValue::integer(i * 1000));
  PrefDict wide;
  // The dictionary and its 300 different keys are over 256 objects, so one byte cannot number them
  // all and the binary form needs two-byte references, while every key has the same value.
  for (int i = 0; i < 300; ++i) wide.set("key" + std::to_string(i), PrefValue("shared"));
  // The row with a zero byte gives its length explicitly, as a plain literal would end there:
  // "nul", a zero, "bell" and 0x07 make 9. Dates count seconds from the start of 2001 in UTC, so
  // -978307200 is the start of 1970 and 604672496 is 29 February 2020, 12:34:56. Several integers
  // sit at the edges where a wider encoding starts, such as 255 and 256, or where signed 64 bits
  // end.
  return {
      {"empty string", PrefValue("")},
      {"ascii", PrefValue("plain text")},
      {"accented", PrefValue("caf\u00e9")},
      {"non-BMP emoji", PrefValue("\U0001F600\U0001F469\u200D\U0001F4BB")},
      {"private use", PrefValue("\uE50A")},
      {"markup", PrefValue("<&>\"' ]]> &amp;")},
      {"white space", PrefValue("  tab\tline\ncr\r\nend  ")},
      {"control", PrefValue(std::string("nul\0bell\x07", 9))},
      {"long string", PrefValue(std::string(100, 'x'))},
      {"long accented", PrefValue([] {
         std::string s;
         // Each character takes two bytes in UTF-8 but one UTF-16 unit, so the 100 bytes are 50
         // units: a length taken from the bytes would be wrong in the binary form, which counts
         // units.
         for (int i = 0; i < 50; ++i) s += "\u00e9";
         return s;
       }())},
      {"zero", PrefValue::integer(0)},
      {"minus one", PrefValue::integer(-1)},
      {"one byte", PrefValue::integer(255)},
      {"two bytes", PrefValue::integer(256)},
      {"four bytes", PrefValue::integer(65536)},
      {"eight bytes", PrefValue::integer(int64_t{1} << 32)},
      {"int64 min", PrefValue::integer(std::numeric_limits<int64_t>::min())},
      {"int64 max", PrefValue::integer(std::numeric_limits<int64_t>::max())},
      {"uint64 max", PrefValue::unsignedInteger(std::numeric_limits<uint64_t>::max())},
      {"2^63", PrefValue::unsignedInteger(uint64_t{1} << 63)},
      {"tenth", PrefValue::real(0.1)},
      {"negative zero", PrefValue::real(-0.0)},
      {"whole real", PrefValue::real(3.0)},
      {"huge real", PrefValue::real(1e300)},
      {"subnormal", PrefValue::real(5e-324)},
      {"infinity", PrefValue::real(std::numeric_limits<double>::infinity())},
      {"minus infinity", PrefValue::real(-std::numeric_limits<double>::infinity())},
      {"nan", PrefValue::real(std::numeric_limits<double>::quiet_NaN())},
      {"true", PrefValue::boolean(true)},
      {"false", PrefValue::boolean(false)},
      {"reference date", PrefValue::date(0)},
      {"before 2001", PrefValue::date(-978307200)},
      {"leap day", PrefValue::date(604672496)},
      {"empty data", bytesValue(0)},
      {"all bytes", bytesValue(256)},
      {"data 14", bytesValue(14)},
      {"data 15", bytesValue(15)},
      {"empty array", PrefValue(PrefValue::Array{})},
      {"empty dict", PrefValue(PrefDict())},
      {"many elements", PrefValue(many)},
      {"wide dict, shared string", PrefValue(wide)},
      {"nested", PrefValue(PrefValue::Array{
                     PrefValue(dictOf({{"z", PrefValue::integer(1)}, {"a", PrefValue(PrefValue::Array{})}})),
                     PrefValue(PrefValue::Array{PrefValue("in"), PrefValue(PrefDict())}), PrefValue("tail")})},
      {"dict order", PrefValue(dictOf({{"b", PrefValue("1")}, {"a", PrefValue("2")}, {"c", PrefValue("3")}}))},
  };
}

// Whether the XML form can hold the row's value; when it cannot, encoding
// it as XML fails.
bool xmlHolds(const RoundTrip& row, PlistFormat form) {
  // The binary form holds any row. In XML a row that findXmlUnwritable reports is checked to throw
  // and then skipped by the caller, so it is tested rather than dropped; of the table's rows this
  // is the one named control, which holds NUL and 0x07.
  if (form != PlistFormat::Xml || !findXmlUnwritable(row.value)) return true;
  EXPECT_THROW(encodePlist(row.value, form), std::invalid_argument);
  return false;
}

TEST(PlistCodecTest, EveryTypeSurvivesBothForms) {
  for (const RoundTrip& row : roundTripTable()) {
    for (PlistFormat form : kForms) {
      SCOPED_TRACE(std::string(row.name) + " / " + formName(form));
      if (!xmlHolds(row, form)) continue;
      const PlistReadResult read = decodePlist(encodePlist(row.value, form));
      ASSERT_TRUE(read.value) << read.error;
      EXPECT_EQ(read.format, form);
      // Plain == would not do here: a NaN is unequal to itself, so the nan row could not pass, and
      // -0.0 equals 0.0, so a lost sign would go unnoticed.
      EXPECT_EQ(strictForm(*read.value), strictForm(row.value));
    }
  }
}

TEST(PlistCodecTest, EncodingThroughASmallBufferGivesTheSameBytes) {
  for (const RoundTrip& row : roundTripTable()) {
    for (PlistFormat form : kForms) {
      SCOPED_TRACE(std::string(row.name) + " / " + formName(form));
      if (!xmlHolds(row, form)) continue;
      plist_testing::StringSink sink;
      // The overload with a sink must give the bytes of the one that returns a string, wherever
      // the buffer's boundaries fall. The flush comes before bytes is read, so that output still
      // in the buffer is counted.
      encodePlist(row.value, form, sink);
      sink.flush();
      EXPECT_EQ(sink.bytes, encodePlist(row.value, form));
      EXPECT_EQ(sink.size(), sink.bytes.size());
    }
  }
}

TEST(PlistCodecTest, BinaryKeepsFractionalDatesAndXmlKeepsWholeSeconds) {
  // A quarter second before the reference date is 23:59:59.75 on the last day of 2000. The XML
  // form rounds down to the whole second, -1, where truncation towards zero would give 0 and move
  // the date into 2001.
  const PrefValue date = PrefValue::date(-0.25);
  EXPECT_EQ(strictForm(*decodePlist(encodePlist(date, PlistFormat::Binary)).value), strictForm(date));
  EXPECT_EQ(strictForm(*decodePlist(encodePlist(date, PlistFormat::Xml)).value), strictForm(PrefValue::date(-1)));
  EXPECT_NE(encodePlist(date, PlistFormat::Xml).find("<date>2000-12-31T23:59:59Z</date>"), std::string::npos);
}

TEST(PlistCodecTest, IllFormedUtf8IsWrittenAsReplacementCharacter) {
  // The literal is split because \xFF followed by b would be read as one hexadecimal escape. 0xFF
  // occurs nowhere in UTF-8, so this one byte becomes one U+FFFD and its neighbours stay.
  const PrefValue bad(std::string("a\xFF" "b"));
  for (PlistFormat form : kForms) {
    SCOPED_TRACE(formName(form));
    EXPECT_EQ(strictForm(*decodePlist(encodePlist(bad, form)).value), strictForm(PrefValue("a\uFFFDb")));
  }
}

TEST(PlistCodecTest, XmlOutputIsTheStandardDocument) {
  const std::string xml = encodePlist(PrefValue(dictOf({{"k", PrefValue::integer(-1)}})), PlistFormat::Xml);
  EXPECT_EQ(xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n<dict>\n\t<key>k</key>\n\t<integer>-1</integer>\n</dict>\n</plist>\n");
}

// Forms other writers produce that our writer does not: comments, CDATA,
// CRLF line ends, references, hex integers, spelled-out infinities, no
// DOCTYPE, a byte-order mark, single-precision reals, 16-byte integers that
// hold small values, shared (DAG) objects; and well-formed XML however it is
// spelled (a prolog without a declaration, attributes, markup inside text,
// white space as references).
TEST(PlistCodecTest, ReadsOtherWritersForms) {
  struct Case {
    const char* name;
    std::string bytes;
    PrefValue expected;
  };
  using namespace std::string_literals;
  const std::string bin = "bplist00";
  // Builds the 32 bytes that end a binary property list: six zero bytes, the size of an offset
  // (1), the size of a reference (1), then three eight-byte big-endian numbers, which are the
  // count of objects, the root's number (0) and where the offset table begins.
  const auto trailer = [](size_t objects, size_t tableOffset) {
    std::string t(6, '\0');
    t += '\x01';
    t += '\x01';
    for (int i = 7; i >= 0; --i) t += static_cast<char>((uint64_t{objects} >> (8 * i)) & 0xFF);
    t += std::string(8, '\0');
    for (int i = 7; i >= 0; --i) t += static_cast<char>((uint64_t{tableOffset} >> (8 * i)) & 0xFF);
    return t;
  };
  // In the binary rows the header takes bytes 0 to 7, the objects start at byte 8, and the offset
  // table stands just before the trailer. The shared array has its objects at 8, 11 and 13
  // (\x08\x0b\x0d) and the table at 15; both references of the root name object 1, so [["z"],
  // ["z"]] is read. These offsets must change with the bytes of a row. In XML, CRLF and a lone CR
  // are both read as a line feed, so a\r\nb\rc gives three lines.
  const Case cases[] = {
      {"xml extras",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- note --><plist version='1.0'><array>\r\n"
       "<string><![CDATA[<raw>&]]>&#x1F600;&#233;&quot;&apos;</string><!-- x -->"
       "<string>a\r\nb\rc</string><integer> 0x1F </integer><integer>+7</integer>"
       "<real>+infinity</real><real>-INF</real><real>1E3</real><string/></array></plist>",
       PrefValue(PrefValue::Array{PrefValue("<raw>&\U0001F600\u00e9\"'"), PrefValue("a\nb\nc"), PrefValue::integer(31),
                                  PrefValue::integer(7), PrefValue::real(std::numeric_limits<double>::infinity()),
                                  PrefValue::real(-std::numeric_limits<double>::infinity()), PrefValue::real(1000),
                                  PrefValue("")})},
      {"bare root", "<string>x</string>", PrefValue("x")},
      {"prolog of comments, instructions and a DOCTYPE with an internal subset, no declaration",
       "<!-- first -->\n<?xml-stylesheet href=\"a.css\"?>\n<!DOCTYPE plist SYSTEM 'p.dtd' [\n"
       "  <!-- ] --> <!ATTLIST plist version CDATA \"]>\"> <!ENTITY e \"]>\"> %p; <?pi ]?>\n]>\n"
       "<!----><plist><true/></plist><!-- last -->\n",
       PrefValue::boolean(true)},
      {"declaration in single quotes with standalone, over two lines",
       "<?xml version='1.1'\n encoding='UTF-8' standalone='no' ?><plist><false/></plist>", PrefValue::boolean(false)},
      {"attributes in any well-formed spelling",
       "<plist version = '1.0'\n\txmlns:x=\"&amp;&#60;>\" \u00e9t\u00e9=\"\"><array a=\"1\" b='2' ><string c=\"'\""
       "\n>x</string ><true\t/></array\n></plist>",
       PrefValue(PrefValue::Array{PrefValue("x"), PrefValue::boolean(true)})},
      {"comments and instructions inside text, brackets and references of any length",
       "<plist><string>a<!-- c - d -->b<?pi x?>c]]d>e&#x000000000041;&#0000066;</string></plist>",
       PrefValue("abc]]d>eAB")},
      {"white space between elements as references and CDATA sections",
       "<plist>&#32;<array>&#x9;<![CDATA[ \r\n]]><true/>&#10;</array>\n</plist>",
       PrefValue(PrefValue::Array{PrefValue::boolean(true)})},
      {"dict with empty key", "<plist><dict><key/><true></true></dict></plist>",
       PrefValue(dictOf({{"", PrefValue::boolean(true)}}))},
      {"base64 with lines", "<data>\n  AAEC\n  Aw==\n</data>", bytesValue(4)},
      {"float32", bin + "\x22\x3f\xc0\x00\x00"s + "\x08" + trailer(1, 13), PrefValue::real(1.5)},
      {"16-byte small int", bin + "\x14" + std::string(15, '\0') + "\x05" + "\x08" + trailer(1, 25),
       PrefValue::integer(5)},
      {"shared array", bin + "\xA2\x01\x01" + "\xA1\x02" + "\x51z" + "\x08\x0b\x0d" + trailer(3, 15),
       PrefValue(PrefValue::Array{PrefValue(PrefValue::Array{PrefValue("z")}),
                                  PrefValue(PrefValue::Array{PrefValue("z")})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlistReadResult read = decodePlist(c.bytes);
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ(strictForm(*read.value), strictForm(c.expected));
  }
}

// XML in the encodings standard readers read, named by a byte-order mark or
// the declaration under any of their usual names; an encoding that is not
// one of them, or a mark and a declaration that disagree, is refused.
TEST(PlistCodecTest, ReadsXmlInTheEncodingItsMarkOrDeclarationNames) {
  const auto document = [](const std::string& declaration, const std::string& body) {
    return "<?xml version=\"1.0\"" + declaration + "?>\n<plist version=\"1.0\"><string>" + body + "</string></plist>";
  };
  // Widens ASCII text by pairing each byte with a zero byte, before it in big-endian order and
  // after it in little-endian, behind the matching byte-order mark. It is right for ASCII only;
  // other units have to be appended by hand, as the row with 0xD8 0x00 does.
  const auto utf16 = [](const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;  // the string read, or the error
    bool read;
  };
  // The cut at 41 bytes leaves the two-byte mark and 39 bytes, which are nineteen units and a
  // half. 0xD800 opens a surrogate pair that nothing completes, and its literal carries a length
  // because its second byte is zero. In Latin-1 the byte 0xE9 is the character of the same number,
  // U+00E9, which the value then holds as two bytes of UTF-8.
  const Case cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + document(" encoding=\"utf-8\"", "\xC3\xA9"), "\u00e9", true},
      {"ISO-8859-1", document(" encoding=\"ISO-8859-1\"", "\xE9"), "\u00e9", true},
      {"latin-1", document(" encoding='latin-1'", "\xE9\xFF"), "\u00e9\u00ff", true},
      {"L1", document(" encoding=\"L1\"", "\xE9"), "\u00e9", true},
      {"US-ASCII", document(" encoding=\"US-ASCII\"", "&#233;"), "\u00e9", true},
      {"UTF-16 without a declaration", utf16(document("", "a"), false), "a", true},
      {"UTF-16BE declared", utf16(document(" encoding=\"UTF-16BE\"", "a"), true), "a", true},
      {"UTF-16 short enough to convert into a string's inline buffer", utf16("<string/>", true), "", true},
      {"no declaration but UTF-8", "<plist><string>\xC3\xA9</string></plist>", "\u00e9", true},
      {"an encoding this reader does not read", document(" encoding=\"Shift_JIS\"", "a"),
       "XML property list, line 1: the encoding \"Shift_JIS\" is not one this reader reads", false},
      {"UTF-16 declared without a mark", document(" encoding=\"UTF-16\"", "a"),
       "XML property list, line 1: the declaration names UTF-16, but the file has no byte-order mark", false},
      {"a UTF-8 mark and a declaration of ISO-8859-1", "\xEF\xBB\xBF" + document(" encoding=\"ISO-8859-1\"", "a"),
       "XML property list, line 1: the declaration names ISO-8859-1, but the byte-order mark says UTF-8", false},
      {"a UTF-16 mark and a declaration of UTF-8", utf16(document(" encoding=\"UTF-8\"", "a"), false),
       "XML property list, line 1: the declaration names UTF-8, but the byte-order mark says UTF-16", false},
      {"a byte beyond ASCII", document(" encoding=\"us-ascii\"", "\xE9"),
       "XML property list, line 2: the byte 0xE9 is not ASCII", false},
      {"UTF-16 cut in a character", utf16(document("", "a"), false).substr(0, 41),
       "XML property list in UTF-16 has an odd number of bytes", false},
      {"UTF-16 with an unpaired surrogate", utf16(document("", "a"), true) + std::string("\xD8\x00", 2),
       "the UTF-16 text holds an unpaired surrogate", false},
      {"not UTF-8", document("", "ok") + "\n<!-- \xFF -->", "XML property list, line 3: the text is not valid UTF-8",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlistReadResult read = decodePlist(c.bytes);
    if (c.read) {
      ASSERT_TRUE(read.value) << read.error;
      EXPECT_EQ(strictForm(*read.value), strictForm(PrefValue(c.expected)));
    } else {
      EXPECT_FALSE(read.value);
      EXPECT_NE(read.error.find(c.expected), std::string::npos) << read.error;
    }
  }
}

// Reals beyond the range of a double are the infinity or zero they tend
// to; within it, a subnormal keeps its value. References to control
// characters, which earlier versions wrote, still read.
TEST(PlistCodecTest, ReadsXmlRealsBeyondADoubleAndControlReferences) {
  const double inf = std::numeric_limits<double>::infinity();
  // The largest double is about 1.8e308, so 0.5e309, which is 5e308, is beyond it although its
  // mantissa is below 1. The exponent 999999999999 fits no 32-bit integer and still has to give
  // infinity. The sign survives underflow, so -0.0001e-400 is -0.0. The string of control
  // characters gives its length of 3 because it begins with a zero byte.
  const std::pair<const char*, PrefValue> cases[] = {
      {"<real>1e400</real>", PrefValue::real(inf)},
      {"<real>-1E+400</real>", PrefValue::real(-inf)},
      {"<real>123456789e999999999999</real>", PrefValue::real(inf)},
      {"<real>0.5e309</real>", PrefValue::real(inf)},
      {"<real>1e-400</real>", PrefValue::real(0.0)},
      {"<real>-0.0001e-400</real>", PrefValue::real(-0.0)},
      {"<real>4.9e-324</real>", PrefValue::real(4.9e-324)},
      {"<string>&#0;&#7;&#x1F;</string>", PrefValue(std::string("\0\x07\x1F", 3))},
  };
  for (const auto& [body, expected] : cases) {
    SCOPED_TRACE(body);
    const PlistReadResult read = decodePlist(std::string("<plist>") + body + "</plist>");
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ(strictForm(*read.value), strictForm(expected));
  }
}

// A problem is named in the reader's terms with where it lies: the line of
// an XML file, the byte of a binary one; an empty container counts as a
// level in both of its XML forms.
TEST(PlistCodecTest, ErrorsNameTheProblemAndWhereItLies) {
  using namespace std::string_literals;
  const auto xml = [](const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
  };
  const auto nested = [](size_t levels, const std::string& inner) {
    std::string body;
    for (size_t i = 0; i < levels; ++i) body += "<array>";
    body += inner;
    for (size_t i = 0; i < levels; ++i) body += "</array>";
    return "<plist>" + body + "</plist>";
  };
  const std::string sample =
      encodePlist(PrefValue(dictOf({{"k", PrefValue(PrefValue::Array{PrefValue::integer(1)})}})), PlistFormat::Binary);
  // Without its last byte the sample has size - 1 bytes, so the last 32 begin at size - 33, the
  // number the message must give. In the hand-made binary files object 0 starts at byte 8, after
  // the header: \xA1\x01 fills bytes 8 and 9, which puts the next object at byte 10, and in
  // \xA1\x05 the bad reference itself is at byte 9.
  const std::pair<std::string, std::string> cases[] = {
      {xml("<dict>\n<key>a</key>\n<string>&bogus;</string>\n</dict>"),
       "XML property list, line 5: the entity \"&bogus;\" is not defined"},
      {"<plist></plist>", "XML property list, line 1: the property list holds no value"},
      {"<plist version=\"1.0\"/>", "XML property list, line 1: the property list holds no value"},
      {xml("<array>\n<string>x</string>\n</dict>"),
       "XML property list, line 5: the end tag </dict> stands where </array> must"},
      {xml("<string>&#xD800;</string>"),
       "XML property list, line 3: the character reference \"&#xD800;\" names no character"},
      {xml("<string>a & b</string>"), "XML property list, line 3: an \"&\" begins no reference"},
      {xml("<dict><key>k</key></dict>"), "XML property list, line 3: the dictionary key \"k\" has no value"},
      {xml("<integer>\n12a</integer>"),
       "XML property list, line 3: the <integer> \"12a\" is no integer within the 64-bit ranges"},
      {xml("<string>open"), "XML property list, line 4: the <string> element is not closed before </plist>"},
      {xml("<dict>\n<key>test</key>\n<string =\">apple</string>\n<!--<string \">libplist</string><!---->\n</dict>"),
       "XML property list, line 5: an attribute of <string> has no name"},
      {xml("<string\na>x</string>"), "XML property list, line 4: the attribute \"a\" of <string> has no value"},
      {xml("<string a=x>x</string>"),
       "XML property list, line 3: the value of the attribute \"a\" of <string> is not in quotes"},
      {xml("<string a=\"\n<\">x</string>"),
       "XML property list, line 4: the value of the attribute \"a\" of <string> holds \"<\""},
      {xml("<string a=\"&x;\">x</string>"), "XML property list, line 3: the entity \"&x;\" is not defined"},
      {xml("<string a='1'b='2'>x</string>"), "XML property list, line 3: the tag <string> is malformed"},
      {xml("<string a='1'\nb='2' a='3'>x</string>"),
       "XML property list, line 4: the attribute \"a\" of <string> is given twice"},
      {xml("<string>x</string a='1'>"), "XML property list, line 3: the end tag </string> is malformed"},
      {"\n" + xml("<true/>"), "XML property list, line 2: the XML declaration stands after the start of the file"},
      {"<!-- c -->" + xml("<true/>"),
       "XML property list, line 1: the XML declaration stands after the start of the file"},
      {"x" + xml("<true/>"), "XML property list, line 1: the text \"x\" stands outside the elements that hold text"},
      {"<?xml encoding=\"UTF-8\"?><plist><true/></plist>",
       "XML property list, line 1: the XML declaration is malformed at \"encoding=\\\"UTF-8\\\"?><plist><true/>"},
      {"<?xml version=\"1.0\"\nstandalone=\"maybe\"?><plist><true/></plist>",
       "XML property list, line 2: the XML declaration is malformed at \"maybe"},
      {"<?xml version=\"1.0\"", "XML property list, line 1: the XML declaration is not closed"},
      {xml("<true/>\n<?XML x?>"), "XML property list, line 4: a processing instruction is named \"XML\""},
      {xml("<true/><? x?>"), "XML property list, line 3: a processing instruction has no name"},
      {xml("<true/>\n<?pi\"x\"?>"), "XML property list, line 4: the processing instruction \"pi\" is malformed"},
      {xml("<true/>\n<!-- a -- b -->"), "XML property list, line 4: a comment holds \"--\""},
      {xml("<string>a<!-- b\n--->c</string>"), "XML property list, line 4: a comment holds \"--\""},
      {xml("<true/>\n<!-->"), "XML property list, line 4: a comment is not closed"},
      {xml("<string>a\n]]>b</string>"), "XML property list, line 4: the text holds \"]]>\""},
      {xml("<string>&#x;</string>"), "XML property list, line 3: the character reference \"&#x;\" is malformed"},
      {xml("<string>&#65 </string>"), "XML property list, line 3: the character reference \"&#65 \" is malformed"},
      {xml("<array>&#32;\n&amp;</array>"),
       "XML property list, line 4: the text \"&amp;\" stands outside the elements that hold text"},
      {xml("<array><![CDATA[x]]></array>"),
       "XML property list, line 3: the text \"<![CDATA[x]]>\" stands outside the elements that hold text"},
      {"<!DOCTYPE plist\njunk><plist/>", "XML property list, line 2: the document type declaration is malformed at"},
      {"<!DOCTYPE plist [\n<!-- ] -->\njunk ]><plist/>",
       "XML property list, line 3: the document type declaration is malformed at"},
      {"<!DOCTYPE plist [ <!ENTITY e \"]>\"><plist/>",
       "XML property list, line 1: the document type declaration is malformed at \"<plist/>\""},
      {"<plist><true/></PLIST>", "XML property list, line 1: the end tag </PLIST> stands where </plist> must"},
      {"<plist>\n<array>\n<true/>\n", "XML property list, line 4: the file ends before the property list is complete"},
      {nested(kMaxPlistDepth, "<array/>"), "XML property list, line 1: values are nested deeper than 512 levels"},
      {nested(kMaxPlistDepth, "<dict></dict>"), "XML property list, line 1: values are nested deeper than 512 levels"},
      {sample.substr(0, sample.size() - 1),
       "binary property list is truncated or damaged: its last 32 bytes, from byte " +
           std::to_string(sample.size() - 33) + ", are not a trailer"},
      {sample.substr(0, 30), "binary property list is truncated: it has 30 bytes"},
      {plist_testing::bplist({"\xA1\x01", "\x80\x01"}), "binary property list, byte 10: the object is a UID"},
      {plist_testing::bplist({"\xA1\x05"}),
       "binary property list, byte 9: a reference names object 5, beyond the file's 1 objects"},
      {plist_testing::bplist({"\xA1\x01", "\x51\xC3"}),
       "binary property list, byte 10: the ASCII string holds the byte 0xC3"},
      {plist_testing::bplist({"\xA1\x01", "\x0F"}),
       "binary property list, byte 10: the object has the type marker 0x0F"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(expected);
    const PlistReadResult read = decodePlist(bytes);
    EXPECT_FALSE(read.value);
    // Only the start of the error is compared, since some rows give just the beginning of a
    // message that goes on to quote the input.
    EXPECT_EQ(read.error.substr(0, expected.size()), expected) << read.error;
  }
  // The limit from its other side: kMaxPlistDepth - 1 arrays around an empty container are exactly
  // kMaxPlistDepth levels, which is allowed, whereas one more is refused above.
  for (const char* inner : {"<array/>", "<array></array>", "<dict/>"}) {
    EXPECT_TRUE(decodePlist(nested(kMaxPlistDepth - 1, inner)).value) << inner;
  }
}

// The XML form cannot hold a control character other than tab, line feed
// and carriage return, U+FFFE or U+FFFF, in a string or a key; the search
// names the first one and where it lies, and the writer refuses it.
TEST(PlistCodecTest, FindsTheTextThatXmlCannotHold) {
  struct Case {
    const char* name;
    PrefValue value;
    const char* found;  // "" when XML holds it all
  };
  const Case cases[] = {
      {"tab, line feed, carriage return, DEL, U+FFFD", PrefValue("\t\n\r\x7F\uFFFD\U0010FFFF"), ""},
      {"ill-formed UTF-8, written as U+FFFD", PrefValue(std::string("a\xFF")), ""},
      {"U+0001", PrefValue(std::string("a\x01")), "U+0001 in the string"},
      {"NUL", PrefValue(std::string("\0", 1)), "U+0000 in the string"},
      {"U+FFFE", PrefValue("\uFFFE"), "U+FFFE in the string"},
      {"U+FFFF in an element", PrefValue(PrefValue::Array{PrefValue("ok"), PrefValue("\uFFFF")}),
       "U+FFFF in the string at [1]"},
      {"U+001F in a nested value",
       PrefValue(dictOf({{"a", PrefValue("ok")}, {"b", PrefValue(dictOf({{"c", PrefValue("\x1F")}}))}})),
       "U+001F in the string at \"b\" \"c\""},
      {"U+0002 in a key", PrefValue(dictOf({{"a", PrefValue(dictOf({{"k\x02", PrefValue::integer(1)}}))}})),
       "U+0002 in the key \"k\\u0002\" at \"a\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<XmlUnwritable> found = findXmlUnwritable(c.value);
    if (*c.found == '\0') {
      // The streamed message is evaluated only if the expectation fails, which is when found holds
      // a value, so an empty result is not dereferenced.
      EXPECT_FALSE(found) << found->message();
      EXPECT_TRUE(decodePlist(encodePlist(c.value, PlistFormat::Xml)).value);
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->message(), c.found);
      EXPECT_THROW(encodePlist(c.value, PlistFormat::Xml), std::invalid_argument);
    }
  }
}

// The values in `value`, itself included, with those of every shared object
// counted at every place it appears.
size_t valuesIn(const PrefValue& value) {
  // Recursion goes into arrays alone; a dictionary counts as one value whatever it holds, which
  // suits the files below, made of arrays, strings and data. It walks every path, so its time
  // grows with the expanded size, about two million calls for 20 doubled arrays.
  size_t n = 1;
  if (const PrefValue::Array* a = value.asArray()) {
    for (const PrefValue& e : *a) n += valuesIn(e);
  }
  return n;
}

// Standard writers store a repeated value once and refer to it from every
// place: such a file is read, with the value shared rather than copied,
// while its content counted at every place stays plausible; nesting counts
// the levels of a shared container wherever it appears.
TEST(PlistCodecTest, SharedObjectsAreReadWhileTheirContentIsPlausible) {
  using namespace std::string_literals;
  using plist_testing::be;
  using plist_testing::bplist;
  // An array (object 0) of `count` references to object 1, with 2-byte references.
  const auto referring = [](size_t count, const std::string& object) {
    // 0xAF marks an array whose count follows as an integer object, and 0x11 is the marker of a
    // two-byte integer; the count therefore has to stay below 65536. Every reference is the number
    // 1 in two bytes, matching the 2 passed to bplist.
    std::string array = "\xAF\x11"s + be(count, 2);
    for (size_t i = 0; i < count; ++i) array += be(1, 2);
    return bplist({array, object}, 2);
  };
  // Arrays each holding the next one twice, `levels` of them, around "z".
  const auto doubling = [](size_t levels) {
    std::vector<std::string> objects;
    // Object i is an array with two references to object i + 1, and the last array refers to the
    // string. A few bytes per level double the content: 20 levels reach 2^20 strings, and with the
    // 2^20 - 1 arrays above them that is 2^21 - 1 values. References are one byte, so levels must
    // stay at 255 or below.
    for (size_t i = 0; i < levels; ++i) objects.push_back("\xA2"s + be(i + 1, 1) + be(i + 1, 1));
    objects.push_back("\x51z");
    return bplist(objects);
  };
  // The root array holds object 1, a chain of 300 arrays, twice (so that it
  // is kept to be shared), and then a chain of `levels` arrays around it.
  const auto sharedChain = [](size_t levels) {
    // Objects 1 to 300 are the chain, each holding the next and the last one empty; 301 onwards
    // are the outer arrays, the last of them pointing back to object 1. With 211 of these the
    // deepest path is 1 + 211 + 300 = 512 levels, just allowed, and the values are 1 + 300 + 300 +
    // 211 + 300 = 1112. One more outer array makes 513 levels, which shows only when the shared
    // chain's own depth is added to that of the place it appears in.
    std::vector<std::string> objects{"\xA3"s + be(1, 2) + be(1, 2) + be(301, 2)};
    for (size_t i = 0; i < 300; ++i) objects.push_back(i + 1 < 300 ? "\xA1"s + be(i + 2, 2) : "\xA0"s);
    for (size_t i = 0; i < levels; ++i) objects.push_back("\xA1"s + be(i + 1 < levels ? 302 + i : 1, 2));
    return bplist(objects, 2);
  };
  struct Case {
    const char* name;
    std::string file;
    size_t values;  // 0: refused
    const char* error;
  };
  // The first two rows expand to about a million bytes from files of some 21,000 and 10,000 bytes,
  // and are still read. 2^64 does not fit a 64-bit count, which would wrap round to 0, so the last
  // doubling row also checks that an overflowing total is refused.
  const Case cases[] = {
      {"10,382 references to one string of 100 bytes",
       referring(10382, "\x5F\x10\x64"s + std::string(100, 's')), 10383, ""},
      {"105 references to one data of 10,000 bytes",
       referring(105, "\x4F\x11"s + be(10000, 2) + std::string(10000, 'x')), 106, ""},
      {"2^20 strings through 20 shared arrays", doubling(20), (size_t{1} << 21) - 1, ""},
      {"2^21 strings through 21 shared arrays", doubling(21), 0, "its shared values expand beyond a plausible size"},
      {"2^64 strings through 64 shared arrays", doubling(64), 0, "its shared values expand beyond a plausible size"},
      {"a shared chain of 300 arrays, and again inside 211 more", sharedChain(211), 1112, ""},
      {"a shared chain of 300 arrays, and again inside 212 more", sharedChain(212), 0,
       "values are nested deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlistReadResult read = decodePlist(c.file);
    // A count of 0 can stand for a refusal because a value that was read counts at least itself.
    if (c.values == 0) {
      EXPECT_FALSE(read.value);
      EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
      continue;
    }
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ(valuesIn(*read.value), c.values);
  }
}

// The reference values, as Python builds them and as we expect to read them.
constexpr const char* kPythonScript = R"PY(
import datetime, plistlib, sys
V = {
  "empty": "", "ascii": "plain", "accented": "caf\u00e9", "emoji": "\U0001F600", "private": "\ue50a",
  "markup": "<&>\"' ]]>", "lines": "a\tb\nc", "long": "x" * 40,
  "zero": 0, "small": 200, "two": 65535, "four": 4294967295, "minusOne": -1,
  "min": -2**63, "max": 2**63 - 1, "umax": 2**64 - 1, "above": 2**63,
  "real": 0.1, "negZero": -0.0, "big": 1e300, "tiny": 5e-324, "whole": 3.0,
  "yes": True, "no": False,
  "date": datetime.datetime(2020, 2, 29, 12, 34, 56), "old": datetime.datetime(1969, 7, 20, 20, 17, 40),
  "data": bytes(range(256)), "noData": b"",
  "array": [1, "two", [3.5, []], {}], "dict": {"z": 1, "a": {"nested": True}},
  "shared": ["same", "same", "same"],
}
if sys.argv[1] == "write":
    for name, fmt in (("py.bplist", plistlib.FMT_BINARY), ("py.xml", plistlib.FMT_XML)):
        with open(sys.argv[2] + "/" + name, "wb") as f:
            plistlib.dump(V, f, fmt=fmt, sort_keys=False)
else:
    for path in sys.argv[2:]:
        with open(path, "rb") as f:
            got = plistlib.load(f)
        bad = [k for k in V if repr(got.get(k)) != repr(V[k])] + [k for k in got if k not in V]
        print("ok" if not bad and list(got) == list(V) else "mismatch " + repr({k: got.get(k) for k in bad}))
)PY";

// Has to match V in the Python script entry for entry and in the same order, since the script also
// compares the order of the keys. Python compares by repr, so True and 1, 3.0 and 3, and -0.0 and
// 0.0 are different there, and the kind of each number here matters. The old date is 20 July 1969,
// 20:17:40, which is 992490140 seconds before 2001.
PrefValue pythonReference() {
  return PrefValue(dictOf({
      {"empty", PrefValue("")},
      {"ascii", PrefValue("plain")},
      {"accented", PrefValue("caf\u00e9")},
      {"emoji", PrefValue("\U0001F600")},
      {"private", PrefValue("\uE50A")},
      {"markup", PrefValue("<&>\"' ]]>")},
      {"lines", PrefValue("a\tb\nc")},
      {"long", PrefValue(std::string(40, 'x'))},
      {"zero", PrefValue::integer(0)},
      {"small", PrefValue::integer(200)},
      {"two", PrefValue::integer(65535)},
      {"four", PrefValue::integer(4294967295)},
      {"minusOne", PrefValue::integer(-1)},
      {"min", PrefValue::integer(std::numeric_limits<int64_t>::min())},
      {"max", PrefValue::integer(std::numeric_limits<int64_t>::max())},
      {"umax", PrefValue::unsignedInteger(std::numeric_limits<uint64_t>::max())},
      {"above", PrefValue::unsignedInteger(uint64_t{1} << 63)},
      {"real", PrefValue::real(0.1)},
      {"negZero", PrefValue::real(-0.0)},
      {"big", PrefValue::real(1e300)},
      {"tiny", PrefValue::real(5e-324)},
      {"whole", PrefValue::real(3.0)},
      {"yes", PrefValue::boolean(true)},
      {"no", PrefValue::boolean(false)},
      {"date", PrefValue::date(604672496)},
      {"old", PrefValue::date(-992490140)},
      {"data", bytesValue(256)},
      {"noData", bytesValue(0)},
      {"array", PrefValue(PrefValue::Array{PrefValue::integer(1), PrefValue("two"),
                                           PrefValue(PrefValue::Array{PrefValue::real(3.5), PrefValue::Array{}}),
                                           PrefValue(PrefDict())})},
      {"dict", PrefValue(dictOf({{"z", PrefValue::integer(1)},
                                 {"a", PrefValue(dictOf({{"nested", PrefValue::boolean(true)}}))}}))},
      {"shared", PrefValue(PrefValue::Array{PrefValue("same"), PrefValue("same"), PrefValue("same")})},
  }));
}

class PythonInterop : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, but TearDown still runs;
  // dir_ is set only once the directory exists, and TearDown removes nothing while it is empty.
  void SetUp() override {
    if (!plist_testing::havePlistlib()) GTEST_SKIP() << "python3 is not available";
    // mkdtemp writes the final name over the X's, so the pattern is an array that can be changed,
    // not a pointer to a literal.
    char pattern[] = "/tmp/plist_codec_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The temporary stream is closed at the end of the statement, so the script is complete on
    // disk before python() starts it.
    std::ofstream(dir_ / "reference.py") << kPythonScript;
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Runs the script with args appended as they stand: first the mode, then the paths, separated by
  // spaces. The mode write takes one directory; any other word makes the script check the files
  // that follow.
  std::string python(const std::string& args) {
    return plist_testing::commandOutput("python3 " + (dir_ / "reference.py").string() + " " + args);
  }

  std::filesystem::path dir_;
};

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(PythonInterop, ReadsFilesPythonWrote) {
  // The script prints nothing in this mode, so any output is a failure. It has to run first, as it
  // makes both files read below.
  ASSERT_EQ(python("write " + dir_.string()), "");
  const std::pair<const char*, PlistFormat> files[] = {{"py.bplist", PlistFormat::Binary}, {"py.xml", PlistFormat::Xml}};
  for (const auto& [name, form] : files) {
    SCOPED_TRACE(name);
    const PlistReadResult read = decodePlist(slurp(dir_ / name));
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_EQ(read.format, form);
    EXPECT_EQ(strictForm(*read.value), strictForm(pythonReference()));
  }
}

TEST_F(PythonInterop, PythonReadsWhatWeWrite) {
  for (PlistFormat form : kForms) {
    std::ofstream(dir_ / formName(form), std::ios::binary) << encodePlist(pythonReference(), form);
  }
  // The script prints one line for each file, ok when keys, order and values all match, otherwise
  // a mismatch with the keys that differ.
  EXPECT_EQ(python("check " + (dir_ / "binary").string() + " " + (dir_ / "xml").string()), "ok\nok\n");
}

}  // namespace
}  // namespace kb
