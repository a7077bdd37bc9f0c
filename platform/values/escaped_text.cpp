#include "platform/values/escaped_text.h"

#include <array>
#include <cstdint>
#include <optional>

#include "platform/values/utf8.h"

namespace kb {
namespace {

enum class Form { Escaped, Quoted };

// The ASCII bytes that a form keeps as they are: the printable ones, but,
// between quotes, the quote and the backslash. Bytes from 0x80 up start a
// character that is looked at whole.
template <Form form>
constexpr std::array<bool, 256> kKeptBytes = [] {
  std::array<bool, 256> kept{};
  for (size_t b = 0x20; b < 0x7F; ++b) kept[b] = form == Form::Escaped || (b != '"' && b != '\\');
  return kept;
}();

// Whether a form writes the well-formed character `cp` (at least U+0080) as
// an escape: a C1 control always, and between quotes a private-use
// character or a variation selector too.
template <Form form>
bool escapesCharacter(char32_t cp) {
  if (cp <= 0x9F) return true;
  return form == Form::Quoted && ((cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFE00 && cp <= 0xFE0F));
}

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends "\u" and the four lowercase hex digits of `cp` (at most U+FFFF).
void appendCodePointEscape(std::string& out, char32_t cp) {
  const char escape[] = {'\\', 'u', kHexDigits[(cp >> 12) & 15], kHexDigits[(cp >> 8) & 15],
                         kHexDigits[(cp >> 4) & 15], kHexDigits[cp & 15]};
  out.append(escape, sizeof escape);
}

// Appends the escape of the ASCII byte `c` that the form does not keep.
void appendAsciiEscape(std::string& out, char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '"':
    case '\\':
      out += '\\';
      out += c;
      return;
    default:
      appendCodePointEscape(out, static_cast<unsigned char>(c));
  }
}

// The end of the longest run of `text` from `at` that the form keeps as it
// is, and, when a character that it escapes ends the run there, that
// character (absent for a byte that is no well-formed UTF-8).
template <Form form>
size_t keptRunEnd(std::string_view text, size_t at, std::optional<utf8::Decoded>& stop) {
  stop.reset();
  while (at < text.size()) {
    const auto b = static_cast<unsigned char>(text[at]);
    if (kKeptBytes<form>[b]) {
      ++at;
      continue;
    }
    if (b < 0x80) return at;
    const std::optional<utf8::Decoded> decoded = utf8::decodeAt(text, at);
    if (!decoded || escapesCharacter<form>(decoded->codePoint)) {
      stop = decoded;
      return at;
    }
    at += decoded->length;
  }
  return at;
}

template <Form form>
void appendForm(std::string& out, std::string_view text) {
  size_t at = 0;
  std::optional<utf8::Decoded> stop;
  while (at < text.size()) {
    const size_t end = keptRunEnd<form>(text, at, stop);
    out.append(text.data() + at, end - at);
    at = end;
    if (at == text.size()) return;
    const auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      appendAsciiEscape(out, text[at]);
      ++at;
    } else if (stop) {
      appendCodePointEscape(out, stop->codePoint);
      at += stop->length;
    } else {
      const char escape[] = {'\\', 'x', kHexDigits[b >> 4], kHexDigits[b & 15]};
      out.append(escape, sizeof escape);
      ++at;
    }
  }
}

// How much of `text` a message shows.
size_t excerptLength(std::string_view text) {
  if (text.size() <= kLongestExcerpt) return text.size();
  size_t end = kLongestExcerpt;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end == 0 ? kLongestExcerpt : end;
}

}  // namespace

void appendEscaped(std::string& out, std::string_view text) { appendForm<Form::Escaped>(out, text); }

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendEscaped(out, text);
  return out;
}

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  appendForm<Form::Quoted>(out, text);
  out += '"';
}

std::string quotedText(std::string_view text) {
  std::string out;
  appendQuoted(out, text);
  return out;
}

bool quotesAsItIs(std::string_view text) {
  std::optional<utf8::Decoded> stop;
  return keptRunEnd<Form::Quoted>(text, 0, stop) == text.size();
}

std::string excerpt(std::string_view text) {
  const size_t shown = excerptLength(text);
  return std::string(text.substr(0, shown)) + (shown < text.size() ? "..." : "");
}

std::string quotedExcerpt(std::string_view text) {
  const size_t shown = excerptLength(text);
  return quotedText(text.substr(0, shown)) + (shown < text.size() ? "..." : "");
}

std::string shellWord(std::string_view path) {
  constexpr std::string_view kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./@%+=:,-";
  if (!path.empty() && path.find_first_not_of(kPlain) == std::string_view::npos) return std::string(path);
  std::optional<utf8::Decoded> stop;
  const size_t shown = keptRunEnd<Form::Escaped>(path, 0, stop);
  std::string word;
  if (shown > 0 || shown == path.size()) {
    word += '\'';
    for (const char c : path.substr(0, shown)) {
      if (c == '\'') {
        word += "'\\''";
      } else {
        word += c;
      }
    }
    word += '\'';
  }
  if (shown == path.size()) return word;
  word += "\"$(printf '";
  for (const char c : path.substr(shown)) {
    const auto b = static_cast<unsigned char>(c);
    if (kPlain.find(c) != std::string_view::npos && c != '%') {
      word += c;
    } else {
      const char escape[] = {'\\', static_cast<char>('0' + (b >> 6)), static_cast<char>('0' + ((b >> 3) & 7)),
                             static_cast<char>('0' + (b & 7))};
      word.append(escape, sizeof escape);
    }
  }
  if (path.back() == '\n') word += '/';
  word += "')\"";
  return word;
}

}  // namespace kb
