// A file descriptor owned by one object, closed when it is destroyed.
#pragma once

#include <unistd.h>

namespace kb::host {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // The descriptor; negative when opening it failed.
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace kb::host
