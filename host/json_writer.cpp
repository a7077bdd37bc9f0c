/*
 * Writes preference values as indented JSON straight into an OutputBuffer, without building a JSON
 * tree. writeJson recurses through the value; JsonContainer places the brackets, commas, line
 * breaks and indentation, and writeTagged wraps what JSON has no type for in an object with one
 * member. A JsonContainer writes its opening bracket when constructed, then takes its elements,
 * and needs close() last. An indent passed along is that of the line the value starts on; the
 * caller has already written that indentation.
 */
#include "host/json_writer.h"

#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "host/base64.h"
#include "host/value_tags.h"
#include "platform/iso_date.h"
#include "platform/utf8.h"

namespace kb::host {
namespace {

// The bytes that a JSON string holds as they are, once the string is known
// to be valid UTF-8: every byte but the control characters, the quote and
// the backslash.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up count as plain only because writeJsonString checks the UTF-8 first; 0x7F is
  // plain as well.
  for (size_t b = 0x20; b < 0x100; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

// Whether every multi-byte sequence in `text` is well-formed UTF-8.
bool validUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::optional<utf8::Decoded> decoded = utf8::decodeAt(text, i);
    if (!decoded) return false;
    // Steps over the whole sequence, so decodeAt is always asked about the start of a character.
    i += decoded->length;
  }
  return true;
}

// Appends the escape of the control character, quote or backslash `c`, as
// nlohmann::json writes it.
void appendEscape(std::string& out, unsigned char c) {
  // The two strings run in parallel: a newline is at index 2 of kNamed, and index 2 of kLetters is
  // 'n'.
  static constexpr std::string_view kNamed = "\b\t\n\f\r\"\\";
  static constexpr std::string_view kLetters = "btnfr\"\\";
  out += '\\';
  if (const size_t at = kNamed.find(static_cast<char>(c)); at != std::string_view::npos) {
    out += kLetters[at];
    return;
  }
  static const char hex[] = "0123456789abcdef";
  const char code[] = {'u', '0', '0', hex[c >> 4], hex[c & 15]};
  out.append(code, sizeof code);
}

// Writes {"TAG": value}, with `value` written by writeValue(out, indent of
// the member).
template <typename WriteValue>
void writeTagged(std::string_view tag, size_t indent, OutputBuffer& out, WriteValue writeValue) {
  JsonContainer object(JsonContainer::Kind::Object, indent, out);
  object.member(tag);
  writeValue(out, object.innerIndent());
  object.close();
}

void writeReal(double d, size_t indent, OutputBuffer& out) {
  if (std::isfinite(d)) {
    // nlohmann::json's own number form, so that reals read as they always
    // did; a whole real keeps its ".0".
    char buf[64];
    out.text().append(buf, nlohmann::detail::to_chars(buf, buf + sizeof buf, d));
    return;
  }
  // JSON has no literal for NaN or the infinities, so they go out as a string under kRealTag.
  writeTagged(kRealTag, indent, out, [d](OutputBuffer& to, size_t) {
    to.append('"');
    to.append(std::isnan(d) ? kNaNText : d > 0 ? kInfinityText : kMinusInfinityText);
    to.append('"');
  });
}

}  // namespace

void writeJsonString(std::string_view text, OutputBuffer& out) {
  std::string& to = out.text();
  if (!validUtf8(text)) {
    // Rare: let nlohmann::json replace what is not UTF-8, as it always did.
    to += nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  to += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Copies plain bytes in runs and escapes what stops a run: for a"b it appends a, then \", then
    // b.
    const size_t runStart = i;
    while (i < text.size() && kPlainBytes[static_cast<unsigned char>(text[i])]) ++i;
    to.append(text.data() + runStart, i - runStart);
    // Must come before the escape: a run that reaches the end leaves no byte at `i` to read.
    if (i == text.size()) break;
    appendEscape(to, static_cast<unsigned char>(text[i]));
    ++i;
  }
  to += '"';
}

