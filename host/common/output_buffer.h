// Text on its way to an output stream, gathered in one reusable buffer so
// that a large report goes out in a few large writes and no piece of it
// needs a string of its own.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace kb::host {

class OutputBuffer {
 public:
  explicit OutputBuffer(std::ostream& out);
  // A buffer that only gathers its text, for text that goes elsewhere.
  OutputBuffer() = default;
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  void append(char c) { pending_ += c; }
  void append(std::string_view text) { pending_.append(text); }
  void appendSpaces(size_t count) { pending_.append(count, ' '); }
  // Appends `text`, which may be large, and then writes as flushIfFull()
  // does: a text that would fill the buffer goes straight to the stream
  // after the pending text, rather than being copied into it.
  void appendWhole(std::string_view text);

  // The text not yet written, for code that appends to a string. Code that
  // renders a piece tentatively may also cut it back to an earlier length,
  // as long as no flushIfFull() came between.
  std::string& text() { return pending_; }

  // Writes the pending text to the stream once there is much of it, unless
  // a Hold is alive.
  void flushIfFull() {
    if (out_ && holds_ == 0 && pending_.size() >= kFlushSize) write();
  }
  // Writes the pending text and flushes the stream.
  void flush();

  // While one is alive, the text appended stays in text() whole, for code
  // that keeps a copy of what it rendered (flush() still writes).
  class Hold {
   public:
    explicit Hold(OutputBuffer& out) : out_(out) { ++out_.holds_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { --out_.holds_; }

   private:
    OutputBuffer& out_;
  };

 private:
  static constexpr size_t kFlushSize = size_t{1} << 20;

  void write();

  std::ostream* out_ = nullptr;
  std::string pending_;
  size_t holds_ = 0;
};

}  // namespace kb::host
