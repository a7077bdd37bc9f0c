// The byte-level pieces of the binary property-list writer: big-endian
// numbers, object markers, the buffers that chunks are written into and the
// writer's tables. Internal to the writer.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/byte_sink.h"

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

template <typename Index>
void storeAllBE(char* at, const Index* values, size_t count, size_t n) {
  withWidth(n, [&](auto width) { storeAllBE<decltype(width)::value>(at, values, count); });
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

// A hash of `text` for the table of recent strings, from its 8-byte words:
// cheaper than a general one for the short strings that most are.
[[gnu::always_inline]] inline size_t recentHash(std::string_view text) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  const char* p = text.data();
  const size_t n = text.size();
  const auto word = [&](size_t at, size_t bytes) {
    uint64_t w = 0;
    std::memcpy(&w, p + at, bytes);
    return w;
  };
  uint64_t h = n * kOdd;
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8) h = (h ^ word(at, 8)) * kOdd;
    h = (h ^ word(n - 8, 8)) * kOdd;
  } else if (n >= 4) {
    h = (h ^ (word(0, 4) << 32 | word(n - 4, 4))) * kOdd;
  } else if (n > 0) {
    h = (h ^ (word(0, 1) << 16 | word(n / 2, 1) << 8 | word(n - 1, 1))) * kOdd;
  }
  return static_cast<size_t>(h ^ (h >> 29) ^ (h >> 47));
}

// Collects the bytes of one chunk, for the writer to append to its sink.
class ChunkSink final : public ByteSink {
 public:
  ChunkSink() : ByteSink(size_t{16} << 10) {}

  void reserve(size_t bytes) { bytes_.reserve(bytes); }
  // Drops the bytes collected so far.
  void clear() {
    flush();
    bytes_.clear();
  }
  // The bytes collected since the last clear(), up to the last flush().
  std::string_view bytes() const { return bytes_; }

 private:
  void take(std::string_view more) override { bytes_ += more; }

  std::string bytes_;
};

// The bytes of one group of offsets that a worker writes. Buffers lie side
// by side and are written by different threads: each starts on its own cache
// line, so that they never share one.
struct alignas(64) GroupBuffer {
  ChunkSink sink;
};

// A table of plain values that grows without setting the room it adds, so
// that the large tables of a value cost no more than what is put in them.
template <typename T>
class Table {
 public:
  size_t size() const { return size_; }
  T* data() { return data_.get(); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void reserve(size_t capacity) {
    if (capacity > capacity_) regrow(capacity);
  }
  // Adds `n` entries for the caller to set and answers where they start.
  size_t grow(size_t n) {
    if (size_ + n > capacity_) [[unlikely]] regrow(std::max(2 * capacity_, size_ + n));
    const size_t at = size_;
    size_ += n;
    return at;
  }
  void push(T v) { data_[grow(1)] = v; }
  T pop() { return data_[--size_]; }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void regrow(size_t capacity) {
    auto more = std::make_unique_for_overwrite<T[]>(capacity);
    std::copy(data_.get(), data_.get() + size_, more.get());
    data_ = std::move(more);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace kb::plist