void writeJson(const PrefValue& value, size_t indent, OutputBuffer& out) {
  std::string& to = out.text();
  switch (value.type()) {
    case PrefValue::Type::String:
      writeJsonString(*value.asString(), out);
      return;
    case PrefValue::Type::Integer:
      appendIntegerDescription(to, *value.asInteger());
      return;
    case PrefValue::Type::Real:
      writeReal(*value.asReal(), indent, out);
      return;
    case PrefValue::Type::Boolean:
      to += *value.asBoolean() ? "true" : "false";
      return;
    case PrefValue::Type::Date: {
      const double seconds = value.asDate()->secondsSince2001;
      writeTagged(kDateTag, indent, out, [seconds](OutputBuffer& to, size_t inner) {
        char text[kMaxIsoDateLength];
        // Length 0 means that the date has no ISO form. It is then written as its number of
        // seconds, which fromJson also accepts; `inner` is needed because a number that is not
        // finite becomes a tagged object of its own.
        if (const size_t length = writeIsoDate(seconds, IsoFraction::Exact, text)) {
          to.append('"');
          to.append(std::string_view(text, length));
          to.append('"');
        } else {
          writeReal(seconds, inner, to);
        }
      });
      return;
    }
    case PrefValue::Type::Data:
      // Capturing `value` by reference is fine, as writeTagged calls the lambda before it returns.
      writeTagged(kDataTag, indent, out, [&value](OutputBuffer& to, size_t) {
        to.append('"');
        appendBase64(to.text(), *value.asData());
        to.append('"');
      });
      return;
    case PrefValue::Type::Array: {
      JsonContainer array(JsonContainer::Kind::Array, indent, out);
      const PrefValue::Array& elements = *value.asArray();
      const size_t inner = array.innerIndent();
      array.elements(elements.begin(), elements.size(),
                     [inner](const PrefValue& element, OutputBuffer& to) { writeJson(element, inner, to); });
      array.close();
      return;
    }
    case PrefValue::Type::Dictionary: {
      const PrefDict& dict = *value.asDict();
      // A dictionary that could be taken for one of the tagged objects above gets a kDictTag
      // object around it, and its own members move one level deeper.
      if (looksTagged(dict)) {
        writeTagged(kDictTag, indent, out, [&dict](OutputBuffer& to, size_t inner) { writeJson(dict, inner, to); });
      } else {
        writeJson(dict, indent, out);
      }
      return;
    }
  }
}

void writeJson(const PrefDict& dict, size_t indent, OutputBuffer& out) {
  JsonContainer object(JsonContainer::Kind::Object, indent, out);
  const size_t inner = object.innerIndent();
  // Writes to the buffer it is handed rather than to `out`, and leaves separators and indentation
  // to elements(); member() would add them a second time.
  object.elements(dict.begin(), dict.size(), [inner](const PrefDict::Entry& entry, OutputBuffer& to) {
    writeJsonString(entry.key, to);
    to.append(": ");
    writeJson(entry.value, inner, to);
  });
  object.close();
}

JsonContainer::JsonContainer(Kind kind, size_t indent, OutputBuffer& out) : kind_(kind), indent_(indent), out_(out) {
  // No line break yet: it comes with the first element, so an empty container closes as [] or {}.
  out_.append(kind_ == Kind::Array ? '[' : '{');
}

void JsonContainer::startElement(bool afterOthers, size_t indent, OutputBuffer& to) {
  // The comma goes before an element, not after it, so the last one needs no special case.
  to.append(afterOthers ? ",\n" : "\n");
  to.appendSpaces(indent);
}

void JsonContainer::element() {
  startElement(!empty_, innerIndent(), out_);
  // Cleared only after startElement has read it, or the first element would get a comma.
  empty_ = false;
}

// The caller must write the value right after this, before the next member() or close().
void JsonContainer::member(std::string_view key) {
  element();
  writeJsonString(key, out_);
  out_.append(": ");
}

void JsonContainer::close() {
  if (!empty_) {
    out_.append('\n');
    // The closing bracket lines up with the line that opened the container, hence indent_ and not
    // innerIndent().
    out_.appendSpaces(indent_);
  }
  out_.append(kind_ == Kind::Array ? ']' : '}');
}

}  // namespace kb::host
