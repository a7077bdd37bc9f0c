#include "host/values/readable_value.h"

#include <charconv>
#include <cmath>

#include "host/values/value_tags.h"
#include "platform/values/escaped_text.h"
#include "platform/values/iso_date.h"

namespace kb::host {
namespace {

constexpr size_t kLineWidth = 100;
constexpr size_t kIndentStep = 4;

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
void writeEntriesBlock(const PrefDict& dict, size_t indent, OutputBuffer& out, RenderedOnce* once) {
  const size_t inner = indent + kIndentStep;
  out.append("{\n");
  const char* separator = "";
  for (const PrefDict::Entry& entry : dict) {
    out.append(separator);
    separator = ",\n";
    out.appendSpaces(inner);
    appendQuoted(out.text(), entry.key);
    out.append(": ");
    writeReadableBlock(entry.value, inner, out, once);
    out.flushIfFull();
  }
  out.append('\n');
  out.appendSpaces(indent);
  out.append('}');
}

void writeBlock(const PrefValue& value, size_t indent, OutputBuffer& out, RenderedOnce* once) {
  if (indent <= kLineWidth && writeReadableLine(value, kLineWidth - indent, out)) return;
  const size_t inner = indent + kIndentStep;
  if (const PrefValue::Array* array = value.asArray()) {
    out.append("[\n");
    const char* separator = "";
    for (const PrefValue& element : *array) {
      out.append(separator);
      separator = ",\n";
      out.appendSpaces(inner);
      writeReadableBlock(element, inner, out, once);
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
    writeEntriesBlock(dict, inner, out, once);
    out.append('\n');
    out.appendSpaces(indent);
    out.append('}');
  } else {
    writeEntriesBlock(dict, indent, out, once);
  }
}

}  // namespace

bool writeReadableLine(const PrefValue& value, size_t limit, OutputBuffer& out) {
  std::string& text = out.text();
  const size_t start = text.size();
  if (LineWriter{text, start, limit}.write(value)) return true;
  text.resize(start);
  return false;
}

void writeReadableBlock(const PrefValue& value, size_t indent, OutputBuffer& out, RenderedOnce* once) {
  if (!value.isArray() && !value.isDict()) {
    writeReadableLine(value, std::string::npos, out);
  } else if (once) {
    once->append(value, indent, out,
                 [once](const PrefValue& v, size_t at, OutputBuffer& to) { writeBlock(v, at, to, once); });
  } else {
    writeBlock(value, indent, out, nullptr);
  }
}

bool namesAsItIs(std::string_view name, NameUse use) {
  const bool spaced = use == NameUse::BeforeMore ? name.find(' ') != std::string_view::npos
                                                 : !name.empty() && (name.front() == ' ' || name.back() == ' ');
  return !name.empty() && name.front() != '"' && !spaced && quotesAsItIs(name);
}

void writeName(std::string_view name, NameUse use, OutputBuffer& out) {
  if (namesAsItIs(name, use)) {
    out.append(name);
  } else {
    appendQuoted(out.text(), name);
  }
}

}  // namespace kb::host
