/*
 * Lists open folders and walks down from one by descriptor, leaving the caller's descriptor open
 * and errno meaningful on failure.
 */
#include "host/run/file_descriptor.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kb::host {

bool listFolder(int fd, std::vector<std::string>& names) {
  // closedir also closes the descriptor given to fdopendir, so the listing works on a duplicate.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    const int saved = errno;
    if (copy >= 0) ::close(copy);
    errno = saved;
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) break;
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  const int error = errno;
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  errno = error;
  return error == 0;
}

int openFolderBelow(int rootFd, const std::vector<std::string>& components, size_t count) {
  // Starting from a duplicate lets the loop close each folder it leaves. A `count` of 0 returns
  // that duplicate.
  int fd = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
  for (size_t i = 0; i < count && fd >= 0; ++i) {
    const int next = ::openat(fd, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

}  // namespace kb::host
