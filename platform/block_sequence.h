// A sequence of elements kept in blocks that never move once allocated.
//
// Appending never copies earlier elements: a long sequence grows one block at
// a time, with at most one partly used block to spare, where a doubling vector
// would hold its old and its new room at once. The first block grows
// geometrically up to the block size, as a vector does, so a short sequence
// takes the room a vector of it would; every later block holds kBlockSize
// elements, so the element at a position is found in constant time.
//
// A copy shares the blocks of the sequence it copies, each block counting the
// sequences that hold it. A shared block is never changed: the first change
// of an element through one of them, or an element added to it, first copies
// that block into one of the changing sequence's own, so copies of a long
// sequence that differ in a few places share all the other blocks. Reading
// never copies. The counts are atomic, so copies of one sequence may be read,
// changed and dropped on different threads.
#pragma once

#include <algorithm>
#include <atomic>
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

 public:
  // Walks the elements in order, block by block. The end is the
  // default-constructed iterator.
  class const_iterator {
   public:
    const_iterator() = default;
    const T& operator*() const { return *at_; }
    const T* operator->() const { return at_; }
    const_iterator& operator++() {
      if (++at_ == blockEnd_) enter(left_ == 0 ? nullptr : *next_++);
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
    T* const* next_ = nullptr;
    size_t left_ = 0;
  };

  BlockSequence() = default;
  // Shares the blocks that hold elements of `other`.
  BlockSequence(const BlockSequence& other);
  BlockSequence& operator=(const BlockSequence&) = delete;
  ~BlockSequence() {
    for (size_t b = 0; b <= tableCapacity_; ++b) drop(b);
  }

  size_t size() const { return size_; }

  const T& operator[](size_t i) const { return *at(i); }
  // The element at `i` to change, in a block of this sequence's own.
  T& mut(size_t i) { return ownBlock(i >> kShift)[i & kOffsetMask]; }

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
    if (count > firstCapacity_ && firstCapacity_ < kBlockSize) replaceFirst(std::min(count, kBlockSize), size_);
    if (count > kBlockSize) growTable(laterBlocksFor(count));
  }

  // Removes the elements for which remove(element) holds, keeping the order
  // of the others, and frees the blocks left empty; when the rest fits in a
  // smaller first block it is moved into one of exactly its size. The blocks
  // before the first removed element stay as they are, shared or not.
  template <typename Remove>
  void removeIf(Remove&& remove) {
    size_t kept = 0;
    for (size_t i = 0; i < size_; ++i) {
      if (remove(static_cast<const T&>(*at(i)))) continue;
      if (kept != i) {
        // Taking the block of `kept` may replace the block of `i` as well.
        T& to = mut(kept);
        T* from = at(i);
        if (isShared(block(i >> kShift))) {
          to = *from;
        } else {
          to = std::move(*from);
        }
      }
      ++kept;
    }
    shrinkTo(kept);
  }

  const_iterator begin() const {
    const_iterator it;
    it.next_ = table_.get();
    it.left_ = size_;
    if (size_ != 0) it.enter(first_);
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
    it.enter(block(b));
    it.at_ += i & kOffsetMask;
    return it;
  }

  // Calls fn(element&) for every element in order.
  template <typename Fn>
  void forEach(Fn&& fn) {
    for (size_t b = 0; b << kShift < size_; ++b) {
      T* const elements = ownBlock(b);
      T* const stop = elements + countIn(b);
      for (T* e = elements; e != stop; ++e) fn(*e);
    }
  }

 private:
  static constexpr unsigned kShift = std::countr_zero(kBlockSize);
  static constexpr size_t kOffsetMask = kBlockSize - 1;

  // Every block starts with the number of sequences that hold it; its
  // elements follow.
  struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header {
    std::atomic<uint32_t> refs{1};
  };

  static T* allocate(size_t count) {
    void* raw = ::operator new(sizeof(Header) + count * sizeof(T));
    ::new (raw) Header();
    return reinterpret_cast<T*>(static_cast<unsigned char*>(raw) + sizeof(Header));
  }
  static Header& header(const T* elements) {
    return *std::launder(reinterpret_cast<Header*>(
        const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>(elements)) - sizeof(Header)));
  }
  static void deallocate(T* elements) noexcept { ::operator delete(&header(elements)); }
  // Whether another sequence holds the block too. A block held by this
  // sequence alone can gain no other holder meanwhile.
  static bool isShared(const T* elements) { return header(elements).refs.load(std::memory_order_acquire) > 1; }

  // The number of blocks after the first that `count` elements fill.
  static size_t laterBlocksFor(size_t count) { return count == 0 ? 0 : (count - 1) >> kShift; }

  // Block 0 is the first, block b > 0 the table's b - 1.
  T* block(size_t b) const { return b == 0 ? first_ : table_[b - 1]; }
  T*& blockSlot(size_t b) { return b == 0 ? first_ : table_[b - 1]; }
  size_t capacityOf(size_t b) const { return b == 0 ? firstCapacity_ : kBlockSize; }
  // The number of elements in block `b`.
  size_t countIn(size_t b) const {
    const size_t start = b << kShift;
    return start >= size_ ? 0 : std::min<size_t>(size_ - start, kBlockSize);
  }

  T* at(size_t i) const { return block(i >> kShift) + (i & kOffsetMask); }

  // Block `b`, first copied into a block of this sequence's own when another
  // sequence holds it too.
  T* ownBlock(size_t b) {
    T* elements = block(b);
    if (!isShared(elements)) [[likely]] return elements;
    replace(b, capacityOf(b), countIn(b));
    return block(b);
  }

  // Lets go of block `b`, destroying its elements when no other sequence
  // holds it.
  void drop(size_t b) noexcept {
    T* elements = block(b);
    if (!elements) return;
    Header& h = header(elements);
    if (h.refs.load(std::memory_order_acquire) != 1 && h.refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::destroy_n(elements, countIn(b));
    deallocate(elements);
  }

  // Builds the first `count` elements of `from` in the room at `to`: moved
  // when `from` is this sequence's own, copied when it is shared. A copy that
  // fails leaves no element at `to`.
  static void fill(T* to, T* from, size_t count) {
    if (count == 0) return;
    if (isShared(from)) {
      std::uninitialized_copy_n(from, count, to);
    } else {
      std::uninitialized_move_n(from, count, to);
    }
  }

  // Replaces block `b` by a new one of `capacity` elements holding its first
  // `count`.
  void replace(size_t b, size_t capacity, size_t count) {
    T* fresh = capacity == 0 ? nullptr : allocate(capacity);
    if (count != 0) {
      try {
        fill(fresh, block(b), count);
      } catch (...) {
        deallocate(fresh);
        throw;
      }
    }
    drop(b);
    blockSlot(b) = fresh;
  }
  void replaceFirst(size_t capacity, size_t count) {
    replace(0, capacity, count);
    firstCapacity_ = static_cast<uint32_t>(capacity);
  }

  // The place of the next element, in a block of this sequence's own that
  // has room for it; a later block is allocated when the last one is full.
  T* nextPlace() {
    if (size_ < kBlockSize) return ownBlock(0) + size_;
    const size_t b = size_ >> kShift;
    if ((size_ & kOffsetMask) != 0) return ownBlock(b) + (size_ & kOffsetMask);
    if (b > tableCapacity_) growTable(std::max<size_t>(b, 2 * tableCapacity_));
    // A block allocated for an element that then failed to build is kept;
    // no other sequence holds a block without elements.
    T*& elements = table_[b - 1];
    if (!elements) elements = allocate(kBlockSize);
    return elements;
  }

  // Builds `value` at the end of a first block twice as large, then fills
  // the block with the elements, so that `value` may refer to one of them.
  template <typename U>
  void growFirst(U&& value) {
    const size_t capacity = std::min(kBlockSize, std::max<size_t>(1, 2 * size_t{firstCapacity_}));
    T* fresh = allocate(capacity);
    try {
      ::new (static_cast<void*>(fresh + size_)) T(std::forward<U>(value));
      try {
        if (size_ != 0) fill(fresh, first_, size_);
      } catch (...) {
        fresh[size_].~T();
        throw;
      }
    } catch (...) {
      deallocate(fresh);
      throw;
    }
    drop(0);
    first_ = fresh;
    firstCapacity_ = static_cast<uint32_t>(capacity);
  }

  void growTable(size_t capacity) {
    if (capacity <= tableCapacity_) return;
    auto fresh = std::make_unique<T*[]>(capacity);
    std::copy(table_.get(), table_.get() + tableCapacity_, fresh.get());
    table_ = std::move(fresh);
    tableCapacity_ = static_cast<uint32_t>(capacity);
  }

  // Keeps the first `count` elements, at most size(), and lets go of the
  // blocks left empty.
  void shrinkTo(size_t count) {
    for (size_t b = laterBlocksFor(count) + 1; b <= tableCapacity_; ++b) {
      drop(b);
      table_[b - 1] = nullptr;
    }
    if (count < firstCapacity_) {
      replaceFirst(count, count);
    } else if (count != 0) {
      const size_t b = (count - 1) >> kShift;
      const size_t keep = count - (b << kShift);
      if (keep < countIn(b)) {
        if (isShared(block(b))) {
          replace(b, capacityOf(b), keep);
        } else {
          std::destroy_n(block(b) + keep, countIn(b) - keep);
        }
      }
    }
    size_ = static_cast<uint32_t>(count);
  }

  T* first_ = nullptr;
  // The blocks after the first; slots past the last block in use are empty
  // but for a block allocated for an element that failed to build.
  std::unique_ptr<T*[]> table_;
  uint32_t size_ = 0;
  uint32_t firstCapacity_ = 0;
  uint32_t tableCapacity_ = 0;
};

template <typename T, size_t kBlockSize>
BlockSequence<T, kBlockSize>::BlockSequence(const BlockSequence& other) {
  if (other.size_ == 0) return;
  const size_t later = laterBlocksFor(other.size_);
  if (later != 0) table_ = std::make_unique<T*[]>(later);
  for (size_t b = 0; b <= later; ++b) {
    T* elements = other.block(b);
    header(elements).refs.fetch_add(1, std::memory_order_relaxed);
    blockSlot(b) = elements;
  }
  size_ = other.size_;
  firstCapacity_ = other.firstCapacity_;
  tableCapacity_ = static_cast<uint32_t>(later);
}

}  // namespace kb
