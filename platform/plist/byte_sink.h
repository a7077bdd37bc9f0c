// A destination for encoded bytes: they are collected in a buffer of fixed
// size, which is handed on whenever it fills, so that a large encoding never
// needs to be held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace kb {

class ByteSink {
 public:
  // The most that room() may be asked for, and the smallest buffer.
  static constexpr size_t kMaxRoom = 64;

  ByteSink(const ByteSink&) = delete;
  ByteSink& operator=(const ByteSink&) = delete;
  virtual ~ByteSink() = default;

  // At least `n` (at most kMaxRoom) writable bytes at the end of the buffer,
  // which the caller fills and then counts with advance().
  char* room(size_t n) {
    if (spare() < n) drain();
    return at_;
  }
  // How many bytes fit before the buffer is handed on.
  size_t spare() const { return static_cast<size_t>(end_ - at_); }
  void advance(size_t n) { at_ += n; }

  void put(char c) { *room(1) = c; ++at_; }
  void append(std::string_view bytes) {
    if (bytes.size() > spare()) {
      appendLarge(bytes);
      return;
    }
    // An empty view may have no data pointer, which memcpy does not take.
    if (bytes.empty()) return;
    std::memcpy(at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }

  // Hands on the bytes in the buffer, then `bytes` where they are, without
  // a copy into the buffer.
  void appendUnbuffered(std::string_view bytes);

  // The number of bytes given so far.
  uint64_t size() const { return handedOn_ + static_cast<uint64_t>(at_ - buffer_.get()); }

  // Hands on the bytes still in the buffer.
  void flush() {
    if (at_ != buffer_.get()) drain();
  }

 protected:
  explicit ByteSink(size_t capacity);

  // Takes the next bytes of the content, in order. The bytes are valid only
  // for the call.
  virtual void take(std::string_view bytes) = 0;

 private:
  void drain();
  void appendLarge(std::string_view bytes);

  std::unique_ptr<char[]> buffer_;
  char* at_;
  char* end_;
  uint64_t handedOn_ = 0;
};

}  // namespace kb
