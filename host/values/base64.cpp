/*
 * Turns bytes into base64 text and back, three bytes to four characters, six bits each. The
 * encoder sizes its output beforehand and fills it in place, while the decoder shifts characters
 * through a bit buffer and refuses text that is not exact.
 */
#include "host/values/base64.h"

namespace kb::host {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

void appendBase64(std::string& out, const std::vector<uint8_t>& bytes) {
  const size_t start = out.size();
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters, padding included.
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* at = out.data() + start;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *at++ = kAlphabet[(n >> 18) & 63];
    *at++ = kAlphabet[(n >> 12) & 63];
    *at++ = kAlphabet[(n >> 6) & 63];
    *at++ = kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    *at++ = kAlphabet[(n >> 18) & 63];
    *at++ = kAlphabet[(n >> 12) & 63];
    *at++ = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    *at = '=';
  }
}

std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
  size_t padding = 0;
  // Strips at most two "="; a third stays in the text and is refused by sextet.
  while (!text.empty() && text.back() == '=' && padding < 2) {
    text.remove_suffix(1);
    ++padding;
  }
  // One character beyond a whole group carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  // "QQ" and "QQ==" pass, "QQ=" does not.
  if (padding > 0 && (text.size() + padding) % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    // "QQ" gives 16 << 6 | 16 = 1040, 12 bits; 1040 >> 4 is the byte 65, and the 4 bits left are
    // zero. Older bits shifted out at the top were already written.
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // The bits left over must be zero, or the text names bytes it does not hold.
  if ((buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace kb::host
