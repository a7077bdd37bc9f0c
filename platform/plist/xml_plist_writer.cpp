#include <charconv>
#include <cmath>
#include <cstdio>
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

// The first character of `text` that XML cannot hold, if any.
std::optional<char32_t> unwritableIn(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8::nextUtf8(text, pos);
    if (!xmlHolds(cp)) return cp;
  }
  return std::nullopt;
}

// Character data: markup characters and the carriage return (which a reader
// would turn into a line feed) are written as references.
void putEscaped(std::string& out, std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = utf8::nextUtf8(text, pos);
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        if (!xmlHolds(cp)) throw std::invalid_argument("a string holds a character that XML cannot hold");
        utf8::appendUtf8(out, cp);
    }
  }
}

void putReal(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
  } else if (std::isinf(d)) {
    out += d > 0 ? "+infinity" : "-infinity";
  } else {
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, res.ptr);
  }
}

void putDate(std::string& out, double seconds) {
  char text[kMaxIsoDateLength];
  size_t length = writeIsoDate(seconds, IsoFraction::None, text);
  if (length == 0) {
    // The readers and prefs write refuse a date outside the years 1 to 9999,
    // so none comes from a file or a command; one made otherwise is written
    // as the nearest date the form holds, not as text that no reader takes.
    length = writeIsoDate(seconds > 0 ? kLastIsoSecond : kFirstIsoSecond, IsoFraction::None, text);
  }
  out.append(text, length);
}

void putBase64(std::string& out, const PrefValue::Data& data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t n = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 0x3F];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    const uint32_t n = (uint32_t{data[i]} << 16) | (rest == 2 ? uint32_t{data[i + 1]} << 8 : 0);
    out += kAlphabet[(n >> 18) & 0x3F];
    out += kAlphabet[(n >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(n >> 6) & 0x3F] : '=';
    out += '=';
  }
}

void putElement(std::string& out, std::string_view name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  out += text;
  out += "</";
  out += name;
  out += ">\n";
}

// A container being written, on the explicit stack.
struct Frame {
  const PrefValue* value;
  size_t next = 0;
  PrefDict::const_iterator entry;
};

class XmlWriter {
 public:
  std::string write(const PrefValue& root) {
    out_ = kHeader;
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
        out_ += "<key>";
        putEscaped(out_, entry.key);
        out_ += "</key>\n";
        putValue(entry.value);
        continue;
      }
      const bool isArray = frame.value->isArray();
      stack_.pop_back();
      indent(stack_.size());
      out_ += isArray ? "</array>\n" : "</dict>\n";
    }
    out_ += "</plist>\n";
    return std::move(out_);
  }

 private:
  void indent(size_t depth) { out_.append(depth, '\t'); }

  void putValue(const PrefValue& v) {
    indent(stack_.size());
    text_.clear();
    switch (v.type()) {
      case PrefValue::Type::String:
        putEscaped(text_, *v.asString());
        putElement(out_, "string", text_);
        return;
      case PrefValue::Type::Integer:
        appendIntegerDescription(text_, *v.asInteger());
        putElement(out_, "integer", text_);
        return;
      case PrefValue::Type::Real:
        putReal(text_, *v.asReal());
        putElement(out_, "real", text_);
        return;
      case PrefValue::Type::Boolean:
        out_ += *v.asBoolean() ? "<true/>\n" : "<false/>\n";
        return;
      case PrefValue::Type::Date:
        putDate(text_, v.asDate()->secondsSince2001);
        putElement(out_, "date", text_);
        return;
      case PrefValue::Type::Data:
        putBase64(text_, *v.asData());
        putElement(out_, "data", text_);
        return;
      case PrefValue::Type::Array:
        if (v.asArray()->empty()) {
          out_ += "<array/>\n";
          return;
        }
        out_ += "<array>\n";
        stack_.push_back(Frame{&v, 0, {}});
        return;
      case PrefValue::Type::Dictionary:
        if (v.asDict()->empty()) {
          out_ += "<dict/>\n";
          return;
        }
        out_ += "<dict>\n";
        stack_.push_back(Frame{&v, 0, v.asDict()->begin()});
        return;
    }
  }

  std::string out_;
  std::string text_;
  std::vector<Frame> stack_;
};

}  // namespace

std::string writeXmlPlist(const PrefValue& root) { return XmlWriter().write(root); }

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
