#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/plist/plist_message.h"
#include "platform/plist/xml_plist.h"
#include "platform/values/iso_date.h"
#include "platform/values/utf8.h"

namespace kb::plist {
namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// Whether XML 1.0 holds the character, literally or as a reference. A
// string never holds a surrogate: ill-formed UTF-8 is read as U+FFFD.
bool xmlHolds(char32_t cp) {
  return cp >= 0x20 ? cp != 0xFFFE && cp != 0xFFFF : cp == '\t' || cp == '\n' || cp == '\r';
}

// For each byte: whether it stands for itself in character data (printable
// ASCII but the markup characters, tab and line feed), the first byte of a
// character beyond ASCII, or neither.
enum ByteKind : uint8_t { kOther, kPlain, kBeyondAscii };
constexpr std::array<uint8_t, 256> kByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const bool markup = c == '&' || c == '<' || c == '>';
    kinds[c] = c >= 0x80 ? kBeyondAscii : (c >= 0x20 && !markup) || c == '\t' || c == '\n' ? kPlain : kOther;
  }
  return kinds;
}();

// The first character of `text` that XML cannot hold, if any.
std::optional<char32_t> unwritableIn(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const uint8_t kind = kByteKinds[static_cast<uint8_t>(text[pos])];
    if (kind == kPlain || text[pos] == '&' || text[pos] == '<' || text[pos] == '>' || text[pos] == '\r') {
      ++pos;
      continue;
    }
    const char32_t cp = utf8::nextUtf8(text, pos);
    if (!xmlHolds(cp)) return cp;
  }
  return std::nullopt;
}

// Writes character data: runs of characters that stand for themselves at
// once, markup characters and the carriage return (which a reader would turn
// into a line feed) as references, ill-formed UTF-8 as U+FFFD.
void putEscaped(ByteSink& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = pos;
    while (end < text.size()) {
      const uint8_t kind = kByteKinds[static_cast<uint8_t>(text[end])];
      if (kind == kPlain) {
        ++end;
        continue;
      }
      if (kind != kBeyondAscii) break;
      const std::optional<utf8::Decoded> decoded = utf8::decodeAt(text, end);
      if (!decoded || !xmlHolds(decoded->codePoint)) break;
      end += decoded->length;
    }
    out.append(text.substr(pos, end - pos));
    pos = end;
    if (pos == text.size()) break;
    switch (text[pos]) {
      case '&':
        out.append("&amp;");
        ++pos;
        continue;
      case '<':
        out.append("&lt;");
        ++pos;
        continue;
      case '>':
        out.append("&gt;");
        ++pos;
        continue;
      case '\r':
        out.append("&#13;");
        ++pos;
        continue;
      default:
        break;
    }
    const char32_t cp = utf8::nextUtf8(text, pos);
    if (!xmlHolds(cp)) throw std::invalid_argument("a string holds a character that XML cannot hold");
    // Only U+FFFD, for a byte that begins no well-formed character, is left.
    out.append("\xEF\xBF\xBD");
  }
}

