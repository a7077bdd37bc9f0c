#include "host/readable_value.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

#include "host/iso_date.h"
#include "platform/ordered_chunks.h"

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
  if (const size_t length = writeIsoDate(secondsSince2001, buf)) {
    out.append(buf, length);
    return;
  }
  out += "date(";
  appendReal(out, secondsSince2001);
  out += ')';
}

// Whether `count` more characters keep the line that starts at `start` of
// `out` within `limit`.
bool roomFor(const std::string& out, size_t start, size_t limit, size_t count) {
  const size_t used = out.size() - start;
  return used <= limit && count <= limit - used;
}

// Appends the one-line form of `v` to `out`, where the line starts at
// `start`. Stops early and answers false once the line is longer than
// `limit`, or once a string or data would make it so, so that a large value
// is not rendered whole only to learn that it does not fit on a line.
bool lineInto(const PrefValue& v, std::string& out, size_t start, size_t limit) {
  switch (v.type()) {
    case PrefValue::Type::String: {
      const std::string& text = *v.asString();
      // Quoted, a string takes at least its bytes and two quotes.
      if (!roomFor(out, start, limit, text.size() + 2)) return false;
      appendQuoted(out, text);
      break;
    }
    case PrefValue::Type::Integer:
      appendIntegerDescription(out, *v.asInteger());
      break;
    case PrefValue::Type::Real:
      appendReal(out, *v.asReal());
      break;
    case PrefValue::Type::Boolean:
      out += *v.asBoolean() ? "true" : "false";
      break;
    case PrefValue::Type::Date:
      appendDate(out, v.asDate()->secondsSince2001);
      break;
    case PrefValue::Type::Data: {
      const PrefValue::Data& bytes = *v.asData();
      if (!roomFor(out, start, limit, 2 * bytes.size() + 2)) return false;
      appendDataDescription(out, bytes);
      break;
    }
    case PrefValue::Type::Array: {
      out += '[';
      bool first = true;
      for (const PrefValue& element : *v.asArray()) {
        if (!first) out += ", ";
        first = false;
        if (!lineInto(element, out, start, limit)) return false;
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
        appendQuoted(out, entry.key);
        out += ": ";
        if (!lineInto(entry.value, out, start, limit)) return false;
      }
      out += '}';
      break;
    }
  }
  return out.size() - start <= limit;
}

// A container with at least kParallelFrom children written to a stream has
// them laid out on up to kMaxWorkers threads, kChunkChildren at a time, and
// written in order; the workers stay at most kChunksAhead chunks ahead.
constexpr size_t kParallelFrom = 16384;
constexpr size_t kChunkChildren = 1024;
constexpr unsigned kMaxWorkers = 8;
constexpr size_t kChunksAhead = 2 * kMaxWorkers;
// The room first made for the text of one chunk.
constexpr size_t kPieceRoom = size_t{256} << 10;

// Writes the `count` children from `first` one per line, each indented by
// `inner` and all but the last followed by ",". writeChild(child, inner, to)
// writes one child without its indentation.
template <typename Iterator, typename WriteChild>
void writeChildLines(Iterator first, size_t count, size_t inner, OutputBuffer& out, WriteChild writeChild) {
  const auto writeRun = [&](Iterator from, size_t n, bool afterOthers, OutputBuffer& to) {
    for (size_t i = 0; i < n; ++i, ++from) {
      if (afterOthers || i > 0) to.append(",\n");
      to.appendSpaces(inner);
      writeChild(*from, inner, to);
      to.flushIfFull();
    }
  };
  const size_t chunks = (count + kChunkChildren - 1) / kChunkChildren;
  // A piece laid out on a worker is not split again.
  const unsigned workers = out.writesToStream() && count >= kParallelFrom ? workersFor(chunks, kMaxWorkers) : 0;
  if (workers == 0) {
    writeRun(first, count, false, out);
    return;
  }
  std::vector<Iterator> starts;
  starts.reserve(chunks);
  for (size_t i = 0; i < count; ++i, ++first) {
    if (i % kChunkChildren == 0) starts.push_back(first);
  }
  // The pieces are laid out into buffers made here, at most one per chunk
  // under way, and used again: text gathered on a worker thread would take
  // fresh memory from that thread's allocator, while these reuse what this
  // one has.
  std::vector<std::string> buffers(kChunksAhead + 1);
  std::vector<std::string*> unused;
  for (std::string& buffer : buffers) {
    buffer.reserve(kPieceRoom);
    unused.push_back(&buffer);
  }
  std::mutex mutex;
  produceInOrder<std::string*>(
      chunks, workers, kChunksAhead,
      [&](unsigned, size_t k, std::string*& text) {
        {
          std::lock_guard<std::mutex> hold(mutex);
          text = unused.back();
          unused.pop_back();
        }
        OutputBuffer piece;
        piece.text().swap(*text);
        writeRun(starts[k], std::min(kChunkChildren, count - k * kChunkChildren), k > 0, piece);
        piece.text().swap(*text);
      },
      [&](size_t, std::string*& text) {
        out.append(*text);
        out.flushIfFull();
        text->clear();
        std::lock_guard<std::mutex> hold(mutex);
        unused.push_back(text);
        return true;
      });
}

}  // namespace

bool writeReadableLine(const PrefValue& value, size_t limit, OutputBuffer& out) {
  std::string& text = out.text();
  const size_t start = text.size();
  if (lineInto(value, text, start, limit)) return true;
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
    writeChildLines(array->begin(), array->size(), inner, out,
                    [](const PrefValue& element, size_t at, OutputBuffer& to) { writeReadableBlock(element, at, to); });
    out.append('\n');
    out.appendSpaces(indent);
    out.append(']');
  } else {
    const PrefDict& dict = *value.asDict();
    out.append("{\n");
    writeChildLines(dict.begin(), dict.size(), inner, out, [](const PrefDict::Entry& entry, size_t at, OutputBuffer& to) {
      appendQuoted(to.text(), entry.key);
      to.append(": ");
      writeReadableBlock(entry.value, at, to);
    });
    out.append('\n');
    out.appendSpaces(indent);
    out.append('}');
  }
}

std::string quoted(const std::string& text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

}  // namespace kb::host
