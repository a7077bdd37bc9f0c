// How the property-list codec shows bytes and text of a file in its
// messages. Internal to the codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kb::plist {

// "0x" and two upper-case hex digits.
inline std::string hexByte(uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

// Text from a file or a value in a message: quoted, cut to a few dozen
// bytes, with quotes, backslashes and control characters escaped, so that a
// message stays one line.
inline std::string quotedExcerpt(std::string_view text) {
  constexpr size_t kMost = 40;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size() && i < kMost; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (text.size() > kMost) out += "...";
  return out + "\"";
}

}  // namespace kb::plist
