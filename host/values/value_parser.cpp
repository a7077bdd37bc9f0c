#include "host/values/value_parser.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "host/values/base64.h"
#include "host/values/value_tags.h"
#include "host/common/host_error.h"
#include "platform/values/escaped_text.h"
#include "platform/values/iso_date.h"
#include "platform/values/utf8.h"

namespace kb::host {
namespace {

// Arrays and objects may be opened this many times inside each other: twice
// the value's own limit, as each dictionary may be wrapped in {"dict": ...},
// and once more for a tagged value inside the deepest one.
constexpr size_t kMaxNesting = 2 * kMaxValueDepth + 2;

const std::string kTooDeep = "nested too deeply: a value holds at most " + std::to_string(kMaxValueDepth) +
                             " levels of containers, as a domain file holds " + std::to_string(kMaxPlistDepth) +
                             ", its own dictionary included";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// What may follow a number, a word or a bare date.
bool endsToken(char c) { return isSpace(c) || c == ',' || c == ']' || c == '}'; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The reals that JSON has no literal for, by name: "nan", "inf" and
// "infinity" in any case, the infinities with a sign. Absent for other text.
std::optional<double> namedReal(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const bool sign = negative || (!text.empty() && text.front() == '+');
  const std::string_view name = sign ? text.substr(1) : text;
  if (!sign && equalsIgnoringCase(name, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (equalsIgnoringCase(name, "inf") || equalsIgnoringCase(name, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

// A value as parsed. An object literal also keeps its members as written,
// which {"dict": ...} takes as they are, and the depth they make; so an
// object that looks tagged but does not hold its tag's form is refused only
// once it is used as a value, and not when it is the content of a
// {"dict": ...}.
struct Parsed {
  explicit Parsed(PrefValue parsed, size_t containers = 0) : value(std::move(parsed)), depth(containers) {}

  // The value, unless `refusal` says why there is none.
  PrefValue value;
  // Containers nested in the value, itself included.
  size_t depth;
  std::optional<PrefDict> members;
  size_t membersDepth = 0;
  std::optional<HostError> refusal;
  // The refusal of the only member, kept as {"dict": X} may itself be the
  // content of another {"dict": ...}: taking `members` as they are throws it.
  std::optional<HostError> membersRefusal;

  // Throws the refusal, if there is one.
  void useAsValue() const {
    if (refusal) throw *refusal;
  }
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  PrefValue parseWhole() {
    Parsed parsed = parseAny(0);
    parsed.useAsValue();
    skipSpace();
    if (pos_ < text_.size()) fail(pos_, "unexpected " + shown(pos_) + " after the value");
    if (parsed.depth > kMaxValueDepth) throw HostError(kTooDeep);
    return std::move(parsed.value);
  }

 private:
  [[noreturn]] void fail(size_t at, const std::string& what) const {
    throw HostError("at byte " + std::to_string(at + 1) + ": " + what);
  }

  // What lies at `at`, for a message.
  std::string shown(size_t at) const {
    if (at >= text_.size()) return "the end";
    const auto c = static_cast<unsigned char>(text_[at]);
    if (c > 0x20 && c < 0x7F) return std::string("\"") + static_cast<char>(c) + "\"";
    static const char hex[] = "0123456789abcdef";
    return std::string("the byte 0x") + hex[c >> 4] + hex[c & 15];
  }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  // Refuses the array or object at `pos_`, inside `nesting` others, when it
  // lies too deep.
  [[gnu::noinline]] void enter(size_t nesting) const {
    if (nesting >= kMaxNesting) fail(pos_, kTooDeep);
  }

  // After an element or a member: true past a ",", false past `close`.
  [[gnu::noinline]] bool another(char close, const char* after) {
    skipSpace();
    const bool comma = at(',');
    if (!comma && !at(close)) {
      fail(pos_, std::string("\",\" or \"") + close + "\" is expected after " + after + ", not " + shown(pos_));
    }
    ++pos_;
    return comma;
  }

  // The end of the token that starts at `start`: the next white space, comma
  // or closing bracket.
  size_t tokenEnd(size_t start) const {
    size_t end = start;
    while (end < text_.size() && !endsToken(text_[end])) ++end;
    return end;
  }

  // The containers recurse through parseAny, parseArray and parseObject, up
  // to kMaxNesting deep; everything else is parsed out of line, so that each
  // level of nesting keeps a small stack frame (sanitizer builds included).
  Parsed parseAny(size_t nesting) {
    skipSpace();
    if (at('[')) return parseArray(nesting);
    if (at('{')) return parseObject(nesting);
    return Parsed(parseScalar());
  }

  [[gnu::noinline]] PrefValue parseScalar() {
    if (pos_ >= text_.size()) {
      fail(pos_,
           "a value is missing here, such as \"text\", 12, 1.5, true, [..] or {..} (a string goes in double quotes)");
    }
    const char c = text_[pos_];
    if (c == '"') return PrefValue(parseString());
    if (c == '<') return parseData();
    if (isDigit(c) && startsDate()) return parseBareDate();
    if (isDigit(c) || (c == '-' && pos_ + 1 < text_.size() && isDigit(text_[pos_ + 1]))) return parseNumber();
    if (isLetter(c) || c == '-' || c == '+') return parseWord();
    fail(pos_, "unexpected " + shown(pos_) + " where a value begins");
  }

  Parsed parseArray(size_t nesting) {
    enter(nesting);
    ++pos_;
    PrefValue::Array elements;
    size_t deepest = 0;
    skipSpace();
    if (at(']')) {
      ++pos_;
      return Parsed(PrefValue(std::move(elements)), 1);
    }
    do {
      Parsed element = parseAny(nesting + 1);
      element.useAsValue();
      deepest = std::max(deepest, element.depth);
      elements.push_back(std::move(element.value));
    } while (another(']', "an element of the array"));
    return Parsed(PrefValue(std::move(elements)), 1 + deepest);
  }

  Parsed parseObject(size_t nesting) {
    enter(nesting);
    ++pos_;
    PrefDict members;
    size_t deepest = 0;
    // The first member: should it be the only one, a tag's value.
    std::optional<Parsed> first;
    size_t firstAt = 0;
    skipSpace();
    if (at('}')) {
      ++pos_;
      return emptyObject();
    }
    do {
      const size_t keyAt = skipSpaceTo();
      std::string key = parseKey();
      const size_t valueAt = pos_;
      Parsed member = parseAny(nesting + 1);
      if (members.contains(key)) failKeyTwice(keyAt, key);
      deepest = std::max(deepest, member.depth);
      if (members.empty()) {
        // Of {"dict": ...} only the members are taken, if it holds nothing more.
        if (key != kDictTag) member.useAsValue();
        first = std::move(member);
        firstAt = valueAt;
        members.set(std::move(key), first->value);
      } else {
        first->useAsValue();
        member.useAsValue();
        members.set(std::move(key), std::move(member.value));
      }
    } while (another('}', "a member of the object"));
    return finishObject(std::move(members), *first, firstAt, deepest);
  }

  size_t skipSpaceTo() {
    skipSpace();
    return pos_;
  }

  [[gnu::noinline]] static Parsed emptyObject() {
    Parsed empty(PrefValue(PrefDict()), 1);
    empty.members = PrefDict();
    empty.membersDepth = 1;
    return empty;
  }

  // A member's key and the ":" after it, up to the start of its value.
  [[gnu::noinline]] std::string parseKey() {
    if (!at('"')) fail(pos_, "a key in double quotes is expected in the object, not " + shown(pos_));
    std::string key = parseString();
    skipSpace();
    if (!at(':')) fail(pos_, "\":\" is expected after the key " + quotedExcerpt(key) + ", not " + shown(pos_));
    ++pos_;
    skipSpace();
    return key;
  }

  [[gnu::noinline, noreturn]] void failKeyTwice(size_t keyAt, const std::string& key) const {
    fail(keyAt, "the key " + quotedExcerpt(key) + " is given twice in one object");
  }

  // The object of `members`, whose first member `first` starts at `firstAt`
  // and whose members nest `deepest` containers: a tagged value when it looks
  // like one, the dictionary otherwise.
  [[gnu::noinline]] Parsed finishObject(PrefDict members, Parsed& first, size_t firstAt, size_t deepest) const {
    Parsed parsed{PrefValue()};
    parsed.membersDepth = 1 + deepest;
    parsed.members = members;
    if (members.size() == 1) parsed.membersRefusal = first.refusal;
    if (looksTagged(members)) {
      const std::string_view key = members.begin()->key;
      try {
        if (key == kDictTag) {
          if (!first.members) {
            fail(firstAt, "{\"dict\": ...} holds a dictionary, as in {\"dict\": {\"data\": \"AAEC\"}}");
          }
          if (first.membersRefusal) throw *first.membersRefusal;
          parsed.value = PrefValue(std::move(*first.members));
          parsed.depth = first.membersDepth;
        } else {
          parsed.value = tagged(key, first.value, firstAt);
        }
      } catch (const HostError& refusal) {
        parsed.refusal = refusal;
      }
      return parsed;
    }
    parsed.value = PrefValue(std::move(members));
    parsed.depth = parsed.membersDepth;
    return parsed;
  }

  // The value of {"data" | "date" | "real": member}, where the member
  // starts at `at`.
  PrefValue tagged(std::string_view tag, const PrefValue& member, size_t at) const {
    const std::string* text = member.asString();
    if (tag == kDataTag) {
      if (!text) fail(at, "{\"data\": ...} holds base64 in double quotes, as in {\"data\": \"AAEC\"}");
      std::optional<std::vector<uint8_t>> bytes = decodeBase64(*text);
      if (!bytes) fail(at, "{\"data\": ...} does not hold base64: " + quotedExcerpt(*text));
      return PrefValue::data(std::move(*bytes));
    }
    if (tag == kDateTag) {
      if (member.type() == PrefValue::Type::Date) return member;
      if (text) return PrefValue::date(isoDate(*text, at));
      if (!member.isNumber()) {
        fail(at, "{\"date\": ...} holds an ISO 8601 date in double quotes, as in {\"date\": \"2024-05-01T12:00:00Z\"}");
      }
      const double seconds = member.asReal() ? *member.asReal() : numberOf(*member.asInteger());
      if (!isoDateHolds(seconds)) fail(at, "{\"date\": ...} lies outside the years 1 to 9999");
      // -0 is the same instant as 0.
      return PrefValue::date(seconds + 0.0);
    }
    if (text) {
      if (std::optional<double> named = namedReal(*text)) return PrefValue::real(*named);
    } else if (const double* real = member.asReal()) {
      return PrefValue::real(*real);
    } else if (member.isInteger()) {
      return PrefValue::real(numberOf(*member.asInteger()));
    }
    fail(at, "{\"real\": ...} holds a number or \"NaN\", \"Infinity\" or \"-Infinity\"");
  }

  static double numberOf(const PrefValue::Integer& integer) {
    return integer.isUnsigned ? static_cast<double>(static_cast<uint64_t>(integer.bits))
                              : static_cast<double>(integer.bits);
  }

  double isoDate(std::string_view text, size_t at) const {
    const IsoDateRead date = parseIsoDate(text, IsoForm::Extended);
    const std::string shownText = quotedExcerpt(text);
    if (date.status == IsoDateRead::Status::OutOfRange) {
      fail(at, "the date " + shownText + " lies outside the years 1 to 9999");
    }
    if (date.status != IsoDateRead::Status::Date) {
      fail(at, shownText + " is not an ISO 8601 date such as 2024-05-01T12:00:00Z or 2024-05-01T14:00:00.5+02:00");
    }
    return date.secondsSince2001;
  }

  std::string parseString() {
    const size_t open = pos_++;
    std::string out;
    for (;;) {
      const size_t run = pos_;
      while (pos_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++pos_;
      }
      out.append(text_.substr(run, pos_ - run));
      if (pos_ >= text_.size()) fail(open, "the string that starts here has no closing \"");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        parseEscape(out);
      } else if (c < 0x20) {
        fail(pos_, "a control character in a string is written as an escape, such as \\n or \\u0001");
      } else {
        const std::optional<utf8::Decoded> decoded = utf8::decodeAt(text_, pos_);
        if (!decoded) fail(pos_, "the string is not valid UTF-8 here (" + shown(pos_) + ")");
        out.append(text_.substr(pos_, decoded->length));
        pos_ += decoded->length;
      }
    }
  }

  void parseEscape(std::string& out) {
    const size_t start = pos_++;
    if (pos_ >= text_.size()) fail(start, "the escape is not complete");
    const char c = text_[pos_++];
    static constexpr std::string_view kNamed = "\"\\/bfnrt";
    static constexpr std::string_view kMeant = "\"\\/\b\f\n\r\t";
    if (const size_t i = kNamed.find(c); i != std::string_view::npos) {
      out += kMeant[i];
      return;
    }
    if (c != 'u') {
      fail(start, "\\" + std::string(1, c) + " is no escape (\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX are)");
    }
    char32_t unit = hexUnit(start);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A character beyond U+FFFF, as a pair of UTF-16 surrogates.
      const char* unpaired = "a high surrogate \\uD800-\\uDBFF is followed by a low one \\uDC00-\\uDFFF";
      if (text_.substr(pos_, 2) != "\\u") fail(start, unpaired);
      pos_ += 2;
      const char32_t low = hexUnit(start);
      if (low < 0xDC00 || low > 0xDFFF) fail(start, unpaired);
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      fail(start, "a low surrogate \\uDC00-\\uDFFF stands alone");
    }
    utf8::appendUtf8(out, unit);
  }

  // Reads the four hex digits of "\uXXXX" at `pos_`, for the escape at
  // `start`.
  char32_t hexUnit(size_t start) {
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      const int digit = pos_ < text_.size() ? hexDigit(text_[pos_]) : -1;
      if (digit < 0) fail(start, "\\u is followed by four hex digits");
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  }

  PrefValue parseData() {
    const size_t open = pos_++;
    PrefValue::Data bytes;
    int high = -1;
    for (;;) {
      if (pos_ >= text_.size()) fail(open, "the data that starts here has no closing >");
      const char c = text_[pos_];
      if (c == '>') break;
      const int digit = hexDigit(c);
      if (digit >= 0) {
        if (high < 0) {
          high = digit;
        } else {
          bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
          high = -1;
        }
      } else if (!isSpace(c) || high >= 0) {
        fail(pos_, "data holds two hex digits for each byte, as in <0001feff>, not " + shown(pos_));
      }
      ++pos_;
    }
    if (high >= 0) fail(pos_, "data holds two hex digits for each byte; the last one lacks its second digit");
    ++pos_;
    return PrefValue::data(std::move(bytes));
  }

  // Four digits and "-": a date, not a number.
  bool startsDate() const {
    return text_.size() - pos_ > 4 && std::all_of(text_.begin() + pos_, text_.begin() + pos_ + 4, isDigit) &&
           text_[pos_ + 4] == '-';
  }

  PrefValue parseBareDate() {
    const size_t start = pos_;
    pos_ = tokenEnd(start);
    return PrefValue::date(isoDate(text_.substr(start, pos_ - start), start));
  }

  PrefValue parseWord() {
    const size_t start = pos_;
    size_t end = start;
    if (text_[end] == '-' || text_[end] == '+') ++end;
    if (end >= text_.size() || !isLetter(text_[end])) {
      fail(start, text_[start] == '+' ? "a number does not begin with \"+\"; write 12, not +12"
                                      : "\"-\" is followed by digits, as in -12, or by inf");
    }
    while (end < text_.size() && (isLetter(text_[end]) || isDigit(text_[end]) || text_[end] == '_')) ++end;
    const std::string_view word = text_.substr(start, end - start);
    pos_ = end;
    if (word == "true") return PrefValue::boolean(true);
    if (word == "false") return PrefValue::boolean(false);
    if (std::optional<double> named = namedReal(word)) return PrefValue::real(*named);
    if (word == "null") fail(start, "null is not a preference value (\"prefs delete\" removes a key)");
    fail(start, excerpt(word) + " is not a value; a string goes in double quotes, as in \"" + excerpt(word) + "\"");
  }

  PrefValue parseNumber() {
    const size_t start = pos_;
    if (at('-')) ++pos_;
    const size_t firstDigit = pos_;
    while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
    if (text_[firstDigit] == '0' && pos_ - firstDigit > 1) {
      fail(start, "a number does not begin with 0 unless it is 0, as in 0.5");
    }
    bool real = false;
    if (at('.')) {
      ++pos_;
      if (!(pos_ < text_.size() && isDigit(text_[pos_]))) fail(pos_, "digits are expected after the decimal point");
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
      real = true;
    }
    if (at('e') || at('E')) {
      ++pos_;
      if (at('+') || at('-')) ++pos_;
      if (!(pos_ < text_.size() && isDigit(text_[pos_]))) fail(pos_, "digits are expected in the exponent");
      while (pos_ < text_.size() && isDigit(text_[pos_])) ++pos_;
      real = true;
    }
    const std::string_view token = text_.substr(start, pos_ - start);
    if (pos_ < text_.size() && !endsToken(text_[pos_])) {
      fail(pos_, "unexpected " + shown(pos_) + " after the number " + excerpt(token));
    }
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (!real) {
      if (token.front() == '-') {
        int64_t value = 0;
        if (std::from_chars(first, last, value).ec != std::errc()) fail(start, beyond64Bits(token));
        return PrefValue::integer(value);
      }
      uint64_t value = 0;
      if (std::from_chars(first, last, value).ec != std::errc()) fail(start, beyond64Bits(token));
      return value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                 ? PrefValue::integer(static_cast<int64_t>(value))
                 : PrefValue::unsignedInteger(value);
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) return PrefValue::real(value);
    // Out of range: from_chars leaves the value alone, strtod tells an
    // overflow (infinity) from an underflow (zero or a subnormal number).
    value = std::strtod(std::string(token).c_str(), nullptr);
    if (std::isinf(value)) {
      fail(start, "the number " + excerpt(token) + " is too large for a real (inf and -inf are the infinities)");
    }
    return PrefValue::real(value);
  }

  static std::string beyond64Bits(std::string_view token) {
    return "the integer " + excerpt(token) +
           " is beyond the 64-bit ranges (-9223372036854775808 to 18446744073709551615)";
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

PrefValue parseValue(std::string_view text) { return Parser(text).parseWhole(); }

}  // namespace kb::host
