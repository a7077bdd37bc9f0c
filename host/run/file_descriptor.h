// Owned file descriptors, and open folders: listed, and opened below one
// another without following a link.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

namespace kb::host {

// A file descriptor owned by one object, closed when it is destroyed.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  // The descriptor; negative when opening it failed.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The names in the open folder `fd` but "." and "..", in byte order; false
// with errno set when it cannot be listed.
bool listFolder(int fd, std::vector<std::string>& names);

// Opens the folder `components`[0..count) below the open folder `rootFd`,
// one component at a time and never through a link. -1 with errno set when
// it cannot (ELOOP or ENOTDIR for a link or a non-folder on the way).
int openFolderBelow(int rootFd, const std::vector<std::string>& components, size_t count);

}  // namespace kb::host
