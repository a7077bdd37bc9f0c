#include "host/values/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "host/values/base64.h"
#include "host/values/value_tags.h"
#include "platform/values/iso_date.h"
#include "platform/values/utf8.h"

namespace kb::host {
namespace {

// The bytes that a JSON string holds as they are, once the string is known
// to be valid UTF-8: every byte but the control characters, the quote, the
// backslash, DEL and 0xC2, the lead byte of the C1 controls (U+0080 to
// U+009F), which a terminal may act on as it does on the C0 ones.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (size_t b = 0x20; b < 0x100; ++b) plain[b] = b != '"' && b != '\\' && b != 0x7F && b != 0xC2;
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
    i += decoded->length;
  }
  return true;
}

// Appends the escape of the control character, quote or backslash `c`, as
// nlohmann::json writes it, or of DEL or a C1 control (`c` from 0x80 to
// 0x9F standing for the code point) as \u007f to \u009f.
void appendEscape(std::string& out, unsigned char c) {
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

// Appends the finite real `d` in the shortest digits that read back as `d`,
// laid out as reports always wrote reals: in plain decimals when it has at
// most 15 digits before the point, or fewer than four zeros between the
// point and its first digit, a whole real with ".0" ("100000.0", "0.0001",
// "-0.0"); otherwise as its digits with an exponent that has a sign and at
// least two digits ("1e+16", "1.5e-05").
void appendJsonReal(std::string& out, double d) {
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  // "D.DDDDe+XX": the shortest digits, and where the point goes.
  char buf[32];
  const std::string_view text(buf, static_cast<size_t>(
                                       std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr - buf));
  const size_t e = text.find('e');
  std::string digits(1, text[0]);
  if (e > 2) digits.append(text.substr(2, e - 2));
  int exponent = 0;
  const size_t exponentDigits = text[e + 1] == '+' ? e + 2 : e + 1;
  std::from_chars(text.data() + exponentDigits, text.data() + text.size(), exponent);
  constexpr int kMostWholeDigits = 15;
  constexpr int kMostLeadingZeros = 4;
  const int k = static_cast<int>(digits.size());
  // The number of digits before the point.
  const int n = exponent + 1;
  if (k <= n && n <= kMostWholeDigits) {
    out += digits;
    out.append(static_cast<size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= kMostWholeDigits) {
    out.append(digits, 0, static_cast<size_t>(n));
    out += '.';
    out.append(digits, static_cast<size_t>(n));
  } else if (-kMostLeadingZeros < n && n <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  }
}

void writeReal(double d, size_t indent, OutputBuffer& out) {
  if (std::isfinite(d)) {
    appendJsonReal(out.text(), d);
    return;
  }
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
    const size_t runStart = i;
    while (i < text.size() && kPlainBytes[static_cast<unsigned char>(text[i])]) ++i;
    to.append(text.data() + runStart, i - runStart);
    if (i == text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != 0xC2) {
      appendEscape(to, c);
      ++i;
      continue;
    }
    // U+0080 to U+00BF: the C1 controls escaped, the rest as they are.
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next <= 0x9F) {
      appendEscape(to, next);
    } else {
      to.append(text.data() + i, 2);
    }
    i += 2;
  }
  to += '"';
}

namespace {

// Writes a value whose lines after the first are indented by `indent`.
struct JsonValueWriter {
  size_t indent;
  OutputBuffer& out;
  RenderedOnce* once;

  void operator()(const std::string& text) const { writeJsonString(text, out); }
  void operator()(const PrefValue::Integer& integer) const { appendIntegerDescription(out.text(), integer); }
  void operator()(double d) const { writeReal(d, indent, out); }
  void operator()(bool b) const { out.append(b ? "true" : "false"); }
  void operator()(const PrefValue::Date& date) const {
    const double seconds = date.secondsSince2001;
    writeTagged(kDateTag, indent, out, [seconds](OutputBuffer& to, size_t inner) {
      char text[kMaxIsoDateLength];
      if (const size_t length = writeIsoDate(seconds, IsoFraction::Exact, text)) {
        to.append('"');
        to.append(std::string_view(text, length));
        to.append('"');
      } else {
        writeReal(seconds, inner, to);
      }
    });
  }
  void operator()(const PrefValue::Data& bytes) const {
    writeTagged(kDataTag, indent, out, [&bytes](OutputBuffer& to, size_t) {
      to.append('"');
      appendBase64(to.text(), bytes);
      to.append('"');
    });
  }
  void operator()(const PrefValue::Array& elements) const {
    JsonContainer array(JsonContainer::Kind::Array, indent, out);
    const size_t inner = array.innerIndent();
    for (const PrefValue& element : elements) {
      array.element();
      writeJson(element, inner, out, once);
      out.flushIfFull();
    }
    array.close();
  }
  void operator()(const PrefDict& dict) const {
    if (looksTagged(dict)) {
      writeTagged(kDictTag, indent, out,
                  [&dict, this](OutputBuffer& to, size_t inner) { writeJson(dict, inner, to, once); });
    } else {
      writeJson(dict, indent, out, once);
    }
  }
};

}  // namespace

void writeJson(const PrefValue& value, size_t indent, OutputBuffer& out, RenderedOnce* once) {
  if (!once) {
    visitValue(value, JsonValueWriter{indent, out, nullptr});
    return;
  }
  once->append(value, indent, out, [once](const PrefValue& v, size_t at, OutputBuffer& to) {
    visitValue(v, JsonValueWriter{at, to, once});
  });
}

void writeJson(const PrefDict& dict, size_t indent, OutputBuffer& out, RenderedOnce* once) {
  JsonContainer object(JsonContainer::Kind::Object, indent, out);
  const size_t inner = object.innerIndent();
  for (const PrefDict::Entry& entry : dict) {
    object.member(entry.key);
    writeJson(entry.value, inner, out, once);
    out.flushIfFull();
  }
  object.close();
}

JsonContainer::JsonContainer(Kind kind, size_t indent, OutputBuffer& out) : kind_(kind), indent_(indent), out_(out) {
  out_.append(kind_ == Kind::Array ? '[' : '{');
}

void JsonContainer::element() {
  out_.append(empty_ ? "\n" : ",\n");
  out_.appendSpaces(innerIndent());
  empty_ = false;
}

void JsonContainer::member(std::string_view key) {
  element();
  writeJsonString(key, out_);
  out_.append(": ");
}

void JsonContainer::close() {
  if (!empty_) {
    out_.append('\n');
    out_.appendSpaces(indent_);
  }
  out_.append(kind_ == Kind::Array ? ']' : '}');
}

}  // namespace kb::host
