#include "host/report/readable_value.h"

#include <array>
#include <charconv>
#include <cmath>

#include "host/report/value_tags.h"
#include "platform/values/iso_date.h"

namespace kb::host {
namespace {

constexpr size_t kLineWidth = 100;
constexpr size_t kIndentStep = 4;

// The bytes that a quoted string holds as they are: printable ASCII but the
// quote and the backslash, and the bytes of multi-byte characters but 0xEE
// and 0xEF, the lead bytes of the private-use characters and the variation
// selectors.
constexpr std::array<bool, 256> kPlainBytes = [] {
  std::array<bool, 256> plain{};
  for (size_t b = 0x20; b < 0x7F; ++b) plain[b] = b != '"' && b != '\\';
  for (size_t b = 0x80; b < 0x100; ++b) plain[b] = b != 0xEE && b != 0xEF;
  return plain;
}();

// Appends "\u" and the four lowercase hex digits of `cp` (at most U+FFFF).
void appendEscapedCodePoint(std::string& out, uint32_t cp) {
  static const char hex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', hex[(cp >> 12) & 15], hex[(cp >> 8) & 15], hex[(cp >> 4) & 15], hex[cp & 15]};
  out.append(escape, sizeof escape);
}

// The code point of the three-byte UTF-8 sequence at `i` when it is one that a
// terminal shows as nothing or as a box: a private-use character (U+E000 to
// U+F8FF, where SoftBank's emoji lie) or a variation selector (U+FE00 to
// U+FE0F). 0 otherwise.
uint32_t invisibleAt(std::string_view text, size_t i) {
  if (i + 2 >= text.size()) return 0;
  const auto b0 = static_cast<unsigned char>(text[i]);
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  const auto b2 = static_cast<unsigned char>(text[i + 2]);
  if ((b0 & 0xF0) != 0xE0 || (b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
  const uint32_t cp = (uint32_t{b0 & 0x0Fu} << 12) | (uint32_t{b1 & 0x3Fu} << 6) | (b2 & 0x3Fu);
  if ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFE00 && cp <= 0xFE0F)) return cp;
  return 0;
}

// Whether appendQuoted() writes `text` between its quotes as it is.
bool quotesAsItIs(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (!kPlainBytes[b] && (b < 0x80 || invisibleAt(text, i) != 0)) return false;
  }
  return true;
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    const size_t runStart = i;
    while (i < text.size() && kPlainBytes[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text.data() + runStart, i - runStart);
    if (i == text.size()) break;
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
      appendEscapedCodePoint(out, u);
    } else if (const uint32_t cp = invisibleAt(text, i)) {
      appendEscapedCodePoint(out, cp);
      i += 2;
    } else {
      out += c;
    }
    ++i;
  }
  out += '"';
}

