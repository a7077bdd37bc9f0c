#include "platform/services/softbank_transform.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/values/utf8.h"

namespace kb {

namespace {

// One SoftBank character and the Unicode sequence it stands for; a sequence
// of one code point has 0 as its second element.
struct SoftbankMapping {
  char32_t codePoint;
  std::array<char32_t, 2> sequence;
};

#include "platform/services/softbank_table.inc"

using utf8::Decoded;
using utf8::appendUtf8;
using utf8::decodeAt;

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
  if (transliteratorId != kSoftbankTransliterator) return false;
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
