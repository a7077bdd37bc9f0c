/*
 * Builds a text inside the object when it fits, otherwise in a heap block whose pointer takes the
 * first bytes, and frees such a block.
 */
#include "platform/pref_string.h"

#include <new>
#include <ostream>

namespace kb {

static_assert(sizeof(PrefString) == 16);

PrefString::PrefString(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    setEmpty();
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[kSizeByte] = static_cast<unsigned char>(text.size());
    return;
  }
  // One allocation holds the header and the text, which gets no terminating zero.
  Block* b = ::new (::operator new(sizeof(Block) + text.size())) Block();
  b->size = text.size();
  std::memcpy(b->text(), text.data(), text.size());
  std::memset(bytes_, 0, sizeof bytes_);
  std::memcpy(bytes_, &b, sizeof b);
  bytes_[kKindByte] = kHeap;
}

void PrefString::freeBlock(Block* block) noexcept {
  block->~Block();
  ::operator delete(block);
}

std::ostream& operator<<(std::ostream& out, const PrefString& s) { return out << s.view(); }

}  // namespace kb
