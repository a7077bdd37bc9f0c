// A sequence of elements kept in blocks that never move once allocated.
//
// Appending never copies earlier elements: a long sequence grows one block at
// a time, with at most one partly used block to spare, where a doubling vector
// would hold its old and its new room at once. The first block grows
// geometrically up to the block size, as a vector does, so a short sequence
// takes the room a vector of it would; every later block holds kBlockSize
// elements, so the element at a position is found in constant time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace kb {

// Positions are 32-bit: a sequence holds fewer than 2^32 elements.
template <typename T, size_t kBlockSize>
class BlockSequence {
  static_assert(std::has_single_bit(kBlockSize) && kBlockSize <= (size_t{1} << 31));
  static_assert(std::is_nothrow_move_constructible_v<T>);
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  struct FreeBlock {
    void operator()(T* block) const noexcept { ::operator delete(block); }
  };
  using Block = std::unique_ptr<T, FreeBlock>;

 public:
  // Walks the elements in order, block by block. The end is the
  // default-constructed iterator.
  class const_iterator {
   public:
    const_iterator() = default;
    const T& operator*() const { return *at_; }
    const T* operator->() const { return at_; }
    const_iterator& operator++() {
      if (++at_ == blockEnd_) enter(left_ == 0 ? nullptr : (next_++)->get());
      return *this;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }

   private:
    friend class BlockSequence;
    // Moves to the start of `block`, or to the end when there is none.
    void enter(const T* block) {
      if (!block) {
        at_ = nullptr;
        return;
      }
      const size_t count = std::min(left_, kBlockSize);
      at_ = block;
      blockEnd_ = block + count;
      left_ -= count;
    }

    const T* at_ = nullptr;
    const T* blockEnd_ = nullptr;
    // The later blocks not yet entered, and the elements in them.
    const Block* next_ = nullptr;
    size_t left_ = 0;
  };

  BlockSequence() = default;
  BlockSequence(const BlockSequence&) = delete;
  BlockSequence& operator=(const BlockSequence&) = delete;
  ~BlockSequence() { destroy(0); }

  size_t size() const { return size_; }

  T& operator[](size_t i) { return *at(i); }
  const T& operator[](size_t i) const { return *at(i); }

  template <typename U>
  void push_back(U&& value) {
    if (size_ == firstCapacity_ && size_ < kBlockSize) {
      growFirst(std::forward<U>(value));
    } else {
      ::new (static_cast<void*>(nextPlace())) T(std::forward<U>(value));
    }
    ++size_;
  }

  // Makes room for `count` elements in the first block, up to the block size,
  // and in the table of later blocks; the later blocks themselves are
  // allocated as they fill, so a reservation never holds unused blocks.
  void reserve(size_t count) {
    if (count > firstCapacity_ && firstCapacity_ < kBlockSize) resizeFirst(std::min(count, kBlockSize));
    if (count > kBlockSize) growTable(laterBlocksFor(count));
  }

  // Destroys the elements from position `count` on and frees the blocks left
  // empty. When the rest fits in a smaller first block it is moved into one
  // of exactly its size.
  void truncate(size_t count) {
    destroy(count);
    size_ = static_cast<uint32_t>(count);
    for (size_t b = laterBlocksFor(count); b < tableCapacity_; ++b) table_[b].reset();
    if (count < firstCapacity_) resizeFirst(count);
  }

  const_iterator begin() const {
    const_iterator it;
    it.next_ = table_.get();
    it.left_ = size_;
    if (size_ != 0) it.enter(first_.get());
    return it;
  }
  const_iterator end() const { return const_iterator(); }
  // The iterator at element `i`, or the end past the last, in constant time.
  const_iterator iteratorAt(size_t i) const {
    if (i >= size_) return const_iterator();
    const size_t b = i >> kShift;
    const_iterator it;
    it.next_ = table_.get() + b;
    it.left_ = size_ - b * kBlockSize;
    it.enter(b == 0 ? first_.get() : table_[b - 1].get());
    it.at_ += i & (kBlockSize - 1);
    return it;
  }

  // Calls fn(element&) for every element in order.
  template <typename Fn>
  void forEach(Fn&& fn) {
    size_t left = size_;
    for (size_t b = 0; left != 0; ++b) {
      T* block = b == 0 ? first_.get() : table_[b - 1].get();
      const size_t count = std::min(left, kBlockSize);
      for (T* e = block; e != block + count; ++e) fn(*e);
      left -= count;
    }
  }

 private:
  static constexpr unsigned kShift = std::countr_zero(kBlockSize);

  static Block allocate(size_t count) { return Block(static_cast<T*>(::operator new(count * sizeof(T)))); }
  // The number of blocks after the first that `count` elements fill.
  static size_t laterBlocksFor(size_t count) { return count == 0 ? 0 : (count - 1) >> kShift; }

  T* at(size_t i) const {
    return i < kBlockSize ? first_.get() + i : table_[(i >> kShift) - 1].get() + (i & (kBlockSize - 1));
  }

  // The place of the next element, in a block that has room for it; a later
  // block is allocated when the last one is full.
  T* nextPlace() {
    if (size_ < kBlockSize) return first_.get() + size_;
    const size_t b = (size_ >> kShift) - 1;
    if (b >= tableCapacity_) growTable(std::max<size_t>(b + 1, 2 * tableCapacity_));
    // A block allocated for an element that then failed to build is kept.
    if (!table_[b]) table_[b] = allocate(kBlockSize);
    return table_[b].get() + (size_ & (kBlockSize - 1));
  }

  // Builds `value` at the end of a first block twice as large, then moves the
  // elements over, so that `value` may refer to one of them.
  template <typename U>
  void growFirst(U&& value) {
    const size_t capacity = std::min(kBlockSize, std::max<size_t>(1, 2 * size_t{firstCapacity_}));
    Block fresh = allocate(capacity);
    ::new (static_cast<void*>(fresh.get() + size_)) T(std::forward<U>(value));
    relocate(fresh.get());
    first_ = std::move(fresh);
    firstCapacity_ = static_cast<uint32_t>(capacity);
  }

  // Moves the elements of the first block to one of `capacity` elements, at
  // least as many as it holds.
  void resizeFirst(size_t capacity) {
    Block fresh = capacity == 0 ? Block() : allocate(capacity);
    relocate(fresh.get());
    first_ = std::move(fresh);
    firstCapacity_ = static_cast<uint32_t>(capacity);
  }

  void relocate(T* to) {
    const size_t count = std::min<size_t>(size_, kBlockSize);
    for (size_t i = 0; i < count; ++i) {
      T& from = first_.get()[i];
      ::new (static_cast<void*>(to + i)) T(std::move(from));
      from.~T();
    }
  }

  void growTable(size_t capacity) {
    if (capacity <= tableCapacity_) return;
    auto fresh = std::make_unique<Block[]>(capacity);
    std::move(table_.get(), table_.get() + tableCapacity_, fresh.get());
    table_ = std::move(fresh);
    tableCapacity_ = static_cast<uint32_t>(capacity);
  }

  void destroy(size_t from) {
    for (size_t i = from; i < size_;) {
      // The elements from i to the end of its block or of the sequence.
      const size_t stop = std::min<size_t>(size_, (i | (kBlockSize - 1)) + 1);
      for (T* e = at(i); i < stop; ++i, ++e) e->~T();
    }
  }

  Block first_;
  // The blocks after the first; slots past the last block in use are empty.
  std::unique_ptr<Block[]> table_;
  uint32_t size_ = 0;
  uint32_t firstCapacity_ = 0;
  uint32_t tableCapacity_ = 0;
};

}  // namespace kb
