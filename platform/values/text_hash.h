// The hash of a text for the in-memory tables of values: a dictionary's
// index of its keys, the binary writer's table of recent strings.
//
// std::hash of a string is an out-of-line call into the C++ library that
// mixes every byte; at scale 1 it was 6% of a run (a key hashed when a file
// is decoded, when a step looks it up, when the writer meets it). This one is
// inline and takes the text eight bytes at a time: a multiply and a rotate a
// word, one final mix so that the low bits, which choose a table's slot,
// depend on every byte. It is no defence against chosen collisions, which a
// table of a device's own keys does not need: the probing stays correct
// whatever the hashes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace kb {

// The final mix of MurmurHash3: every bit of `h` reaches every bit of the
// result.
inline uint64_t finalMix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

inline uint64_t hashText(std::string_view text) {
  constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
  const char* at = text.data();
  size_t left = text.size();
  uint64_t h = static_cast<uint64_t>(left) * kMultiplier;
  while (left >= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    h = ((h ^ word) * kMultiplier);
    h = (h << 29) | (h >> 35);
    at += 8;
    left -= 8;
  }
  // The last one to seven bytes, in at most two loads of fixed size (a
  // copy of a variable size would be a call): four bytes from each end,
  // which may overlap, or the first, middle and last byte. With the length
  // mixed in first, no two tails of one length give one word.
  if (left >= 4) {
    uint32_t first, last;
    std::memcpy(&first, at, 4);
    std::memcpy(&last, at + left - 4, 4);
    h = (h ^ (uint64_t{first} | (uint64_t{last} << 32))) * kMultiplier;
  } else if (left > 0) {
    const auto byte = [at](size_t i) { return uint64_t{static_cast<uint8_t>(at[i])}; };
    h = (h ^ (byte(0) | (byte(left / 2) << 8) | (byte(left - 1) << 16))) * kMultiplier;
  }
  return finalMix(h);
}

}  // namespace kb
