/*
 * Gathers appended text and passes it to the stream in large writes, with oversized texts
 * bypassing the buffer.
 */
#include "host/common/output_buffer.h"

namespace kb::host {

// The quarter above the 1 MiB threshold gives the append that crosses it room, up to 256 KiB,
// without a reallocation.
OutputBuffer::OutputBuffer(std::ostream& out) : out_(&out) { pending_.reserve(kFlushSize + kFlushSize / 4); }

void OutputBuffer::write() {
  out_->write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
  pending_.clear();
}

void OutputBuffer::appendWhole(std::string_view text) {
  if (!out_ || holds_ != 0 || text.size() < kFlushSize) {
    pending_.append(text);
    flushIfFull();
    return;
  }
  write();
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
}

void OutputBuffer::flush() {
  if (!out_) return;
  write();
  out_->flush();
}

}  // namespace kb::host
