// A value kept on the heap in one block with its reference count, shared
// between copies until one of them is changed (copy on write).
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace kb {

// Copying a SharedBox takes another reference to the same block, so it costs
// one pointer in its owner and no allocation. get() reads the value; mut()
// first copies it into a block of this box's own when another box shares it.
// The count is atomic because copies of one value may be taken and dropped
// on different threads. A moved-from box reads as a default T.
template <typename T>
class SharedBox {
 public:
  explicit SharedBox(T value) : block_(new Block(std::move(value))) {}
  SharedBox(const SharedBox& other) noexcept : block_(other.block_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedBox(SharedBox&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  SharedBox& operator=(const SharedBox& other) noexcept {
    SharedBox(other).swap(*this);
    return *this;
  }
  SharedBox& operator=(SharedBox&& other) noexcept {
    SharedBox(std::move(other)).swap(*this);
    return *this;
  }
  ~SharedBox() {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
  }

  const T& get() const { return block_ ? block_->value : empty(); }
  T& mut() {
    if (!block_) {
      block_ = new Block(T());
    } else if (block_->refs.load(std::memory_order_acquire) > 1) {
      SharedBox(block_->value).swap(*this);
    }
    return block_->value;
  }

 private:
  struct Block {
    explicit Block(T v) : value(std::move(v)) {}
    std::atomic<uint32_t> refs{1};
    T value;
  };

  static const T& empty() {
    static const T value;
    return value;
  }
  void swap(SharedBox& other) noexcept { std::swap(block_, other.block_); }

  Block* block_;
};

}  // namespace kb