void appendReal(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendDate(std::string& out, double secondsSince2001) {
  char buf[kMaxIsoDateLength];
  if (const size_t length = writeIsoDate(secondsSince2001, IsoFraction::Exact, buf)) {
    out.append(buf, length);
    return;
  }
  out += "date(";
  appendReal(out, secondsSince2001);
  out += ')';
}

// Opens {"dict": ...}, in which a dictionary whose only key is a tag is
// written so that it reads back as a dictionary.
void openWrapper(std::string& out) {
  out += "{\"";
  out += kDictTag;
  out += "\": ";
}

// Whether `count` more characters keep the line that starts at `start` of
// `out` within `limit`.
bool roomFor(const std::string& out, size_t start, size_t limit, size_t count) {
  const size_t used = out.size() - start;
  return used <= limit && count <= limit - used;
}

// Appends the one-line form of a value to `out`, where the line starts at
// `start`. Each part answers false once the line is longer than `limit`, or
// once a string or data would make it so, so that a large value is not
// rendered whole only to learn that it does not fit on a line.
struct LineWriter {
  std::string& out;
  size_t start;
  size_t limit;

  bool write(const PrefValue& v) const { return visitValue(v, *this) && out.size() - start <= limit; }

  bool operator()(const std::string& text) const {
    // Quoted, a string takes at least its bytes and two quotes.
    if (!roomFor(out, start, limit, text.size() + 2)) return false;
    appendQuoted(out, text);
    return true;
  }
  bool operator()(const PrefValue::Integer& integer) const {
    appendIntegerDescription(out, integer);
    return true;
  }
  bool operator()(double d) const {
    appendReal(out, d);
    return true;
  }
  bool operator()(bool b) const {
    out += b ? "true" : "false";
    return true;
  }
  bool operator()(const PrefValue::Date& date) const {
    appendDate(out, date.secondsSince2001);
    return true;
  }
  bool operator()(const PrefValue::Data& bytes) const {
    if (!roomFor(out, start, limit, 2 * bytes.size() + 2)) return false;
    appendDataDescription(out, bytes);
    return true;
  }
  bool operator()(const PrefValue::Array& elements) const {
    out += '[';
    const char* separator = "";
    for (const PrefValue& element : elements) {
      out += separator;
      separator = ", ";
      if (!write(element)) return false;
    }
    out += ']';
    return true;
  }
  bool operator()(const PrefDict& dict) const {
    const bool wrapped = looksTagged(dict);
    if (wrapped) openWrapper(out);
    out += '{';
    const char* separator = "";
    for (const auto& entry : dict) {
      out += separator;
      separator = ", ";
      appendQuoted(out, entry.key);
      out += ": ";
      if (!write(entry.value)) return false;
    }
    out += '}';
    if (wrapped) out += '}';
    return true;
  }
};

// Writes the entries of `dict` one per line, four columns further in than
// `indent`.
void writeEntriesBlock(const PrefDict& dict, size_t indent, OutputBuffer& out) {
  const size_t inner = indent + kIndentStep;
  out.append("{\n");
  const char* separator = "";
  for (const PrefDict::Entry& entry : dict) {
    out.append(separator);
    separator = ",\n";
    out.appendSpaces(inner);
    appendQuoted(out.text(), entry.key);
    out.append(": ");
    writeReadableBlock(entry.value, inner, out);
    out.flushIfFull();
  }
  out.append('\n');
  out.appendSpaces(indent);
  out.append('}');
}

}  // namespace

bool writeReadableLine(const PrefValue& value, size_t limit, OutputBuffer& out) {
  std::string& text = out.text();
  const size_t start = text.size();
  if (LineWriter{text, start, limit}.write(value)) return true;
  text.resize(start);
  return false;
}

void writeReadableBlock(const PrefValue& value, size_t indent, OutputBuffer& out) {
  if (!value.isArray() && !value.isDict()) {
    writeReadableLine(value, std::string::npos, out);
    return;
  }
  if (indent <= kLineWidth && writeReadableLine(value, kLineWidth - indent, out)) return;
  const size_t inner = indent + kIndentStep;
  if (const PrefValue::Array* array = value.asArray()) {
    out.append("[\n");
    const char* separator = "";
    for (const PrefValue& element : *array) {
      out.append(separator);
      separator = ",\n";
      out.appendSpaces(inner);
      writeReadableBlock(element, inner, out);
      out.flushIfFull();
    }
    out.append('\n');
    out.appendSpaces(indent);
    out.append(']');
  } else if (const PrefDict& dict = *value.asDict(); looksTagged(dict)) {
    out.append("{\n");
    out.appendSpaces(inner);
    appendQuoted(out.text(), kDictTag);
    out.append(": ");
    writeEntriesBlock(dict, inner, out);
    out.append('\n');
    out.appendSpaces(indent);
    out.append('}');
  } else {
    writeEntriesBlock(dict, indent, out);
  }
}

void writeName(std::string_view name, NameUse use, OutputBuffer& out) {
  const bool spaced = use == NameUse::BeforeMore ? name.find(' ') != std::string_view::npos
                                                 : !name.empty() && (name.front() == ' ' || name.back() == ' ');
  if (!name.empty() && name.front() != '"' && !spaced && quotesAsItIs(name)) {
    out.append(name);
  } else {
    appendQuoted(out.text(), name);
  }
}

std::string quoted(const std::string& text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace kb::host
