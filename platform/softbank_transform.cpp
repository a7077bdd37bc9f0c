#include "platform/softbank_transform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kb {

namespace {

// One SoftBank character and the Unicode sequence it stands for; a sequence
// of one code point has 0 as its second element.
struct SoftbankMapping {
  char32_t codePoint;
  std::array<char32_t, 2> sequence;
};

#include "platform/softbank_table.inc"

// A decoded code point and the number of bytes it took.
struct Decoded {
  char32_t codePoint;
  size_t length;
};

// Decodes the UTF-8 character at `at`; absent for an invalid, overlong,
// truncated or surrogate encoding.
std::optional<Decoded> decodeAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  size_t length;
  char32_t cp;
  char32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (text.size() - at < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const SoftbankMapping* findByCodePoint(char32_t cp) {
  const auto* end = std::end(kSoftbankToUnicode);
  const auto* it = std::lower_bound(std::begin(kSoftbankToUnicode), end, cp,
                                    [](const SoftbankMapping& m, char32_t key) { return m.codePoint < key; });
  return it != end && it->codePoint == cp ? it : nullptr;
}

const SoftbankMapping* findBySequence(std::array<char32_t, 2> sequence) {
  const auto* end = std::end(kUnicodeToSoftbank);
  const auto* it =
      std::lower_bound(std::begin(kUnicodeToSoftbank), end, sequence,
                       [](const SoftbankMapping& m, const std::array<char32_t, 2>& key) { return m.sequence < key; });
  return it != end && it->sequence == sequence ? it : nullptr;
}

// Rewrites `text` in one pass; `replace` looks at the text from a character
// boundary and answers the replacement and the number of bytes it covers, or
// absent to keep the character. The text is only copied once something is
// replaced.
template <typename Replace>
void rewrite(std::string& text, Replace&& replace) {
  std::string out;
  bool changed = false;
  size_t copiedUpTo = 0;
  size_t at = 0;
  while (at < text.size()) {
    const std::optional<Decoded> current = decodeAt(text, at);
    if (!current) {
      ++at;
      continue;
    }
    std::string replacement;
    if (const std::optional<size_t> covered = replace(text, at, *current, replacement)) {
      if (!changed) {
        out.reserve(text.size() + 8);
        changed = true;
      }
      out.append(text, copiedUpTo, at - copiedUpTo);
      out += replacement;
      at += *covered;
      copiedUpTo = at;
    } else {
      at += current->length;
    }
  }
  if (!changed) return;
  out.append(text, copiedUpTo, std::string::npos);
  text = std::move(out);
}

std::optional<size_t> toUnicode(const std::string&, size_t, const Decoded& current, std::string& replacement) {
  const SoftbankMapping* m = findByCodePoint(current.codePoint);
  if (!m) return std::nullopt;
  appendUtf8(replacement, m->sequence[0]);
  if (m->sequence[1] != 0) appendUtf8(replacement, m->sequence[1]);
  return current.length;
}

std::optional<size_t> toSoftbank(const std::string& text, size_t at, const Decoded& current,
                                 std::string& replacement) {
  // A sequence of two code points (flags, keycaps) takes precedence over its
  // first code point alone.
  if (at + current.length < text.size()) {
    if (const std::optional<Decoded> next = decodeAt(text, at + current.length)) {
      if (const SoftbankMapping* m = findBySequence({current.codePoint, next->codePoint})) {
        appendUtf8(replacement, m->codePoint);
        return current.length + next->length;
      }
    }
  }
  if (const SoftbankMapping* m = findBySequence({current.codePoint, 0})) {
    appendUtf8(replacement, m->codePoint);
    return current.length;
  }
  return std::nullopt;
}

}  // namespace

bool SoftbankSmsTransform::transform(std::string& text, const std::string& transliteratorId, bool reverse) {
  if (transliteratorId != kIdentifier) return false;
  if (reverse) {
    // Every SoftBank character lies in U+E001..U+E53E, whose UTF-8 form
    // starts with the byte 0xEE; text without it has nothing to replace.
    if (text.find('\xEE') != std::string::npos) rewrite(text, toUnicode);
  } else {
    rewrite(text, toSoftbank);
  }
  return true;
}

}  // namespace kb