void putReal(ByteSink& out, double d) {
  if (std::isnan(d)) {
    out.append("nan");
  } else if (std::isinf(d)) {
    out.append(d > 0 ? "+infinity" : "-infinity");
  } else {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    out.append(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
  }
}

void putInteger(ByteSink& out, const PrefValue::Integer& integer) {
  char buf[24];
  const auto res = integer.isUnsigned ? std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(integer.bits))
                                      : std::to_chars(buf, buf + sizeof buf, integer.bits);
  out.append(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

void putDate(ByteSink& out, double seconds) {
  char text[kMaxIsoDateLength];
  size_t length = writeIsoDate(seconds, IsoFraction::None, text);
  if (length == 0) {
    // The readers and prefs write refuse a date outside the years 1 to 9999,
    // so none comes from a file or a command; one made otherwise is written
    // as the nearest date the form holds, not as text that no reader takes.
    length = writeIsoDate(seconds > 0 ? kLastIsoSecond : kFirstIsoSecond, IsoFraction::None, text);
  }
  out.append(std::string_view(text, length));
}

void putBase64(ByteSink& out, const PrefValue::Data& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    char* at = out.room(4);
    for (int k = 0; k < 4; ++k) at[k] = kAlphabet[(n >> (18 - 6 * k)) & 0x3F];
    out.advance(4);
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    const uint32_t n = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    char* at = out.room(4);
    at[0] = kAlphabet[(n >> 18) & 0x3F];
    at[1] = kAlphabet[(n >> 12) & 0x3F];
    at[2] = rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=';
    at[3] = '=';
    out.advance(4);
  }
}

// A container being written, on the explicit stack.
struct Frame {
  const PrefValue* value;
  size_t next = 0;
  PrefDict::const_iterator entry;
};

// Writes a value into a sink as it goes; a string that XML cannot hold
// throws where it stands, after what comes before it.
class XmlWriter {
 public:
  explicit XmlWriter(ByteSink& out) : out_(out) {}

  void write(const PrefValue& root) {
    out_.append(kHeader);
    putValue(root);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (const PrefValue::Array* a = frame.value->asArray()) {
        if (frame.next < a->size()) {
          putValue((*a)[frame.next++]);
          continue;
        }
      } else if (frame.entry != frame.value->asDict()->end()) {
        const PrefDict::Entry& entry = *frame.entry;
        ++frame.entry;
        indent(stack_.size());
        out_.append("<key>");
        putEscaped(out_, entry.key);
        out_.append("</key>\n");
        putValue(entry.value);
        continue;
      }
      const bool isArray = frame.value->isArray();
      stack_.pop_back();
      indent(stack_.size());
      out_.append(isArray ? "</array>\n" : "</dict>\n");
    }
    out_.append("</plist>\n");
  }

 private:
  void indent(size_t depth) {
    while (depth > 0) {
      const size_t n = std::min(depth, ByteSink::kMaxRoom);
      std::memset(out_.room(n), '\t', n);
      out_.advance(n);
      depth -= n;
    }
  }

  void open(std::string_view tag) {
    out_.put('<');
    out_.append(tag);
    out_.put('>');
  }
  void close(std::string_view tag) {
    out_.append("</");
    out_.append(tag);
    out_.append(">\n");
  }

  void putValue(const PrefValue& v) {
    indent(stack_.size());
    switch (v.type()) {
      case PrefValue::Type::String:
        open("string");
        putEscaped(out_, *v.asString());
        close("string");
        return;
      case PrefValue::Type::Integer:
        open("integer");
        putInteger(out_, *v.asInteger());
        close("integer");
        return;
      case PrefValue::Type::Real:
        open("real");
        putReal(out_, *v.asReal());
        close("real");
        return;
      case PrefValue::Type::Boolean:
        out_.append(*v.asBoolean() ? "<true/>\n" : "<false/>\n");
        return;
      case PrefValue::Type::Date:
        open("date");
        putDate(out_, v.asDate()->secondsSince2001);
        close("date");
        return;
      case PrefValue::Type::Data:
        open("data");
        putBase64(out_, *v.asData());
        close("data");
        return;
      case PrefValue::Type::Array:
        if (v.asArray()->empty()) {
          out_.append("<array/>\n");
          return;
        }
        out_.append("<array>\n");
        stack_.push_back(Frame{&v, 0, {}});
        return;
      case PrefValue::Type::Dictionary:
        if (v.asDict()->empty()) {
          out_.append("<dict/>\n");
          return;
        }
        out_.append("<dict>\n");
        stack_.push_back(Frame{&v, 0, v.asDict()->begin()});
        return;
    }
  }

  ByteSink& out_;
  std::vector<Frame> stack_;
};

}  // namespace

void writeXmlPlist(const PrefValue& root, ByteSink& out) { XmlWriter(out).write(root); }

}  // namespace kb::plist

namespace kb {
namespace {

// A container being searched, on the explicit stack, with the place of the
// entry being looked at: the index of an array's element, the key of a
// dictionary's entry.
struct SearchFrame {
  const PrefValue* value;
  size_t next = 0;
  PrefDict::const_iterator entry;
  std::string_view key;
};

// The place of the value that the first `depth` frames lead to.
std::string placeOf(const std::vector<SearchFrame>& stack, size_t depth) {
  std::string place;
  for (size_t i = 0; i < depth; ++i) {
    const SearchFrame& frame = stack[i];
    place +=
        frame.value->isArray() ? " [" + std::to_string(frame.next - 1) + "]" : " " + quotedExcerpt(frame.key);
  }
  return place;
}

}  // namespace

std::string XmlUnwritable::message() const {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(character));
  return std::string(code) + (inKey ? " in the key " + quotedExcerpt(key) : std::string(" in the string")) +
         (where.empty() ? "" : " at" + where);
}

std::optional<XmlUnwritable> findXmlUnwritable(const PrefValue& root) {
  std::vector<SearchFrame> stack;
  const PrefValue* value = &root;
  while (true) {
    if (const std::string* text = value->asString()) {
      if (std::optional<char32_t> cp = plist::unwritableIn(*text)) {
        return XmlUnwritable{placeOf(stack, stack.size()), *cp, false, ""};
      }
    } else if (const PrefValue::Array* a = value->asArray(); a && !a->empty()) {
      stack.push_back(SearchFrame{value, 0, {}, {}});
    } else if (const PrefDict* d = value->asDict(); d && !d->empty()) {
      stack.push_back(SearchFrame{value, 0, d->begin(), {}});
    }
    value = nullptr;
    while (!stack.empty() && value == nullptr) {
      SearchFrame& frame = stack.back();
      if (const PrefValue::Array* a = frame.value->asArray()) {
        if (frame.next < a->size()) value = &(*a)[frame.next++];
      } else if (frame.entry != frame.value->asDict()->end()) {
        const PrefDict::Entry& entry = *frame.entry;
        ++frame.entry;
        if (std::optional<char32_t> cp = plist::unwritableIn(entry.key)) {
          // The place of the dictionary that holds the key.
          return XmlUnwritable{placeOf(stack, stack.size() - 1), *cp, true, entry.key};
        }
        frame.key = entry.key;
        value = &entry.value;
      }
      if (value == nullptr) stack.pop_back();
    }
    if (value == nullptr) return std::nullopt;
  }
}

}  // namespace kb
