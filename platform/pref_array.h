// The elements of an array preference value, in one block on the heap with
// their count and a reference count.
//
// Copies share the block until one of them is changed (copy on write): every
// non-const member first gives this array a block of its own when another
// copy shares it, so a pointer, reference or iterator obtained through one is
// valid until the array is next copied or changed. The interface is the part
// of std::vector that the values need. The count is atomic because copies may
// be taken and dropped on different threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace kb {

class PrefValue;

class PrefArray {
 public:
  using value_type = PrefValue;
  using size_type = size_t;
  using iterator = PrefValue*;
  using const_iterator = const PrefValue*;

  PrefArray() noexcept {}
  PrefArray(std::initializer_list<PrefValue> elements);
  // `count` copies of `value`.
  PrefArray(size_t count, const PrefValue& value);
  PrefArray(const PrefArray& other) noexcept : block_(other.block_), capacity_(other.capacity_) {
    if (block_) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  PrefArray(PrefArray&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)), capacity_(std::exchange(other.capacity_, 0)) {}
  PrefArray& operator=(const PrefArray& other) noexcept {
    PrefArray copy(other);
    swap(copy);
    return *this;
  }
  PrefArray& operator=(PrefArray&& other) noexcept {
    PrefArray moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~PrefArray() { release(); }

  size_t size() const noexcept { return block_ ? block_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  size_t capacity() const noexcept { return capacity_; }
  // Whether this array and `other` are copies that share their elements,
  // and so are equal.
  bool sharesElementsWith(const PrefArray& other) const noexcept { return block_ == other.block_; }

  // The members that reach the elements are defined with PrefValue.
  const PrefValue* data() const noexcept;
  PrefValue* data();
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept;
  iterator begin() { return data(); }
  iterator end();
  const PrefValue& operator[](size_t i) const noexcept;
  PrefValue& operator[](size_t i);
  const PrefValue& front() const noexcept { return (*this)[0]; }
  const PrefValue& back() const noexcept { return (*this)[size() - 1]; }
  PrefValue& back() { return (*this)[size() - 1]; }

  // Makes room for `count` elements in all, in a block of this array's own.
  void reserve(size_t count);
  // Gives back the room beyond the elements held.
  void shrink_to_fit();
  void clear();
  // Drops the elements from `count` on, or adds booleans false up to it.
  void resize(size_t count);
  void push_back(const PrefValue& value);
  void push_back(PrefValue&& value);
  template <typename... Args>
  PrefValue& emplace_back(Args&&... args);
  iterator insert(const_iterator at, PrefValue value);
  iterator erase(const_iterator at);
  iterator erase(const_iterator first, const_iterator last);

  // Removes every element that `remove` accepts, keeping the others in
  // order; answers how many went.
  template <typename Remove>
  friend size_t erase_if(PrefArray& array, Remove&& remove);

  friend bool operator==(const PrefArray& a, const PrefArray& b);

 private:
  // The block: its header, then room for the elements.
  struct Block {
    std::atomic<uint32_t> refs{1};
    uint32_t size = 0;
    PrefValue* elements() { return reinterpret_cast<PrefValue*>(this + 1); }
  };

  void swap(PrefArray& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(capacity_, other.capacity_);
  }
  // Whether this array holds its block and no other copy shares it.
  bool alone() const noexcept { return block_ && block_->refs.load(std::memory_order_acquire) == 1; }
  // Gives the elements room for `capacity`: the block itself resized when
  // this array owns it alone, otherwise a copy.
  void reallocate(size_t capacity);
  void release() noexcept;
  // Makes room for one more element, growing by half as much again.
  void roomForOneMore();

  Block* block_ = nullptr;
  // The room of the block in elements. Every copy sharing a block holds the
  // same room, and only an array that owns its block alone changes it.
  uint32_t capacity_ = 0;
  // Never written by the array: a value that holds an array keeps its tag in
  // the last of these bytes.
  unsigned char unused_[4];
};

}  // namespace kb
