#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/plist/plist_message.h"
#include "platform/plist/xml_plist.h"
#include "platform/values/iso_date.h"
#include "platform/values/utf8.h"

namespace kb::plist {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The result is a view into the same characters, so it lives no longer than `s` does. Text that is
// all white space comes back empty.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The second argument must already be in lower case, since only `a` is folded. Folding covers A to
// Z alone and does not depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (c != lower[i]) return false;
  }
  return true;
}

// Integers: an optional sign, then decimal digits or "0x" and hex digits.
// Negative values reach INT64_MIN; values above INT64_MAX are unsigned.
std::optional<PrefValue> parseInteger(std::string_view s) {
  s = trimmed(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // At least one character must follow the prefix. A bare "0x" therefore stays decimal, where
  // parsing stops at the "x" and the text is refused as not fully used.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  // An unsigned target makes from_chars refuse a sign, so a second one, as in "+-5", fails here
  // after the first has been removed.
  const auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // The whole text must be used: "12a" parses as 12 but stops before the "a". Overflow past 64
  // bits shows in `ec`.
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kSignedLimit = uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kSignedLimit) return std::nullopt;
    // Negating while still unsigned avoids signed overflow at the lower end: for a magnitude of
    // 2^63, 0 - 2^63 wraps to 2^63 again, which as int64_t is INT64_MIN.
    return PrefValue::integer(static_cast<int64_t>(0 - magnitude));
  }
  return PrefValue::unsignedInteger(magnitude);
}

// Whether a decimal number that lies beyond the range of a double lies
// beyond it above (rather than below, toward zero): whether its first
// significant digit stands at a positive power of ten.
bool beyondAbove(std::string_view digits) {
  // Expects text that from_chars has already matched to its end, so no character is checked for
  // being misplaced. `power` places the first significant digit: 3 for "123", 0 for "0.5", -2 for
  // "0.001". With the exponent added, "0.001e400" gives 398, which is above, and "123e-400" gives
  // -397, which is below.
  size_t i = 0;
  int64_t power = 0;
  bool significant = false;
  for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
    significant = significant || digits[i] != '0';
    if (significant) ++power;
  }
  if (i < digits.size() && digits[i] == '.') {
    for (++i; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
      if (significant) continue;
      significant = digits[i] != '0';
      if (!significant) --power;
    }
  }
  int64_t exponent = 0;
  if (i < digits.size() && (digits[i] == 'e' || digits[i] == 'E')) {
    std::string_view e = digits.substr(i + 1);
    const bool negative = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    // The cap at 2^40 keeps a very long exponent from overflowing, as ten times the cap plus a
    // digit still fits in int64_t. It is far beyond the range of a double, so the sign of the sum
    // stays right for text of any practical length.
    for (char c : e) exponent = std::min<int64_t>(exponent * 10 + (c - '0'), int64_t{1} << 40);
    if (negative) exponent = -exponent;
  }
  return power + exponent > 0;
}

