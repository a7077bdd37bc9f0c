// The standard descriptors of kbmigrate, and its standard output as a stream
// that knows whether everything written to it went out.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>

#include "platform/fs/file_system.h"

namespace kb::host {

// Opens /dev/null in place of a standard descriptor that is closed, so that
// no file the command opens takes its number (a report written to a domain
// file); a standard output opened so refuses every write, as a closed one
// would. A write to a pipe whose reader has gone then fails with EPIPE
// instead of ending the process midway through the command.
void prepareStandardDescriptors(FileSystem& files);

// Descriptor 1 as a stream, written through `files`. A write that fails (a
// full disk, a closed output, a pipe whose reader has gone) is remembered,
// and nothing is written after it.
class StandardOutput : public std::ostream {
 public:
  explicit StandardOutput(FileSystem& files);
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // The error number of the first write that failed; 0 when none did.
  int error() const { return buffer_.error(); }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(FileSystem& files);
    int error() const { return error_; }

   protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

   private:
    // Writes the buffered text; false once a write has failed.
    bool drain();
    bool writeAll(const char* text, size_t size);

    FileSystem& files_;
    std::array<char, 1 << 16> space_{};
    int error_ = 0;
  };

  Buffer buffer_;
};

// Ends the process the way a write to a pipe whose reader has gone ends
// other programs: quietly, by SIGPIPE.
[[noreturn]] void endAsClosedPipe();

}  // namespace kb::host
