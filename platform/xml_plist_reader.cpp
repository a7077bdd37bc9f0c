/*
 * Parses an XML property list in one forward pass over a borrowed text view, without building an
 * element tree. readDocument drops a byte order mark, checks the text as UTF-8, steps over the
 * prolog and an optional plist wrapper, and hands the first value tag to readValue. That loop
 * keeps open containers on a stack, sends other elements through readScalar to the parse
 * functions, and attaches finished values to their parent. The methods share the position p_,
 * which only moves forward, and error_, which keeps the first failure. A failure ends the read, so
 * p_ need not be restored.
 */
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "platform/iso_date.h"
#include "platform/utf8.h"
#include "platform/xml_plist.h"

namespace kb::plist {
namespace {

// The four characters XML counts as white space; std::isspace would also accept form feeds and
// vertical tabs.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// `lower` must already be in lower case, because only `a` is folded: "INF" matches "inf", but a
// `lower` of "Inf" would match nothing.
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
  // More than two characters are needed, so a bare "0x" stays decimal and fails below at the "x".
  // The sign is already gone here, so "-0x10" gives -16.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  uint64_t magnitude = 0;
  const auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // from_chars stops at the first character it cannot use, so the end pointer has to be compared
  // to reject "12abc". For an unsigned target it takes no sign, which rejects "+-5".
  if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) return std::nullopt;
  constexpr uint64_t kSignedLimit = uint64_t{1} << 63;
  if (negative) {
    // The magnitude of INT64_MIN is one above INT64_MAX, so the limit is compared unsigned.
    // Subtracting from 0 in unsigned arithmetic avoids signed overflow: 0 - 2^63 is 2^63 again,
    // which converts to INT64_MIN.
    if (magnitude > kSignedLimit) return std::nullopt;
    return PrefValue::integer(static_cast<int64_t>(0 - magnitude));
  }
  return PrefValue::unsignedInteger(magnitude);
}

std::optional<double> parseReal(std::string_view s) {
  s = trimmed(s);
  const bool negative = !s.empty() && s.front() == '-';
  std::string_view unsignedPart = s;
  // The sign is taken off by hand because from_chars accepts no leading plus.
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) unsignedPart.remove_prefix(1);
  if (equalsIgnoringCase(unsignedPart, "inf") || equalsIgnoringCase(unsignedPart, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equalsIgnoringCase(unsignedPart, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // from_chars would accept a minus here, so a second sign, as in "--5", has to be turned away
  // first.
  if (unsignedPart.empty() || unsignedPart.front() == '-' || unsignedPart.front() == '+') return std::nullopt;
  double d = 0;
  const auto res = std::from_chars(unsignedPart.data(), unsignedPart.data() + unsignedPart.size(), d);
  if (res.ec != std::errc() || res.ptr != unsignedPart.data() + unsignedPart.size()) return std::nullopt;
  return negative ? -d : d;
}

// Collects six bits per character and emits three bytes for four characters. White space may stand
// anywhere; after the first '=' only white space and more '=' may follow. Padding may be left out,
// since the tail is decoded from the count of leftover characters.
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
  // One leftover character carries 6 bits, too few for a byte. Two carry 12 bits, of which the low
  // 4 are dropped; three carry 18, of which the low 2 are dropped. "TWE=" leaves 79236 in `bits`:
  // shifted by 10 it gives 77, and shifted by 2 its low byte is 97, which together spell "Ma".
  if (count == 1) return std::nullopt;
  if (count == 2) out.push_back(static_cast<uint8_t>(bits >> 4));
  if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return out;
}

// `name` points into the document text, so a Tag is valid only as long as that text. readTag sets
// at most one of `closing` and `empty`.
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
  PrefDict dict;
  // Waits here, with haveKey true, until its value is complete; whole nested containers may open
  // and close in between.
  std::string key;
  bool haveKey = false;
};