// A real: digits with an optional fraction and exponent, or "inf",
// "infinity" and "nan" in any case, with an optional sign. A number beyond
// the range of a double is the infinity or the zero it tends to, as
// standard readers take it.
std::optional<double> parseReal(std::string_view s) {
  s = trimmed(s);
  const bool negative = !s.empty() && s.front() == '-';
  std::string_view unsignedPart = s;
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) unsignedPart.remove_prefix(1);
  if (equalsIgnoringCase(unsignedPart, "inf") || equalsIgnoringCase(unsignedPart, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equalsIgnoringCase(unsignedPart, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars takes a leading minus itself, so without this test "+-5" or "--5" would pass as a
  // number once the first sign is gone.
  if (unsignedPart.empty() || unsignedPart.front() == '-' || unsignedPart.front() == '+') return std::nullopt;
  double d = 0;
  const auto res = std::from_chars(unsignedPart.data(), unsignedPart.data() + unsignedPart.size(), d);
  // This comes before the range test because from_chars also reports a range error for a number
  // with something after it: "1e999x" must be refused, not read as infinity.
  if (res.ptr != unsignedPart.data() + unsignedPart.size()) return std::nullopt;
  // On a range error from_chars leaves `d` unchanged and does not say which end was passed, so the
  // direction is worked out from the digits.
  if (res.ec == std::errc::result_out_of_range) {
    d = beyondAbove(unsignedPart) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (res.ec != std::errc()) {
    return std::nullopt;
  }
  // The sign goes on last and so reaches the substituted results too: "-1e999" becomes negative
  // infinity and "-1e-999" negative zero.
  return negative ? -d : d;
}

// Gathers six bits per character in `bits` and empties it after each group of four, which makes
// three bytes. White space may stand anywhere, and empty text gives empty data rather than a
// failure.
std::optional<PrefValue::Data> parseBase64(std::string_view s) {
  PrefValue::Data out;
  out.reserve(s.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  bool padded = false;
  for (char c : s) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (isSpace(c)) continue;
    if (c == '=') {
      padded = true;
      continue;
    }
    // After the first "=" nothing but white space and more "=" may follow. Any other character
    // outside the alphabet also ends the parse.
    if (v < 0 || padded) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // One leftover character carries six bits, too few for a byte.
  if (count == 1) return std::nullopt;
  // Two leftover characters hold 12 bits, of which the top eight are the byte. For "TQ==", 19 and
  // 16 give 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the letter "M".
  if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
  // Three leftover characters hold 18 bits: two bytes, with the lowest two bits dropped.
  if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return out;
}

// Where in the text a problem lies, for messages: its line, counting a line
// feed, a carriage return and the pair of them as one line end each.
size_t lineAt(std::string_view text, size_t at) {
  size_t line = 1;
  for (size_t i = 0; i < at && i < text.size(); ++i) {
    // In a CR LF pair the carriage return is passed over and the line feed counts, so the pair
    // adds one.
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) ++line;
  }
  return line;
}

// The encodings of an XML property list that this reader reads: those that
// standard readers read without a table of their own.
enum class Encoding { Utf8, Utf16BE, Utf16LE, Latin1, Ascii };

const char* nameOf(Encoding e) {
  switch (e) {
    case Encoding::Utf8:
      return "UTF-8";
    case Encoding::Utf16BE:
    case Encoding::Utf16LE:
      return "UTF-16";
    case Encoding::Latin1:
      return "ISO-8859-1";
    case Encoding::Ascii:
      return "US-ASCII";
  }
  return "";
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The encoding that a declaration's name stands for, under the names and
// aliases that standard readers take.
std::optional<Encoding> encodingNamed(std::string_view name) {
  const std::string n = lowered(name);
  if (n == "utf-8" || n == "utf8") return Encoding::Utf8;
  // Plain "utf-16" names no byte order, and the value returned here does not settle one.
  // readXmlText uses it just to compare families and to name the encoding; the order comes from
  // the byte-order mark.
  if (n == "utf-16" || n == "utf16") return Encoding::Utf16BE;
  if (n == "utf-16be") return Encoding::Utf16BE;
  if (n == "utf-16le") return Encoding::Utf16LE;
  for (const char* alias : {"iso-8859-1", "iso8859-1", "iso_8859-1", "iso_8859_1", "latin-1", "latin1", "l1"}) {
    if (n == alias) return Encoding::Latin1;
  }
  if (n == "us-ascii" || n == "ascii") return Encoding::Ascii;
  return std::nullopt;
}

bool isUtf16(Encoding e) { return e == Encoding::Utf16BE || e == Encoding::Utf16LE; }

// Whether `cp` may begin an XML name, and whether it may stand in one.
constexpr bool isNameStart(char32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '_' || cp == ':' || (cp >= 0xC0 && cp <= 0xD6) ||
         (cp >= 0xD8 && cp <= 0xF6) || (cp >= 0xF8 && cp <= 0x2FF) || (cp >= 0x370 && cp <= 0x37D) ||
         (cp >= 0x37F && cp <= 0x1FFF) || cp == 0x200C || cp == 0x200D || (cp >= 0x2070 && cp <= 0x218F) ||
         (cp >= 0x2C00 && cp <= 0x2FEF) || (cp >= 0x3001 && cp <= 0xD7FF) || (cp >= 0xF900 && cp <= 0xFDCF) ||
         (cp >= 0xFDF0 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0xEFFFF);
}

constexpr bool isNameChar(char32_t cp) {
  return isNameStart(cp) || (cp >= '0' && cp <= '9') || cp == '-' || cp == '.' || cp == 0xB7 ||
         (cp >= 0x300 && cp <= 0x36F) || cp == 0x203F || cp == 0x2040;
}

// The XML declaration that may open a document.
struct Declaration {
  // Where it ends; 0 when the document has none.
  size_t end = 0;
  std::optional<std::string_view> encoding;
  // What is wrong with it, and where, when it is malformed.
  std::string error;
  size_t errorAt = 0;
};

// Reads the XML declaration at the start of `text`, in an encoding where
// ASCII is itself: <?xml version="1.x" encoding="NAME" standalone="yes"?>,
// the encoding and standalone optional but in this order, each after white
// space, with its value in single or double quotes. A processing
// instruction whose name only begins with "xml" is no declaration.
Declaration readDeclaration(std::string_view text) {
  Declaration d;
  if (text.substr(0, 5) != "<?xml" ||
      (text.size() > 5 && (static_cast<unsigned char>(text[5]) >= 0x80 || isNameChar(text[5])))) {
    return d;
  }
  size_t at = 5;
  // The text is not decoded yet: a message quotes it up to its first byte
  // beyond ASCII.
  const auto malformed = [&] {
    const std::string_view rest = text.substr(at);
    const auto ascii = std::find_if(rest.begin(), rest.end(), [](char c) { return (c & 0x80) != 0; });
    d.error = at < text.size()
                  ? "the XML declaration is malformed at " + quotedExcerpt(rest.substr(0, ascii - rest.begin()))
                  : "the XML declaration is not closed";
    d.errorAt = at;
    return d;
  };
  const auto skipSpace = [&] {
    const size_t from = at;
    while (at < text.size() && isSpace(text[at])) ++at;
    return at != from;
  };
  constexpr std::string_view kNames[] = {"version", "encoding", "standalone"};
  size_t next = 0;
  while (true) {
    const bool spaced = skipSpace();
    if (text.substr(at, 2) == "?>" && next > 0) {
      d.end = at + 2;
      return d;
    }
    size_t which = next;
    while (which < std::size(kNames) && text.substr(at, kNames[which].size()) != kNames[which]) ++which;
    if (!spaced || which == std::size(kNames) || (next == 0 && which != 0)) return malformed();
    at += kNames[which].size();
    skipSpace();
    if (text.substr(at, 1) != "=") return malformed();
    ++at;
    skipSpace();
    if (at == text.size() || (text[at] != '"' && text[at] != '\'')) return malformed();
    const size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) {
      at = text.size();
      return malformed();
    }
    ++at;
    const std::string_view value = text.substr(at, close - at);
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool valid = false;
    if (which == 0) {
      valid = value.size() > 2 && value.substr(0, 2) == "1." && std::all_of(value.begin() + 2, value.end(), isDigit);
    } else if (which == 1) {
      valid = !value.empty() && isLetter(value[0]) && std::all_of(value.begin(), value.end(), [&](char c) {
        return isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '-';
      });
      d.encoding = value;
    } else {
      valid = value == "yes" || value == "no";
    }
    if (!valid) return malformed();
    at = close + 1;
    next = which + 1;
  }
}

// The text of an XML property list as UTF-8, in the encoding that its
// byte-order mark or declaration names; or why it cannot be read. `text`
// may lie in `converted`, so an XmlText is filled where it stays and never
// copied or moved.
struct XmlText {
  // A short string keeps its characters inside the string object itself, so copying or moving this
  // struct would leave `text` pointing into the old one.
  XmlText() = default;
  XmlText(const XmlText&) = delete;
  XmlText& operator=(const XmlText&) = delete;

  std::string_view text;
  // The text when it had to be converted.
  std::string converted;
  // Where the XML declaration ends in `text`; 0 when there is none.
  size_t declarationEnd = 0;
  // Empty on success. Callers test it before they use `text`.
  std::string error;
};

// Takes the bytes after the byte-order mark. Little-endian input is swapped into big-endian order
// first, so that one conversion serves both.
void convertUtf16(std::string_view bytes, Encoding e, XmlText& out) {
  if (bytes.size() % 2 != 0) {
    out.error = "XML property list in UTF-16 has an odd number of bytes";
    return;
  }
  const size_t units = bytes.size() / 2;
  // Declared out here because `be` may point into it until the conversion below is done.
  std::string swapped;
  const uint8_t* be = reinterpret_cast<const uint8_t*>(bytes.data());
  if (e == Encoding::Utf16LE) {
    swapped.resize(bytes.size());
    for (size_t i = 0; i < units; ++i) {
      swapped[2 * i] = bytes[2 * i + 1];
      swapped[2 * i + 1] = bytes[2 * i];
    }
    be = reinterpret_cast<const uint8_t*>(swapped.data());
  }
  out.converted.reserve(bytes.size());
  if (!utf8::appendUtf8FromUtf16BE(out.converted, be, units)) {
    out.error = "XML property list, line " + std::to_string(lineAt(out.converted, out.converted.size())) +
                ": the UTF-16 text holds an unpaired surrogate";
    return;
  }
  // Set once `converted` has stopped growing, since growth can move its characters.
  out.text = out.converted;
}

void readXmlText(std::string_view bytes, XmlText& out) {
  std::optional<Encoding> marked;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    marked = Encoding::Utf8;
    bytes.remove_prefix(3);
  } else if (bytes.substr(0, 2) == "\xFE\xFF" || bytes.substr(0, 2) == "\xFF\xFE") {
    marked = bytes[0] == '\xFE' ? Encoding::Utf16BE : Encoding::Utf16LE;
    convertUtf16(bytes.substr(2), *marked, out);
    if (!out.error.empty()) return;
    bytes = out.text;
  }
  Encoding encoding = marked.value_or(Encoding::Utf8);
  const Declaration declaration = readDeclaration(bytes);
  if (!declaration.error.empty()) {
    out.error =
        "XML property list, line " + std::to_string(lineAt(bytes, declaration.errorAt)) + ": " + declaration.error;
    return;
  }
  // The declaration is ASCII, so it ends at the same place once the text
  // is converted.
  out.declarationEnd = declaration.end;
  if (const std::optional<std::string_view> name = declaration.encoding) {
    const std::optional<Encoding> declared = encodingNamed(*name);
    if (!declared) {
      out.error = "XML property list, line 1: the encoding " + quotedExcerpt(*name) +
                  " is not one this reader reads (UTF-8, UTF-16, ISO-8859-1 or US-ASCII)";
      return;
    }
    // A byte-order mark decides; a declaration that names another encoding
    // contradicts it.
    if (marked ? isUtf16(*marked) != isUtf16(*declared) || (*marked == Encoding::Utf8 && *declared != Encoding::Utf8)
               : isUtf16(*declared)) {
      out.error = std::string("XML property list, line 1: the declaration names ") + nameOf(*declared) +
                  (marked ? std::string(", but the byte-order mark says ") + nameOf(*marked)
                          : std::string(", but the file has no byte-order mark"));
      return;
    }
    if (!marked) encoding = *declared;
  }
  const auto unreadable = [&](size_t at, const std::string& what) {
    out.error = "XML property list, line " + std::to_string(lineAt(bytes, at)) + ": " + what;
  };
  switch (encoding) {
    case Encoding::Utf8: {
      const size_t valid = utf8::validUtf8Length(bytes);
      if (valid != bytes.size()) return unreadable(valid, "the text is not valid UTF-8");
      out.text = bytes;
      break;
    }
    case Encoding::Ascii: {
      const auto above = std::find_if(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
      if (above != bytes.end()) {
        return unreadable(
            static_cast<size_t>(above - bytes.begin()),
            "the byte " + hexByte(static_cast<uint8_t>(*above)) + " is not ASCII, the encoding the declaration names");
      }
      out.text = bytes;
      break;
    }
    case Encoding::Latin1:
      out.converted.reserve(bytes.size());
      for (char c : bytes) utf8::appendUtf8(out.converted, static_cast<uint8_t>(c));
      out.text = out.converted;
      break;
    case Encoding::Utf16BE:
    case Encoding::Utf16LE:
      break;
  }
}

// `name` views the document, so copies are cheap. At most one of `closing` and `empty` is set,
// because "</name/>" is refused as malformed.
struct Tag {
  std::string_view name;
  bool closing = false;
  bool empty = false;
};

// A container being filled, on the explicit stack.
struct Frame {
  explicit Frame(bool isDict) : isDict(isDict) {}

  bool isDict;
  PrefValue::Array array;
  // A dictionary's entries in the document's order, made into the
  // dictionary at its end tag; the last one's value is read after its key.
  std::vector<PrefDict::Entry> entries;
  // True from the reading of a key until its value is stored. It stays false in an array, where a
  // key is refused.
  bool haveKey = false;

  const std::string& key() const { return entries.back().key; }
};

// Reads a property list from an XML document, which must be well-formed:
// what XML forbids in its markup (a malformed tag, attribute, comment,
// processing instruction, reference or document type declaration, an XML
// declaration anywhere but at the very start) is refused where it lies,
// never read around. Characters that XML forbids in text (control
// characters other than tab, line feed and carriage return; U+FFFE and
// U+FFFF) are read all the same, written out or as references.
class XmlReader {
 public:
  // Reads the document in `s`, whose XML declaration, if any, ends at
  // `start`.
  XmlReader(std::string_view s, size_t start) : s_(s), p_(start) {}

  PlistReadResult read() {
    PlistReadResult result;
    result.format = PlistFormat::Xml;
    result.value = readDocument();
    // The offset becomes a line number here, once, so successful reads do no line counting.
    if (!result.value) result.error = "XML property list, line " + std::to_string(lineAt(s_, errorAt_)) + ": " + error_;
    return result;
  }

 private:
  // Records the first problem met, at `at` in the text (by default where
  // the reader is). The paths that fail are kept out of the way of those
  // that read.
  [[gnu::cold]] std::nullopt_t fail(const std::string& message, size_t at) {
    // Only the first problem is kept, because it lies nearest the cause. Returning nullopt lets
    // callers write `return fail(...)`, and functions that return bool add `, false` to the
    // expression.
    if (error_.empty()) {
      error_ = message;
      errorAt_ = at;
    }
    return std::nullopt;
  }
  std::nullopt_t fail(const std::string& message) { return fail(message, p_); }
  [[gnu::cold]] std::nullopt_t endsEarly() {
    return fail("the file ends before the property list is complete", s_.size());
  }
  // Fails at the text from `start`, which the reader has read up to, to
  // the next tag.
  [[gnu::cold]] std::nullopt_t strayText(size_t start) {
    const size_t end = std::min(s_.find('<', p_), s_.size());
    return fail(
        "the text " + quotedExcerpt(s_.substr(start, end - start)) + " stands outside the elements that hold text",
        start);
  }

  bool at(std::string_view t) const { return s_.substr(p_, t.size()) == t; }
  // The character `ahead` places past the reader; NUL past the end.
  char peek(size_t ahead = 0) const { return p_ + ahead < s_.size() ? s_[p_ + ahead] : '\0'; }

  // Moves past white space; whether there was any.
  bool skipSpace() {
    const size_t start = p_;
    while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
    return p_ != start;
  }

  // Moves past the next `t`; false when the input ends first.
  bool skipPast(std::string_view t) {
    const size_t found = s_.find(t, p_);
    if (found == std::string_view::npos) return false;
    p_ = found + t.size();
    return true;
  }

  // Reads the XML name at the reader, which is empty when none begins
  // there. The text is valid UTF-8 by now.
  std::string_view readName() {
    // For each byte: whether it may begin a name (1) and stand in one (2),
    // or begins a character beyond ASCII, which decides that itself (4).
    static constexpr std::array<uint8_t, 256> kKinds = [] {
      std::array<uint8_t, 256> kinds{};
      for (char32_t c = 0; c < 256; ++c) kinds[c] = c >= 0x80 ? 4 : (isNameStart(c) ? 1 : 0) | (isNameChar(c) ? 2 : 0);
      return kinds;
    }();
    const auto kind = [&](size_t i) { return kKinds[static_cast<unsigned char>(s_[i])]; };
    const size_t start = p_, size = s_.size();
    size_t end = start;
    while (end < size) {
      if (kind(end) & (end == start ? 1 : 2)) {
        ++end;
        while (end < size && (kind(end) & 2)) ++end;
        continue;
      }
      if (!(kind(end) & 4)) break;
      const std::optional<utf8::Decoded> decoded = utf8::decodeAt(s_, end);
      if (!decoded || !(end == start ? isNameStart(decoded->codePoint) : isNameChar(decoded->codePoint))) break;
      end += decoded->length;
    }
    p_ = end;
    return s_.substr(start, end - start);
  }

  // Skips the comment at "<!--", in which "--" may stand only as the start
  // of the "-->" that closes it.
  bool skipComment() {
    const size_t start = p_;
    const size_t dashes = s_.find("--", p_ + 4);
    if (dashes == std::string_view::npos) return fail("a comment is not closed", start), false;
    if (s_.substr(dashes + 2, 1) != ">") {
      return fail(
                 "a comment holds \"--\", which may stand in a comment only as the start of the \"-->\" that closes it",
                 dashes),
             false;
    }
    p_ = dashes + 3;
    return true;
  }

  // Skips the processing instruction at "<?": a name, which is not "xml"
  // in any case, then "?>", or white space and any text up to "?>".
  bool skipProcessingInstruction() {
    const size_t start = p_;
    p_ += 2;
    const std::string_view target = readName();
    if (target.empty()) return fail("a processing instruction has no name", start), false;
    if (target == "xml") {
      return fail(
                 "the XML declaration stands after the start of the file, where nothing may come before it, not even "
                 "white space",
                 start),
             false;
    }
    if (equalsIgnoringCase(target, "xml")) {
      return fail("a processing instruction is named " + quotedExcerpt(target) + ", a name that XML keeps for itself",
                  start),
             false;
    }
    if (!at("?>") && !skipSpace()) {
      return fail("the processing instruction " + quotedExcerpt(target) + " is malformed", start), false;
    }
    if (!skipPast("?>")) return fail("a processing instruction is not closed", start), false;
    return true;
  }

  // Skips a literal of the document type declaration: a system literal,
  // or a public identifier when `publicId`.
  bool skipLiteral(bool publicId) {
    static constexpr std::string_view kPublicIdMarks = " \r\n-'()+,./:=?;!*#@$_%";
    if (p_ == s_.size() || (s_[p_] != '"' && s_[p_] != '\'')) return false;
    const size_t close = s_.find(s_[p_], p_ + 1);
    if (close == std::string_view::npos) {
      p_ = s_.size();
      return false;
    }
    for (size_t i = p_ + 1; publicId && i < close; ++i) {
      const char c = s_[i];
      const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alphanumeric && kPublicIdMarks.find(c) == std::string_view::npos) {
        p_ = i;
        return false;
      }
    }
    p_ = close + 1;
    return true;
  }

  // Fails at the reader in the document type declaration at `start`.
  [[gnu::cold]] bool doctypeMalformed(size_t start) {
    if (p_ >= s_.size()) return fail("the document type declaration is not closed", start), false;
    return fail("the document type declaration is malformed at " + quotedExcerpt(s_.substr(p_))), false;
  }

  // Skips the internal subset of a document type declaration, after its
  // "[": declarations, comments, processing instructions and parameter
  // entity references, up to and including the "]". What the declarations
  // say is not used: a property list refers to no entity but XML's own.
  bool skipInternalSubset(size_t start) {
    const auto malformed = [&] { return doctypeMalformed(start); };
    static constexpr std::string_view kDeclarations[] = {"<!ELEMENT", "<!ATTLIST", "<!ENTITY", "<!NOTATION"};
    while (true) {
      skipSpace();
      if (at("]")) {
        ++p_;
        return true;
      }
      if (at("<!--")) {
        if (!skipComment()) return false;
      } else if (at("<?")) {
        if (!skipProcessingInstruction()) return false;
      } else if (at("%")) {
        ++p_;
        if (readName().empty() || !at(";")) return malformed();
        ++p_;
      } else {
        const auto declaration =
            std::find_if(std::begin(kDeclarations), std::end(kDeclarations), [&](std::string_view d) { return at(d); });
        if (declaration == std::end(kDeclarations)) return malformed();
        p_ += declaration->size();
        if (!skipSpace()) return malformed();
        while (p_ < s_.size() && s_[p_] != '>') {
          if (s_[p_] == '"' || s_[p_] == '\'') {
            const size_t close = s_.find(s_[p_], p_ + 1);
            p_ = close == std::string_view::npos ? s_.size() : close;
          }
          ++p_;
        }
        if (p_ >= s_.size()) return malformed();
        ++p_;
      }
    }
  }

  // Skips the document type declaration at "<!DOCTYPE": a name, an
  // external identifier if any, then an internal subset if any.
  bool skipDoctype() {
    const size_t start = p_;
    const auto malformed = [&] { return doctypeMalformed(start); };
    p_ += 9;
    if (!skipSpace() || readName().empty()) return malformed();
    if (skipSpace() && (at("SYSTEM") || at("PUBLIC"))) {
      const bool isPublic = at("PUBLIC");
      p_ += 6;
      if (isPublic && (!skipSpace() || !skipLiteral(true))) return malformed();
      if (!skipSpace() || !skipLiteral(false)) return malformed();
      skipSpace();
    }
    if (at("[")) {
      ++p_;
      if (!skipInternalSubset(start)) return false;
      skipSpace();
    }
    if (!at(">")) return malformed();
    ++p_;
    return true;
  }

  // Reads a start, end or empty-element tag at '<'. The attributes of a
  // start tag are checked, each a name, "=" and a value in quotes after
  // white space, and skipped: no property-list element has one that
  // changes its value.
  bool readTag(Tag& tag) {
    const size_t start = p_;
    ++p_;
    tag = Tag{};
    if (peek() == '/') {
      tag.closing = true;
      ++p_;
    }
    tag.name = readName();
    if (tag.name.empty()) return fail("a tag is malformed", start), false;
    if (tag.closing) {
      skipSpace();
      if (peek() == '>') {
        ++p_;
        return true;
      }
      if (p_ == s_.size()) return endsEarly(), false;
      return fail("the end tag </" + std::string(tag.name) + "> is malformed", start), false;
    }
    attributes_.clear();
    while (true) {
      const bool spaced = skipSpace();
      if (p_ == s_.size()) return endsEarly(), false;
      if (peek() == '>' || (peek() == '/' && peek(1) == '>')) {
        tag.empty = peek() == '/';
        p_ += tag.empty ? 2 : 1;
        break;
      }
      if (!spaced) return fail("the tag <" + std::string(tag.name) + "> is malformed", start), false;
      const size_t nameAt = p_;
      const std::string_view name = readName();
      if (name.empty()) return fail("an attribute of <" + std::string(tag.name) + "> has no name"), false;
      const auto attributeFault = [&](const char* before, const char* after) {
        return fail(before + quotedExcerpt(name) + " of <" + std::string(tag.name) + "> " + after), false;
      };
      skipSpace();
      if (!at("=")) return attributeFault("the attribute ", "has no value");
      ++p_;
      skipSpace();
      if (!at("\"") && !at("'")) return attributeFault("the value of the attribute ", "is not in quotes");
      const char quote = s_[p_++];
      while (p_ < s_.size() && s_[p_] != quote) {
        if (s_[p_] == '<') return attributeFault("the value of the attribute ", "holds \"<\"");
        if (s_[p_] != '&') {
          ++p_;
          continue;
        }
        scratch_.clear();
        if (!readReference(scratch_)) return false;
      }
      if (p_ == s_.size()) return endsEarly(), false;
      ++p_;
      attributes_.emplace_back(name, nameAt);
    }
    if (attributes_.size() > 1) {
      std::sort(attributes_.begin(), attributes_.end());
      const auto twice = std::adjacent_find(attributes_.begin(), attributes_.end(),
                                            [](const auto& a, const auto& b) { return a.first == b.first; });
      if (twice != attributes_.end()) {
        return fail("the attribute " + quotedExcerpt(twice->first) + " of <" + std::string(tag.name) +
                        "> is given twice",
                    std::next(twice)->second),
               false;
      }
    }
    return true;
  }

  // Reads the entity or character reference at '&' into `out`.
  bool readReference(std::string& out) {
    const size_t start = p_;
    ++p_;
    if (!at("#")) {
      const std::string_view name = readName();
      if (name.empty() || !at(";")) {
        return fail("an \"&\" begins no reference; write \"&amp;\" for the character itself", start), false;
      }
      ++p_;
      if (name == "lt") out += '<';
      else if (name == "gt") out += '>';
      else if (name == "amp") out += '&';
      else if (name == "quot") out += '"';
      else if (name == "apos") out += '\'';
      else return fail("the entity " + quotedExcerpt(s_.substr(start, p_ - start)) + " is not defined", start), false;
      return true;
    }
    ++p_;
    const bool hex = at("x");
    if (hex) ++p_;
    const size_t digits = p_;
    uint32_t cp = 0;
    for (; p_ < s_.size(); ++p_) {
      const char c = s_[p_];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      // Past the last character the value only needs to stay beyond it.
      cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + static_cast<uint32_t>(digit), 0x110000);
    }
    const bool wellFormed = p_ != digits && at(";");
    if (wellFormed) ++p_;
    const std::string_view reference = s_.substr(start, p_ - start + (wellFormed ? 0 : 1));
    if (!wellFormed) {
      return fail("the character reference " + quotedExcerpt(reference) + " is malformed", start), false;
    }
    // References to control characters, which XML forbids, are read all
    // the same: earlier versions of this system wrote them.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return fail("the character reference " + quotedExcerpt(reference) + " names no character", start), false;
    }
    utf8::appendUtf8(out, cp);
    return true;
  }

  // Reads the text of the CDATA section at "<![CDATA[" into `out`, its
  // line ends normalised to "\n".
  bool readCdata(std::string& out) {
    const size_t end = s_.find("]]>", p_ + 9);
    if (end == std::string_view::npos) return fail("a CDATA section is not closed"), false;
    for (size_t i = p_ + 9; i < end; ++i) {
      if (s_[i] != '\r') out += s_[i];
      else if (i + 1 == end || s_[i + 1] != '\n') out += '\n';
    }
    p_ = end + 3;
    return true;
  }

  // Reads the character data of element `name` up to and including its end
  // tag, past comments and processing instructions. Line ends are
  // normalised to "\n" as XML requires.
  bool readText(std::string_view name, std::string& out) {
    const size_t start = p_;
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '&') {
        if (!readReference(out)) return false;
      } else if (c == '\r') {
        out += '\n';
        ++p_;
        if (at("\n")) ++p_;
      } else if (c != '<') {
        size_t end = p_ + 1;
        while (end < s_.size() && s_[end] != '<' && s_[end] != '&' && s_[end] != '\r') ++end;
        const std::string_view run = s_.substr(p_, end - p_);
        if (const size_t close = run.find("]]>"); close != std::string_view::npos) {
          return fail("the text holds \"]]>\", which may stand only at the end of a CDATA section; write \"]]&gt;\"",
                      p_ + close),
                 false;
        }
        out += run;
        p_ = end;
      } else if (peek(1) == '!' && at("<![CDATA[")) {
        if (!readCdata(out)) return false;
      } else if (peek(1) == '!' && at("<!--")) {
        if (!skipComment()) return false;
      } else if (peek(1) == '?') {
        if (!skipProcessingInstruction()) return false;
      } else {
        const size_t tagStart = p_;
        Tag tag;
        if (!readTag(tag)) return false;
        if (tag.closing && tag.name == name) return true;
        if (tag.closing) {
          return fail("the <" + std::string(name) + "> element is not closed before </" + std::string(tag.name) + ">",
                      tagStart),
                 false;
        }
        return fail("the <" + std::string(name) + "> element holds the tag <" + std::string(tag.name) +
                        ">, where only text may stand",
                    tagStart),
               false;
      }
    }
    return fail("the <" + std::string(name) + "> element is not closed", start), false;
  }

  static bool isScalar(std::string_view name) {
    for (std::string_view scalar : {"string", "true", "false", "integer", "real", "date", "data"}) {
      if (name == scalar) return true;
    }
    return false;
  }

  std::optional<PrefValue> readScalar(const Tag& tag) {
    if (!isScalar(tag.name)) {
      return fail("the element <" + std::string(tag.name) + "> is no property-list element", tagStart_);
    }
    const size_t start = p_;
    std::string text;
    if (!tag.empty && !readText(tag.name, text)) return std::nullopt;
    const auto malformed = [&](const char* what) {
      return fail("the <" + std::string(tag.name) + "> " + quotedExcerpt(trimmed(text)) + " " + what, start);
    };
    if (tag.name == "string") return PrefValue(std::move(text));
    if (tag.name == "true" || tag.name == "false") {
      if (!trimmed(text).empty()) return fail("the <" + std::string(tag.name) + "> element holds text", start);
      return PrefValue::boolean(tag.name == "true");
    }
    if (tag.name == "integer") {
      std::optional<PrefValue> v = parseInteger(text);
      if (!v) return malformed("is no integer within the 64-bit ranges");
      return v;
    }
    if (tag.name == "real") {
      const std::optional<double> d = parseReal(text);
      if (!d) return malformed("is no number");
      return PrefValue::real(*d);
    }
    if (tag.name == "date") {
      const IsoDateRead date = parseIsoDate(trimmed(text), IsoForm::WholeSecondsUtc);
      if (date.status == IsoDateRead::Status::OutOfRange) return malformed("lies outside the years 1 to 9999");
      if (date.status != IsoDateRead::Status::Date) return malformed("is no date of the form YYYY-MM-DDTHH:MM:SSZ");
      return PrefValue::date(date.secondsSince2001);
    }
    std::optional<PrefValue::Data> data = parseBase64(text);
    if (!data) return malformed("is not base64");
    return PrefValue::data(std::move(*data));
  }

  // Skips what may stand between two tags: white space, comments and
  // processing instructions, and inside the property list's elements
  // (`inside`) also character data that is all white space, whether
  // written out, as references or in CDATA sections.
  bool skipBetweenTags(bool inside) {
    while (true) {
      skipSpace();
      const size_t start = p_;
      const char c = peek();
      const bool declaration = c == '<' && peek(1) == '!';
      if (declaration && at("<!--")) {
        if (!skipComment()) return false;
      } else if (c == '<' && peek(1) == '?') {
        if (!skipProcessingInstruction()) return false;
      } else if (inside && (c == '&' || (declaration && at("<![CDATA[")))) {
        scratch_.clear();
        if (!(c == '&' ? readReference(scratch_) : readCdata(scratch_))) return false;
        if (!std::all_of(scratch_.begin(), scratch_.end(), isSpace)) return strayText(start), false;
      } else {
        return true;
      }
    }
  }

  // Reads the next tag, past what may stand between tags (see
  // skipBetweenTags); anything else there is stray text.
  bool readNextTag(Tag& tag, bool inside) {
    if (!skipBetweenTags(inside)) return false;
    if (p_ == s_.size()) return endsEarly(), false;
    if (s_[p_] != '<') return strayText(p_), false;
    tagStart_ = p_;
    return readTag(tag);
  }

  OptionalValue readDocument() {
    if (!skipBetweenTags(false)) return std::nullopt;
    if (at("<!DOCTYPE")) {
      if (!skipDoctype()) return std::nullopt;
    }
    Tag tag;
    if (!readNextTag(tag, false)) return std::nullopt;
    const bool wrapped = tag.name == "plist" && !tag.closing;
    if (wrapped) {
      if (tag.empty) return fail("the property list holds no value", tagStart_);
      if (!readNextTag(tag, true)) return std::nullopt;
      if (tag.closing && tag.name == "plist") return fail("the property list holds no value", tagStart_);
    }
    OptionalValue root = readValue(tag);
    if (!root) return std::nullopt;
    if (wrapped) {
      if (!readNextTag(tag, true)) return std::nullopt;
      if (!tag.closing) return fail("the property list holds more than one value", tagStart_);
      if (tag.name != "plist") {
        return fail("the end tag </" + std::string(tag.name) + "> stands where </plist> must", tagStart_);
      }
    }
    if (!skipBetweenTags(false)) return std::nullopt;
    if (p_ != s_.size()) return fail("there is more after the end of the property list");
    return root;
  }

  // Reads the value that starts with `tag`, with every value nested in it.
  OptionalValue readValue(Tag tag) {
    std::vector<Frame> stack;
    while (true) {
      OptionalValue done;
      if (tag.closing) {
        if (stack.empty()) return fail("the end tag </" + std::string(tag.name) + "> closes no element", tagStart_);
        const char* open = stack.back().isDict ? "dict" : "array";
        if (tag.name != open) {
          return fail("the end tag </" + std::string(tag.name) + "> stands where </" + open + "> must", tagStart_);
        }
        Frame& frame = stack.back();
        if (frame.haveKey) {
          return fail("the dictionary key " + quotedExcerpt(frame.key()) + " has no value", tagStart_);
        }
        if (frame.isDict) {
          done.emplace(PrefDict::fromEntries(std::move(frame.entries)));
        } else {
          done.emplace(std::move(frame.array));
        }
        stack.pop_back();
      } else if (tag.name == "key") {
        if (stack.empty() || !stack.back().isDict) return fail("a <key> stands outside a dictionary", tagStart_);
        Frame& frame = stack.back();
        if (frame.haveKey) return fail("the dictionary key " + quotedExcerpt(frame.key()) + " has no value", tagStart_);
        std::string& key = frame.entries.emplace_back().key;
        if (!tag.empty && !readText("key", key)) return std::nullopt;
        frame.haveKey = true;
      } else if (!stack.empty() && stack.back().isDict && !stack.back().haveKey) {
        return fail("a dictionary holds a <" + std::string(tag.name) + "> without a <key> before it", tagStart_);
      } else if (tag.name == "array" || tag.name == "dict") {
        // Both forms of an empty container are a level of nesting.
        const bool isDict = tag.name == "dict";
        if (stack.size() == kMaxPlistDepth) {
          return fail("values are nested deeper than " + std::to_string(kMaxPlistDepth) + " levels", tagStart_);
        }
        if (tag.empty) {
          if (isDict) {
            done.emplace(PrefDict());
          } else {
            done.emplace(PrefValue::Array());
          }
        } else {
          stack.emplace_back(isDict);
        }
      } else {
        done = readScalar(tag);
        if (!done) return std::nullopt;
      }
      if (done) {
        if (stack.empty()) return done;
        Frame& parent = stack.back();
        if (parent.isDict) {
          parent.entries.back().value = std::move(*done);
          parent.haveKey = false;
        } else {
          parent.array.push_back(std::move(*done));
        }
      }
      if (!readNextTag(tag, true)) return std::nullopt;
    }
  }

  std::string_view s_;
  size_t p_ = 0;
  // Where the tag last read starts.
  size_t tagStart_ = 0;
  // The names of the attributes of the tag being read, with where each
  // starts, to find one given twice.
  std::vector<std::pair<std::string_view, size_t>> attributes_;
  // What references and CDATA sections that are only checked hold.
  std::string scratch_;
  // An empty message means that nothing has failed yet, which is what fail() tests.
  std::string error_;
  size_t errorAt_ = 0;
};

}  // namespace

PlistReadResult readXmlPlist(std::string_view bytes) {
  XmlText text;
  readXmlText(bytes, text);
  if (!text.error.empty()) return PlistReadResult{std::nullopt, PlistFormat::Xml, text.error};
  return XmlReader(text.text, text.declarationEnd).read();
}

}  // namespace kb::plist
