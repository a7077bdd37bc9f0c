// UTF-8 encoding and decoding, and the UTF-16 conversions of the binary
// property-list form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kb::utf8 {

// A decoded code point and the number of bytes it took.
struct Decoded {
  char32_t codePoint;
  size_t length;
};

// Decodes the character at `text[at]`; absent for an ill-formed sequence
// (overlong, surrogate, beyond U+10FFFF, truncated, or a stray byte).
std::optional<Decoded> decodeAt(std::string_view text, size_t at);

// Appends the UTF-8 form of `cp`, which must be a scalar value (not a
// surrogate, at most U+10FFFF).
void appendUtf8(std::string& out, char32_t cp);

// Decodes the UTF-8 sequence at `text[pos]`, advances `pos` past it and
// returns the code point; an ill-formed sequence (overlong, surrogate, beyond
// U+10FFFF, truncated) consumes one byte and yields U+FFFD.
char32_t nextUtf8(std::string_view text, size_t& pos);

// The length of the longest start of `text` that is ASCII, looked at eight
// bytes at a time.
size_t asciiLength(std::string_view text);

// The length of the longest well-formed UTF-8 start of `text`.
size_t validUtf8Length(std::string_view text);

// Appends the UTF-8 form of `units` big-endian UTF-16 code units at `be`.
// Answers false, leaving `out` partly written, on an unpaired surrogate.
bool appendUtf8FromUtf16BE(std::string& out, const uint8_t* be, size_t units);

// Appends `text` as big-endian UTF-16 and answers the number of code units;
// ill-formed UTF-8 is written as U+FFFD.
size_t appendUtf16BE(std::string& out, std::string_view text);
// The same, stored at `out`, which has room for 2 * text.size() bytes (a
// UTF-16 form never has more units than the UTF-8 form has bytes).
size_t storeUtf16BE(char* out, std::string_view text);

}  // namespace kb::utf8
