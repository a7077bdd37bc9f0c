#include "host/readable_value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "host/iso_date.h"

namespace kb::host {
namespace {

constexpr size_t kLineWidth = 100;
constexpr size_t kIndentStep = 4;

std::string realText(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, res.ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string escapedCodePoint(uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  return buf;
}

// The code point of the three-byte UTF-8 sequence at `i` when it is one that a
// terminal shows as nothing or as a box: a private-use character (U+E000 to
// U+F8FF, where SoftBank's emoji lie) or a variation selector (U+FE00 to
// U+FE0F). 0 otherwise.
uint32_t invisibleAt(const std::string& text, size_t i) {
  if (i + 2 >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[i]);
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  const auto b2 = static_cast<unsigned char>(text[i + 2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  const uint32_t cp = (uint32_t{b0 & 0x0Fu} << 12) | (uint32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
  if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFE00 && cp <= 0xFE0F)) return cp;
  return 0;
}

// Appends the one-line form of `v` to `out`. Stops early and answers false
// once `out` is longer than `limit`, so that a large value is not rendered
// whole only to learn that it does not fit on a line.
bool lineInto(const PrefValue& v, std::string& out, size_t limit) {
  switch (v.type()) {
    case PrefValue::Type::String:
      out += quoted(*v.asString());
      break;
    case PrefValue::Type::Integer: {
      const auto* i = v.asInteger();
      out += i->isUnsigned ? std::to_string(static_cast<uint64_t>(i->bits)) : std::to_string(i->bits);
      break;
    }
    case PrefValue::Type::Real:
      out += realText(*v.asReal());
      break;
    case PrefValue::Type::Boolean:
      out += *v.asBoolean() ? "true" : "false";
      break;
    case PrefValue::Type::Date: {
      const double seconds = v.asDate()->secondsSince2001;
      out += formatIsoDate(seconds).value_or("date(" + realText(seconds) + ")");
      break;
    }
    case PrefValue::Type::Data:
      appendDataDescription(out, *v.asData());
      break;
    case PrefValue::Type::Array: {
      out += '[';
      bool first = true;
      for (const PrefValue& element : *v.asArray()) {
        if (!first) out += ", ";
        first = false;
        if (!lineInto(element, out, limit)) return false;
      }
      out += ']';
      break;
    }
    case PrefValue::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& entry : *v.asDict()) {
        if (!first) out += ", ";
        first = false;
        out += quoted(entry.key);
        out += ": ";
        if (!lineInto(entry.value, out, limit)) return false;
      }
      out += '}';
      break;
    }
  }
  return out.size() <= limit;
}

void blockInto(const PrefValue& v, size_t indent, std::string& out) {
  const bool container = v.isArray() || v.isDict();
  if (!container) {
    lineInto(v, out, std::string::npos);
    return;
  }
  std::string line;
  if (indent <= kLineWidth && lineInto(v, line, kLineWidth - indent)) {
    out += line;
    return;
  }
  const std::string inner(indent + kIndentStep, ' ');
  bool first = true;
  if (v.isArray()) {
    out += "[\n";
    for (const PrefValue& element : *v.asArray()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      blockInto(element, indent + kIndentStep, out);
    }
    out += '\n' + std::string(indent, ' ') + ']';
  } else {
    out += "{\n";
    for (const auto& entry : *v.asDict()) {
      if (!first) out += ",\n";
      first = false;
      out += inner + quoted(entry.key) + ": ";
      blockInto(entry.value, indent + kIndentStep, out);
    }
    out += '\n' + std::string(indent, ' ') + '}';
  }
}

}  // namespace

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      out += escapedCodePoint(u);
    } else if (const uint32_t cp = invisibleAt(text, i)) {
      out += escapedCodePoint(cp);
      i += 2;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string readableLine(const PrefValue& value) {
  std::string out;
  lineInto(value, out, std::string::npos);
  return out;
}

std::string readableBlock(const PrefValue& value, size_t indent) {
  std::string out;
  blockInto(value, indent, out);
  return out;
}

}  // namespace kb::host
