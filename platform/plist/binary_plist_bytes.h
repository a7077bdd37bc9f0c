// The byte-level pieces of the binary property-list writer: big-endian
// numbers and object markers. Internal to the writer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/plist/byte_sink.h"

namespace kb::plist {

// The smallest of 1, 2, 4 and 8 bytes that holds `v`.
inline size_t byteSize(uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFF) return 4;
  return 8;
}

// Stores `v` as N big-endian bytes at `at`.
template <size_t N>
void storeBE(char* at, uint64_t v) {
  if constexpr (N == 1) {
    *at = static_cast<char>(v);
  } else if constexpr (N == 2) {
    const uint16_t be = __builtin_bswap16(static_cast<uint16_t>(v));
    std::memcpy(at, &be, 2);
  } else if constexpr (N == 4) {
    const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(v));
    std::memcpy(at, &be, 4);
  } else {
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(at, &be, 8);
  }
}

// Calls fn(std::integral_constant<size_t, N>()) for the width `n` in bytes
// (1, 2, 4 or 8), so that the width is a constant inside fn.
template <typename Fn>
void withWidth(size_t n, Fn&& fn) {
  switch (n) {
    case 1:
      fn(std::integral_constant<size_t, 1>());
      break;
    case 2:
      fn(std::integral_constant<size_t, 2>());
      break;
    case 4:
      fn(std::integral_constant<size_t, 4>());
      break;
    default:
      fn(std::integral_constant<size_t, 8>());
      break;
  }
}

// Stores `v` as `n` big-endian bytes (n is 1, 2, 4 or 8) and answers n.
inline size_t storeBE(char* at, uint64_t v, size_t n) {
  withWidth(n, [&](auto width) { storeBE<decltype(width)::value>(at, v); });
  return n;
}

// Stores `count` numbers as N big-endian bytes each from `at`.
template <size_t N, typename Index>
void storeAllBE(char* at, const Index* values, size_t count) {
  for (size_t k = 0; k < count; ++k) storeBE<N>(at + k * N, values[k]);
}

// Writes `count` numbers as N big-endian bytes each, as much of them at a
// time as the sink's buffer takes.
template <size_t N, typename Index>
void putAllBE(ByteSink& out, const Index* values, size_t count) {
  while (count > 0) {
    char* at = out.room(N);
    const size_t fit = std::min(count, out.spare() / N);
    storeAllBE<N>(at, values, fit);
    out.advance(fit * N);
    values += fit;
    count -= fit;
  }
}

template <typename Index>
void putAllBE(ByteSink& out, const Index* values, size_t count, size_t n) {
  withWidth(n, [&](auto width) { putAllBE<decltype(width)::value>(out, values, count); });
}

// A marker with its count: in the low nibble, or as a following integer.
inline void putMarker(ByteSink& out, uint8_t kind, uint64_t count) {
  char* at = out.room(10);
  if (count < 0xF) {
    at[0] = static_cast<char>((kind << 4) | count);
    out.advance(1);
    return;
  }
  at[0] = static_cast<char>((kind << 4) | 0xF);
  const size_t n = byteSize(count);
  at[1] = static_cast<char>(0x10 | std::countr_zero(n));
  out.advance(2 + storeBE(at + 2, count, n));
}

// Whether every byte of `text` is ASCII, checked eight at a time.
inline bool isAscii(std::string_view text) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<uint8_t>(text[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

}  // namespace kb::plist
