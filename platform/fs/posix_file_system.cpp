// The system's own file system: every file system call of the program.
#include <dirent.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>
#include <vector>

#include "platform/fs/file_system.h"

namespace kb {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

class PosixFileSystem final : public FileSystem {
 public:
  UniqueFd openFolder(const std::string& path, Follow last) override {
    return UniqueFd(::open(path.c_str(), kFolderFlags | (last == Follow::No ? O_NOFOLLOW : 0)));
  }

  UniqueFd openFolderAt(int folderFd, const std::string& name) override {
    return UniqueFd(::openat(folderFd, name.c_str(), kFolderFlags | O_NOFOLLOW));
  }

  UniqueFd openEntryAt(int folderFd, const std::string& name) override {
    return UniqueFd(::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  }

  UniqueFd openToReadAt(int folderFd, const std::string& name, ReadOpen how) override {
    int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC;
    if (how != ReadOpen::Stream) flags |= O_NONBLOCK;
    if (how == ReadOpen::Entry) flags |= O_NOFOLLOW;
    return UniqueFd(::openat(folderFd, name.c_str(), flags));
  }

  UniqueFd createFileAt(int folderFd, const std::string& name, mode_t mode) override {
    return UniqueFd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  }

  UniqueFd openToWrite(const std::string& path, WriteMode how, mode_t mode) override {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (how == WriteMode::Truncate ? O_TRUNC : O_APPEND);
    return UniqueFd(::open(path.c_str(), flags, mode));
  }

  UniqueFd duplicate(int fd) override { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

  int close(UniqueFd fd) override { return ::close(fd.release()); }

  int statAt(int folderFd, const std::string& name, struct stat& st, Follow follow) override {
    return ::fstatat(folderFd, name.c_str(), &st, follow == Follow::No ? AT_SYMLINK_NOFOLLOW : 0);
  }

  int statOpen(int fd, struct stat& st) override { return ::fstat(fd, &st); }

  int readLinkAt(int folderFd, const std::string& name, std::string& target) override {
    target.assign(256, '\0');
    for (;;) {
      const ssize_t n = ::readlinkat(folderFd, name.c_str(), target.data(), target.size());
      if (n < 0) return -1;
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        return 0;
      }
      target.resize(target.size() * 2);
    }
  }

  int listEntries(int folderFd, std::vector<ListedEntry>& entries) override {
    entries.clear();
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
      const int error = errno;
      if (copy >= 0) ::close(copy);
      return error;
    }
    // The copy shares its position with every earlier listing of the folder.
    ::rewinddir(dir);
    int error = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (!entry) {
        error = errno;
        break;
      }
      if (!isDotEntry(entry->d_name)) entries.push_back({entry->d_name, entry->d_type});
    }
    ::closedir(dir);
    return error;
  }

  int freeSpace(int fd, uint64_t& bytes) override {
    struct statvfs fs {};
    if (::fstatvfs(fd, &fs) != 0) return -1;
    bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    return 0;
  }

  int accessAt(int folderFd, const std::string& name, int mode, bool effectiveIds) override {
    return ::faccessat(folderFd, name.c_str(), mode, effectiveIds ? AT_EACCESS : 0);
  }

  int realPath(const std::string& path, std::string& resolved) override {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return -1;
    resolved = buffer;
    return 0;
  }

  ssize_t read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
  ssize_t readAt(int fd, void* buffer, size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* bytes, size_t size) override { return ::write(fd, bytes, size); }
  ssize_t writeAt(int fd, const void* bytes, size_t size, off_t offset) override {
    return ::pwrite(fd, bytes, size, offset);
  }
  off_t seek(int fd, off_t offset, int whence) override { return ::lseek(fd, offset, whence); }
  int truncate(int fd, off_t size) override { return ::ftruncate(fd, size); }

  int flushFile(int fd) override { return ::fsync(fd); }
  int flushFileData(int fd) override { return ::fdatasync(fd); }
  int flushFolder(int fd) override { return ::fsync(fd); }

  int makeFolderAt(int folderFd, const std::string& name, mode_t mode) override {
    return ::mkdirat(folderFd, name.c_str(), mode);
  }
  int makeTemporaryFolder(std::string& pattern) override { return ::mkdtemp(pattern.data()) ? 0 : -1; }
  int makeLinkAt(int folderFd, const std::string& name, const std::string& target) override {
    return ::symlinkat(target.c_str(), folderFd, name.c_str());
  }
  int makeFifoAt(int folderFd, const std::string& name, mode_t mode) override {
    return ::mkfifoat(folderFd, name.c_str(), mode);
  }
  int renameAt(int folderFd, const std::string& from, const std::string& to) override {
    return ::renameat(folderFd, from.c_str(), folderFd, to.c_str());
  }
  int removeAt(int folderFd, const std::string& name, RemoveKind kind) override {
    return ::unlinkat(folderFd, name.c_str(), kind == RemoveKind::Folder ? AT_REMOVEDIR : 0);
  }
  int setMode(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int setOwner(int fd, uid_t uid, gid_t gid) override {
    return ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
  }

  LockOutcome lock(int fd, LockMode mode, std::chrono::milliseconds limit) override {
    using Clock = std::chrono::steady_clock;
    const int operation = mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH;
    const Clock::time_point deadline = Clock::now() + limit;
    std::chrono::milliseconds pause(1);
    for (;;) {
      if (::flock(fd, operation | LOCK_NB) == 0) return LockOutcome::Locked;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return LockOutcome::Failed;
      const Clock::time_point now = Clock::now();
      if (now >= deadline) return LockOutcome::Busy;
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
  }

  void unlock(int fd) override { ::flock(fd, LOCK_UN); }

  std::optional<DurableFileError> beforeChange(FileChange, int, const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

}  // namespace

FileSystem& posixFileSystem() {
  static PosixFileSystem files;
  return files;
}

}  // namespace kb
