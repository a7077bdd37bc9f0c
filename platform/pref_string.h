// The text of a preference string or dictionary key, held in 16 bytes.
//
// A string of up to kInlineCapacity bytes is kept inside the object itself;
// a longer one lives in a reference-counted block on the heap that copies
// share. The text never changes once made: a new text is a new PrefString.
// The count is atomic because copies may be taken and dropped on different
// threads.
#pragma once

#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kb {

class PrefString {
 public:
  static constexpr size_t kInlineCapacity = 14;
  // The last byte tells how the text is held. A PrefValue keeps its type in
  // the same byte, so a string value is a PrefString where it lies.
  enum Kind : uint8_t { kInline = 1, kHeap = 2 };

  PrefString() noexcept { setEmpty(); }
  PrefString(std::string_view text);
  PrefString(const std::string& text) : PrefString(std::string_view(text)) {}
  PrefString(const char* text) : PrefString(std::string_view(text)) {}

  PrefString(const PrefString& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    if (kind() == kHeap) block()->refs.fetch_add(1, std::memory_order_relaxed);
  }
  PrefString(PrefString&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.setEmpty();
  }
  PrefString& operator=(const PrefString& other) noexcept {
    PrefString copy(other);
    swap(copy);
    return *this;
  }
  PrefString& operator=(PrefString&& other) noexcept {
    PrefString moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~PrefString() { release(); }

  const char* data() const noexcept { return kind() == kInline ? reinterpret_cast<const char*>(bytes_) : block()->text(); }
  size_t size() const noexcept { return kind() == kInline ? bytes_[kSizeByte] : block()->size; }
  bool empty() const noexcept { return size() == 0; }
  std::string_view view() const noexcept { return std::string_view(data(), size()); }
  operator std::string_view() const noexcept { return view(); }
  std::string str() const { return std::string(view()); }

  friend bool operator==(const PrefString& a, std::string_view b) noexcept { return a.view() == b; }
  // Only for two PrefStrings, so that a comparison with a std::string or a
  // literal is not ambiguous between converting either side.
  template <std::same_as<PrefString> Other>
  friend bool operator==(const PrefString& a, const Other& b) noexcept {
    return a.view() == b.view();
  }

 private:
  struct Block {
    std::atomic<uint32_t> refs{1};
    size_t size = 0;
    char* text() { return reinterpret_cast<char*>(this + 1); }
  };
  static constexpr size_t kSizeByte = 14;
  static constexpr size_t kKindByte = 15;

  Kind kind() const noexcept { return static_cast<Kind>(bytes_[kKindByte]); }
  Block* block() const noexcept {
    Block* b;
    std::memcpy(&b, bytes_, sizeof b);
    return b;
  }
  void setEmpty() noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[kKindByte] = kInline;
  }
  void swap(PrefString& other) noexcept {
    unsigned char held[sizeof bytes_];
    std::memcpy(held, bytes_, sizeof bytes_);
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    std::memcpy(other.bytes_, held, sizeof bytes_);
  }
  void release() noexcept {
    if (kind() == kHeap && block()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) freeBlock(block());
  }
  static void freeBlock(Block* block) noexcept;

  alignas(8) unsigned char bytes_[16];
};

std::ostream& operator<<(std::ostream& out, const PrefString& s);

inline size_t hashText(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace kb
