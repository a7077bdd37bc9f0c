/*
 * Converts text between UTF-8, single code points and big-endian UTF-16. One strict decoder,
 * decodeHere, serves decodeAt, nextUtf8, validUtf8Length and storeUtf16BE, so they agree on what
 * is ill-formed and differ only in how they answer it. The bulk conversions size the string once
 * and then store through a raw pointer, so their length bound must hold before the first store.
 */
#include "platform/values/utf8.h"

#include <cstring>

namespace kb::utf8 {

size_t asciiLength(std::string_view text) {
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    // A set top bit marks a non-ASCII byte, in either byte order. The word is not consumed: the
    // byte loop below finds the exact place, and also finishes a tail shorter than eight bytes.
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < text.size() && static_cast<uint8_t>(text[i]) < 0x80) ++i;
  return i;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 02 and 2C (hex), giving the bytes E2 82 AC.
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

namespace {

// decodeAt() itself, inline for the loops of this file.
inline std::optional<Decoded> decodeHere(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  // `at` must be below text.size(): the lead byte is read before any length check.
  const uint8_t lead = byte(at);
  if (lead < 0x80) return Decoded{lead, 1};
  size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  // The lead's high bits give the length and its low bits start the code point; `minimum` is the
  // smallest value that needs that length.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    // 80 to BF only continue a sequence, and F8 to FF never occur in UTF-8.
    return std::nullopt;
  }
  // Keeps the loop below from reading past the end of the view.
  if (text.size() - at < length) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (next & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong; F4 90 80 80 gives
  // 0x110000, beyond the last code point.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return Decoded{cp, length};
}

}  // namespace

std::optional<Decoded> decodeAt(std::string_view text, size_t at) { return decodeHere(text, at); }

char32_t nextUtf8(std::string_view text, size_t& pos) {
  const std::optional<Decoded> decoded = decodeHere(text, pos);
  if (!decoded) {
    // Moving one byte guarantees progress and loses no character that follows: E2 82 41 yields
    // U+FFFD twice, then "A".
    ++pos;
    return 0xFFFD;
  }
  pos += decoded->length;
  return decoded->codePoint;
}

size_t validUtf8Length(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    pos += asciiLength(text.substr(pos));
    if (pos == text.size()) break;
    const std::optional<Decoded> decoded = decodeHere(text, pos);
    if (!decoded) return pos;
    pos += decoded->length;
  }
  return pos;
}

bool appendUtf8FromUtf16BE(std::string& out, const uint8_t* be, size_t units) {
  // Reading byte by byte needs no alignment of `be` and does not depend on the host's byte order.
  const auto unit = [&](size_t i) -> char32_t { return (char32_t{be[2 * i]} << 8) | be[2 * i + 1]; };
  // The length of the UTF-8 form first, checking the surrogates, so that the
  // room is made once and the bytes are stored without a check each.
  size_t length = 0;
  for (size_t i = 0; i < units; ++i) {
    const char32_t u = unit(i);
    if (u < 0x80) {
      length += 1;
    } else if (u < 0x800) {
      length += 2;
    } else if (u < 0xD800 || u > 0xDFFF) {
      length += 3;
    } else if (u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      // A surrogate pair is one code point of four bytes, so its second unit is skipped.
      length += 4;
      ++i;
    } else {
      // Nothing has been appended to `out` yet at this point.
      return false;
    }
  }
  const size_t start = out.size();
  out.resize(start + length);
  char* at = out.data() + start;
  // This pass must store exactly the bytes counted above, as no store is checked against the room.
  for (size_t i = 0; i < units; ++i) {
    char32_t cp = unit(i);
    if (cp < 0x80) {
      *at++ = static_cast<char>(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // The first pass proved that a low surrogate follows, so unit(i + 1) is in range. D83D DE00
      // gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    }
    if (cp < 0x800) {
      *at++ = static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      *at++ = static_cast<char>(0xE0 | (cp >> 12));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      *at++ = static_cast<char>(0xF0 | (cp >> 18));
      *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    *at++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return true;
}

size_t storeUtf16BE(char* out, std::string_view text) {
  char* at = out;
  const auto put = [&at](char32_t u) {
    *at++ = static_cast<char>(u >> 8);
    *at++ = static_cast<char>(u & 0xFF);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<uint8_t>(text[pos]);
    if (lead < 0x80) {
      put(lead);
      ++pos;
      continue;
    }
    const std::optional<Decoded> decoded = decodeHere(text, pos);
    // An ill-formed sequence takes one byte and stands for U+FFFD.
    const char32_t cp = decoded ? decoded->codePoint : 0xFFFD;
    pos += decoded ? decoded->length : 1;
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper ten bits make D83D, its lower ten DE00.
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return static_cast<size_t>(at - out) / 2;
}

size_t appendUtf16BE(std::string& out, std::string_view text) {
  // A UTF-16 form never has more units than the UTF-8 form has bytes, so the
  // room is made once and the units are stored without a check per byte.
  const size_t start = out.size();
  out.resize(start + 2 * text.size());
  const size_t units = storeUtf16BE(out.data() + start, text);
  // Drops the unused room: a two-byte character reserved four bytes and took two.
  out.resize(start + 2 * units);
  return units;
}

}  // namespace kb::utf8
