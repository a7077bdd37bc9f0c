/*
 * Reads whole folder listings into memory. adoptFolder takes the descriptor from
 * openFolderNoFollow, records device and inode, then calls readListing; it answers true even when
 * the listing failed, which only listError shows.
 */
#include "platform/folder_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kb::folders {

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

int openFolderNoFollow(int parentFd, const char* name) {
  return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void readListing(Folder& folder) {
  folder.entries.clear();
  folder.next = 0;
  folder.listError = 0;
  const int copy = fcntl(folder.fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!dir) {
    folder.listError = errno;
    if (copy >= 0) close(copy);
    return;
  }
  // The duplicate shares its read position with folder.fd, so a repeated reading would otherwise
  // start where the last one ended.
  rewinddir(dir);
  for (;;) {
    // readdir returns null both at the end and on an error; only errno tells them apart.
    errno = 0;
    const dirent* entry = readdir(dir);
    if (!entry) {
      folder.listError = errno;
      break;
    }
    if (!isDotEntry(entry->d_name)) folder.entries.push_back({entry->d_name, entry->d_type});
  }
  closedir(dir);
}

bool adoptFolder(int fd, Folder& folder) {
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close may overwrite the errno that fstat set.
    const int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  folder.fd = fd;
  folder.device = st.st_dev;
  folder.inode = st.st_ino;
  readListing(folder);
  return true;
}

}  // namespace kb::folders
