/*
 * Keeps a copy-on-write array in one malloc'd block, a header followed by the elements. Growth and
 * detaching from a shared block both go through reallocate; release drops this array's reference
 * and, with the last one, the block. Members that change elements first secure a block of their
 * own, then update the size in it.
 */
#include "platform/pref_array.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#include "platform/pref_value.h"

namespace kb {

static_assert(sizeof(PrefArray) == 16);

PrefArray::PrefArray(std::initializer_list<PrefValue> elements) {
  reserve(elements.size());
  for (const PrefValue& e : elements) push_back(e);
}

PrefArray::PrefArray(size_t count, const PrefValue& value) {
  reserve(count);
  for (size_t i = 0; i < count; ++i) push_back(value);
}

void PrefArray::release() noexcept {
  // Whoever takes the count from 1 to 0 destroys the elements; acquire-release orders the other
  // holders' earlier accesses before that.
  if (!block_ || block_->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  PrefValue* elements = block_->elements();
  for (uint32_t i = 0; i < block_->size; ++i) elements[i].~PrefValue();
  block_->~Block();
  std::free(block_);
}

void PrefArray::reallocate(size_t capacity) {
  if (capacity > std::numeric_limits<uint32_t>::max()) throw std::length_error("array too large");
  const size_t bytes = sizeof(Block) + capacity * sizeof(PrefValue);
  if (alone()) {
    // A value holds no pointer into itself, so the elements move with their
    // bytes: realloc grows a large block in place or by remapping its pages,
    // without holding the old and the new room at once.
    void* moved = std::realloc(static_cast<void*>(block_), bytes);
    // A failed realloc leaves the old block untouched, so the array still holds its elements when
    // this throws.
    if (!moved) throw std::bad_alloc();
    block_ = static_cast<Block*>(moved);
    capacity_ = static_cast<uint32_t>(capacity);
    return;
  }
  void* room = std::malloc(bytes);
  if (!room) throw std::bad_alloc();
  Block* fresh = ::new (room) Block();
  if (block_) {
    const PrefValue* from = block_->elements();
    PrefValue* to = fresh->elements();
    for (size_t i = 0; i < block_->size; ++i) ::new (static_cast<void*>(to + i)) PrefValue(from[i]);
    fresh->size = block_->size;
  }
  // Dropped only after the copying: the other holders may let go meanwhile, which makes this the
  // last reference.
  release();
  block_ = fresh;
  capacity_ = static_cast<uint32_t>(capacity);
}

void PrefArray::roomForOneMore() {
  const size_t count = size();
  if (alone() && capacity_ > count) return;
  // An owned full block of 10 grows to 15, and one of 1 to 2, where half again would add nothing;
  // a shared block of 10 is copied into room for 11.
  reallocate(alone() ? std::max<size_t>(count + 1, count + count / 2) : count + 1);
}

void PrefArray::reserve(size_t count) {
  if (alone() && capacity_ >= count) return;
  if (!block_ && count == 0) return;
  // A shared block of 5 asked for 2 still needs room for 5, as reallocate copies them all.
  reallocate(std::max(count, size()));
}

void PrefArray::shrink_to_fit() {
  if (capacity_ == size()) return;
  if (empty()) {
    clear();
    return;
  }
  reallocate(size());
}

void PrefArray::clear() {
  PrefArray().swap(*this);
}

void PrefArray::resize(size_t count) {
  reserve(count);
  if (!block_) return;
  PrefValue* elements = block_->elements();
  for (size_t i = count; i < block_->size; ++i) elements[i].~PrefValue();
  for (size_t i = block_->size; i < count; ++i) ::new (static_cast<void*>(elements + i)) PrefValue();
  block_->size = static_cast<uint32_t>(count);
}

void PrefArray::push_back(const PrefValue& value) { emplace_back(value); }

void PrefArray::push_back(PrefValue&& value) { emplace_back(std::move(value)); }

// Positions are taken before a non-const call, which may move the elements
// to a block of this array's own.
PrefArray::iterator PrefArray::insert(const_iterator at, PrefValue value) {
  const size_t position = static_cast<size_t>(at - std::as_const(*this).data());
  push_back(std::move(value));
  PrefValue* elements = data();
  // Inserting x at 1 in a, b, c appends it, then rotates the tail to give a, x, b, c.
  std::rotate(elements + position, elements + size() - 1, elements + size());
  return elements + position;
}

PrefArray::iterator PrefArray::erase(const_iterator first, const_iterator last) {
  const size_t from = static_cast<size_t>(first - std::as_const(*this).data());
  const size_t to = static_cast<size_t>(last - std::as_const(*this).data());
  PrefValue* elements = data();
  if (from == to) return elements + from;
  // Erasing from 1 up to 3 in five elements moves the last two down to 1 and 2; resize then
  // destroys the two left over.
  std::move(elements + to, elements + size(), elements + from);
  resize(size() - (to - from));
  return data() + from;
}

bool operator==(const PrefArray& a, const PrefArray& b) {
  if (a.size() != b.size()) return false;
  if (a.block_ == b.block_) return true;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

}  // namespace kb