// One reader serves one read(), because neither the position nor the error is reset.
class XmlReader {
 public:
  explicit XmlReader(std::string_view s) : s_(s) {}

  PlistReadResult read() {
    PlistReadResult result;
    result.format = PlistFormat::Xml;
    result.value = readDocument();
    // Some failures, such as an unclosed comment between two tags, record no message and get the
    // general one.
    if (!result.value) result.error = error_.empty() ? "XML property list is malformed" : error_;
    return result;
  }

 private:
  // The first message wins because the innermost failure reports first: a bad character reference
  // stays the error although readScalar then reports an unclosed element. Returning nullopt_t lets
  // functions with different optional results return this call directly.
  std::nullopt_t fail(const char* message) {
    if (error_.empty()) error_ = message;
    return std::nullopt;
  }

  // p_ may equal the size, where substr gives an empty view, but must not pass it, because substr
  // would then throw.
  bool at(std::string_view t) const { return s_.substr(p_, t.size()) == t; }

  // Moves past the next `t`; false when the input ends first.
  bool skipPast(std::string_view t) {
    const size_t found = s_.find(t, p_);
    if (found == std::string_view::npos) return false;
    p_ = found + t.size();
    return true;
  }

  // Skips white space, comments and processing instructions.
  bool skipMisc() {
    while (true) {
      while (p_ < s_.size() && isSpace(s_[p_])) ++p_;
      if (at("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (at("<?")) {
        if (!skipPast("?>")) return false;
      } else {
        // Reaching the end of the input counts as success too; callers notice it when they look
        // for a tag or compare p_ with the size.
        return true;
      }
    }
  }

  // Skips a document type declaration, with its internal subset if any.
  bool skipDoctype() {
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '>') return true;
      // A quoted identifier may contain '>', which must not end the declaration.
      if (c == '"' || c == '\'') {
        const size_t close = s_.find(c, p_);
        if (close == std::string_view::npos) return false;
        p_ = close + 1;
      } else if (c == '[') {
        // Declarations in the subset have '>' of their own, so the search for the closing one
        // resumes after the "]".
        if (!skipPast("]")) return false;
      }
    }
    return false;
  }

  static bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.';
  }

  // Reads a start, end or empty-element tag at '<'; attributes are skipped.
  bool readTag(Tag& tag) {
    if (!at("<")) return false;
    ++p_;
    tag = Tag{};
    if (at("/")) {
      tag.closing = true;
      ++p_;
    }
    const size_t start = p_;
    while (p_ < s_.size() && isNameChar(s_[p_])) ++p_;
    tag.name = s_.substr(start, p_ - start);
    // A '<' followed by something other than a name, as in "<!" or "<?", ends here.
    if (tag.name.empty()) return false;
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '>') {
        ++p_;
        return true;
      }
      if (c == '/' && !tag.closing && at("/>")) {
        p_ += 2;
        tag.empty = true;
        return true;
      }
      // A quoted attribute value is jumped over whole, since it may hold '>' or "/>". End tags
      // take no attributes, so a quote in one is an error.
      if (c == '"' || c == '\'') {
        if (tag.closing) return false;
        const size_t close = s_.find(c, p_ + 1);
        if (close == std::string_view::npos) return false;
        p_ = close + 1;
      } else if (isSpace(c) || (!tag.closing && (isNameChar(c) || c == '='))) {
        ++p_;
      } else {
        return false;
      }
    }
    return false;
  }

  bool readReference(std::string& out) {
    // The longest reference is "&#x10FFFF;"; looking no further keeps a
    // stray "&" from scanning the rest of the document.
    const size_t found = s_.substr(p_, 12).find(';');
    if (found == std::string_view::npos) return false;
    const size_t semicolon = p_ + found;
    const std::string_view name = s_.substr(p_ + 1, semicolon - p_ - 1);
    p_ = semicolon + 1;
    if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "amp") out += '&';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name.size() > 1 && name[0] == '#') {
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      if (digits.empty() || res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return false;
      // appendUtf8 requires a scalar value, so surrogates and numbers above U+10FFFF are refused
      // before the call.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
      utf8::appendUtf8(out, cp);
    } else {
      return false;
    }
    return true;
  }

  // Reads the character data of element `name` up to and including its end
  // tag. Line ends are normalised to "\n" as XML requires.
  bool readText(std::string_view name, std::string& out) {
    while (p_ < s_.size()) {
      const char c = s_[p_];
      if (c == '&') {
        // A carriage return written as "&#13;" is appended by readReference and so escapes the
        // line-end conversion below.
        if (!readReference(out)) return fail("XML property list has a bad character reference"), false;
      } else if (c == '\r') {
        out += '\n';
        ++p_;
        if (at("\n")) ++p_;
      } else if (c != '<') {
        size_t end = p_ + 1;
        while (end < s_.size() && s_[end] != '<' && s_[end] != '&' && s_[end] != '\r') ++end;
        out.append(s_.data() + p_, end - p_);
        p_ = end;
      } else if (at("<![CDATA[")) {
        const size_t end = s_.find("]]>", p_ + 9);
        if (end == std::string_view::npos) return false;
        for (size_t i = p_ + 9; i < end; ++i) {
          // In CR LF the CR is dropped and the LF is copied on the next turn; a CR that stands
          // alone or ends the section becomes LF.
          if (s_[i] != '\r') out += s_[i];
          else if (i + 1 == end || s_[i + 1] != '\n') out += '\n';
        }
        p_ = end + 3;
      } else if (at("<!--")) {
        if (!skipPast("-->")) return false;
      } else {
        // Only the end tag of `name` completes the text. A child element, or the end tag of
        // another element, makes it fail.
        Tag tag;
        return readTag(tag) && tag.closing && tag.name == name;
      }
    }
    return false;
  }

  std::optional<PrefValue> readScalar(const Tag& tag) {
    std::string text;
    // An empty element has no end tag to look for and goes on with empty text: "<string/>" is an
    // empty string, while "<integer/>" fails in parseInteger.
    if (!tag.empty && !readText(tag.name, text)) return fail("XML property list element is not closed");
    if (tag.name == "string") return PrefValue(std::move(text));
    if (tag.name == "true" || tag.name == "false") {
      if (!trimmed(text).empty()) return fail("XML property list boolean has content");
      return PrefValue::boolean(tag.name == "true");
    }
    if (tag.name == "integer") {
      std::optional<PrefValue> v = parseInteger(text);
      if (!v) return fail("XML property list integer is malformed or beyond the 64-bit ranges");
      return v;
    }
    if (tag.name == "real") {
      const std::optional<double> d = parseReal(text);
      if (!d) return fail("XML property list real is malformed");
      return PrefValue::real(*d);
    }
    if (tag.name == "date") {
      const IsoDateRead date = parseIsoDate(trimmed(text), IsoForm::WholeSecondsUtc);
      if (date.status == IsoDateRead::Status::OutOfRange) {
        return fail("XML property list date is outside the years 1 to 9999");
      }
      if (date.status != IsoDateRead::Status::Date) return fail("XML property list date is malformed");
      return PrefValue::date(date.secondsSince2001);
    }
    if (tag.name == "data") {
      std::optional<PrefValue::Data> data = parseBase64(text);
      if (!data) return fail("XML property list data is not base64");
      return PrefValue::data(std::move(*data));
    }
    return fail("XML property list has an unknown element");
  }

  bool readNextTag(Tag& tag) {
    if (!skipMisc()) return false;
    if (!readTag(tag)) return fail("XML property list is truncated or has stray text"), false;
    return true;
  }

  OptionalValue readDocument() {
    if (at("\xEF\xBB\xBF")) p_ += 3;
    // Checked once for the whole text, so the later steps can copy bytes into strings without
    // checking them again.
    if (!utf8::isValidUtf8(s_.substr(p_))) return fail("XML property list is not valid UTF-8");
    if (!skipMisc()) return fail("XML property list is truncated");
    if (at("<!DOCTYPE")) {
      if (!skipDoctype()) return fail("XML property list is truncated");
    }
    Tag tag;
    if (!readNextTag(tag)) return std::nullopt;
    // A bare value without the plist element is accepted as well, and then no closing plist tag is
    // expected after it.
    const bool wrapped = tag.name == "plist" && !tag.closing;
    if (wrapped) {
      if (tag.empty) return fail("XML property list holds no value");
      if (!readNextTag(tag)) return std::nullopt;
    }
    OptionalValue root = readValue(tag);
    if (!root) return std::nullopt;
    if (wrapped) {
      if (!readNextTag(tag)) return std::nullopt;
      if (!tag.closing || tag.name != "plist") return fail("XML property list holds more than one value");
    }
    if (!skipMisc() || p_ != s_.size()) return fail("XML property list has content after its value");
    return root;
  }

  // Reads the value that starts with `tag`, with every value nested in it.
  OptionalValue readValue(Tag tag) {
    // For a dict with key "a" over an array holding true, the dict is pushed, the key is kept, the
    // array is pushed and true is appended to it. The array's end tag pops it and stores it under
    // "a"; the dict's end tag empties the stack, and the dict is returned.
    std::vector<Frame> stack;
    while (true) {
      OptionalValue done;
      if (tag.closing) {
        if (stack.empty() || tag.name != (stack.back().isDict ? "dict" : "array")) {
          return fail("XML property list has a mismatched end tag");
        }
        Frame& frame = stack.back();
        if (frame.haveKey) return fail("XML property list dictionary key has no value");
        // `frame` refers into the stack, so its contents must be moved out before the pop.
        done = frame.isDict ? PrefValue(std::move(frame.dict)) : PrefValue(std::move(frame.array));
        stack.pop_back();
      } else if (tag.name == "key") {
        if (stack.empty() || !stack.back().isDict || stack.back().haveKey) {
          return fail("XML property list has a key outside a dictionary");
        }
        Frame& frame = stack.back();
        // An earlier key was moved into the dictionary, which leaves this string unspecified, and
        // readText appends; hence the clear.
        frame.key.clear();
        if (!tag.empty && !readText("key", frame.key)) return fail("XML property list key is not closed");
        frame.haveKey = true;
      } else if (!stack.empty() && stack.back().isDict && !stack.back().haveKey) {
        // This check has to come before the container branch: a container opened here would finish
        // with no key to be stored under.
        return fail("XML property list dictionary value has no key");
      } else if (tag.name == "array" || tag.name == "dict") {
        const bool isDict = tag.name == "dict";
        if (tag.empty) {
          done = isDict ? PrefValue(PrefDict()) : PrefValue(PrefValue::Array());
        } else if (stack.size() == kMaxPlistDepth) {
          // The limit is tested before the push, so the stack holds at most kMaxPlistDepth frames.
          // An empty-element container is not pushed and does not count.
          return fail("values nested too deeply");
        } else {
          stack.emplace_back(isDict);
        }
      } else {
        done = readScalar(tag);
        if (!done) return std::nullopt;
      }
      if (done) {
        // With no container left open this is the root value; the tags after it belong to
        // readDocument.
        if (stack.empty()) return done;
        Frame& parent = stack.back();
        if (parent.isDict) {
          parent.dict.set(std::move(parent.key), std::move(*done));
          parent.haveKey = false;
        } else {
          parent.array.push_back(std::move(*done));
        }
      }
      if (!readNextTag(tag)) return std::nullopt;
    }
  }

  std::string_view s_;
  size_t p_ = 0;
  std::string error_;
};

}  // namespace

PlistReadResult readXmlPlist(std::string_view bytes) { return XmlReader(bytes).read(); }

}  // namespace kb::plist
