/*
 * Keeps descriptors 0 to 2 occupied and turns standard output into a stream whose first failed
 * write sticks. Text collects in a 64 KiB array; overflow, sync and large writes drain it through
 * writeAll, which writes nothing more once error_ is set. A caller has to flush before error() can
 * tell about text still in the array.
 */
#include "host/common/standard_output.h"

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace kb::host {

void prepareStandardDescriptors(FileSystem& files) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is `fd` itself; opened for reading only, a
    // write to it fails with EBADF, as to a closed descriptor.
    UniqueFd opened = files.openToReadAt(AT_FDCWD, "/dev/null", ReadOpen::NamedFile);
    // Releasing it leaves the descriptor open beyond this scope.
    if (opened.get() == fd) opened.release();
  }
  std::signal(SIGPIPE, SIG_IGN);
}

StandardOutput::StandardOutput(FileSystem& files) : std::ostream(nullptr), buffer_(files) { rdbuf(&buffer_); }

StandardOutput::Buffer::Buffer(FileSystem& files) : files_(files) {
  setp(space_.data(), space_.data() + space_.size());
}

bool StandardOutput::Buffer::writeAll(const char* text, size_t size) {
  while (size > 0 && error_ == 0) {
    const ssize_t written = files_.write(STDOUT_FILENO, text, size);
    if (written < 0) {
      // An interrupted write is tried again; any other error is kept and ends the loop.
      if (errno != EINTR) error_ = errno;
      continue;
    }
    text += written;
    size -= static_cast<size_t>(written);
  }
  return error_ == 0;
}

bool StandardOutput::Buffer::drain() {
  const bool written = writeAll(pbase(), static_cast<size_t>(pptr() - pbase()));
  // The space is reset even after a failure: its text is dropped, not tried again.
  setp(space_.data(), space_.data() + space_.size());
  return written;
}

StandardOutput::Buffer::int_type StandardOutput::Buffer::overflow(int_type c) {
  if (!drain()) return traits_type::eof();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  *pptr() = traits_type::to_char_type(c);
  pbump(1);
  return c;
}

std::streamsize StandardOutput::Buffer::xsputn(const char* text, std::streamsize count) {
  if (count <= epptr() - pptr()) {
    traits_type::copy(pptr(), text, static_cast<size_t>(count));
    pbump(static_cast<int>(count));
    return count;
  }
  // Text too long for the space left goes out straight from the caller's memory, after the drain
  // so that the order holds.
  if (!drain() || !writeAll(text, static_cast<size_t>(count))) return 0;
  return count;
}

int StandardOutput::Buffer::sync() { return drain() ? 0 : -1; }

void endAsClosedPipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  // Reached only if the raised signal did not end the process, for instance because it is blocked.
  std::_Exit(128 + SIGPIPE);
}

}  // namespace kb::host
