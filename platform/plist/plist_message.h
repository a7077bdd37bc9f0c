// How the property-list codec shows bytes and text of a file in its
// messages: a byte by its value, and text as quotedExcerpt()
// (escaped_text.h) quotes it. Internal to the codec.
#pragma once

#include <cstdint>
#include <string>

#include "platform/values/escaped_text.h"

namespace kb::plist {

// "0x" and two upper-case hex digits.
inline std::string hexByte(uint8_t b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("0x") + kHex[b >> 4] + kHex[b & 15];
}

}  // namespace kb::plist
