#include "platform/plist/byte_sink.h"

#include <algorithm>

namespace kb {

ByteSink::ByteSink(size_t capacity) {
  capacity = std::max(capacity, kMaxRoom);
  buffer_ = std::make_unique_for_overwrite<char[]>(capacity);
  at_ = buffer_.get();
  end_ = at_ + capacity;
}

void ByteSink::drain() {
  const size_t used = static_cast<size_t>(at_ - buffer_.get());
  take(std::string_view(buffer_.get(), used));
  handedOn_ += used;
  at_ = buffer_.get();
}

// Bytes that do not fit in what is left of the buffer: the buffer is handed
// on first, and bytes that would fill it anyway are handed on directly,
// without a copy.
void ByteSink::appendLarge(std::string_view bytes) {
  drain();
  if (bytes.size() >= spare()) {
    take(bytes);
    handedOn_ += bytes.size();
    return;
  }
  std::memcpy(at_, bytes.data(), bytes.size());
  at_ += bytes.size();
}

void ByteSink::appendUnbuffered(std::string_view bytes) {
  flush();
  if (bytes.empty()) return;
  take(bytes);
  handedOn_ += bytes.size();
}

}  // namespace kb
