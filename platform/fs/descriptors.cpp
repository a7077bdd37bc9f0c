#include "platform/fs/descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kb {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

}  // namespace

UniqueFd duplicate(int fd) { return UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

FileIdentity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

UniqueFd openFolderPath(const std::string& path) { return UniqueFd(::open(path.c_str(), kFolderFlags)); }

UniqueFd openFolderAt(int folderFd, const std::string& name) {
  return UniqueFd(::openat(folderFd, name.c_str(), kFolderFlags));
}

bool isSymbolicLink(int folderFd, const std::string& name) {
  const int saved = errno;
  struct stat st {};
  const bool link = ::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  errno = saved;
  return link;
}

UniqueFd openFolderBelow(int rootFd, const std::vector<std::string>& components, size_t count) {
  UniqueFd fd = duplicate(rootFd);
  for (size_t i = 0; i < count && fd.valid(); ++i) fd = openFolderAt(fd.get(), components[i]);
  return fd;
}

UniqueFd openRegularFileAt(int folderFd, const std::string& name, struct stat& st) {
  UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return fd;
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

int listEntries(int fd, std::vector<ListedEntry>& entries) {
  entries.clear();
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    const int error = errno;
    if (copy >= 0) ::close(copy);
    return error;
  }
  // The copy shares its position with every earlier listing of `fd`.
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

bool listFolder(int fd, std::vector<std::string>& names) {
  std::vector<ListedEntry> entries;
  const int error = listEntries(fd, entries);
  for (ListedEntry& entry : entries) names.push_back(std::move(entry.name));
  std::sort(names.begin(), names.end());
  errno = error;
  return error == 0;
}

bool readAll(int fd, std::string& bytes, size_t limit) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (static_cast<size_t>(n) > limit - std::min(limit, bytes.size())) {
      errno = EFBIG;
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Owner ownerOf(const struct stat& st) { return {st.st_uid, st.st_gid}; }

Owner ownerOfFolder(int folderFd) {
  struct stat st {};
  if (::fstat(folderFd, &st) != 0) return {::geteuid(), ::getegid()};
  return ownerOf(st);
}

void giveOwner(int fd, const Owner& owner) {
  if (owner.uid == ::geteuid() && owner.gid == ::getegid()) return;
  if (::fchown(fd, owner.uid, owner.gid) == 0 || errno != EPERM) return;
  const int ignored = ::fchown(fd, static_cast<uid_t>(-1), owner.gid);
  (void)ignored;
}

mode_t permittedMode(int fd, mode_t mode, const std::optional<Owner>& recorded) {
  mode &= 07777;
  constexpr mode_t kSetId = S_ISUID | S_ISGID;
  if ((mode & kSetId) == 0) return mode;
  struct stat st {};
  const bool keep = recorded && ::fstat(fd, &st) == 0 && ownerOf(st) == *recorded &&
                    !(::geteuid() == 0 && recorded->uid != 0);
  return keep ? mode : mode & ~kSetId;
}

UniqueFd createFolderAt(int folderFd, const std::string& name, const Owner& owner) {
  if (::mkdirat(folderFd, name.c_str(), 0700) != 0) return UniqueFd();
  UniqueFd fd = openFolderAt(folderFd, name);
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return UniqueFd();
  // Another folder put in its place since, which is not this process's to
  // give away.
  if (st.st_uid != ::geteuid()) {
    errno = EEXIST;
    return UniqueFd();
  }
  giveOwner(fd.get(), owner);
  return fd;
}

UniqueFd createFileAt(int folderFd, const std::string& name, const Owner& owner) {
  UniqueFd fd(::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.valid()) giveOwner(fd.get(), owner);
  return fd;
}

namespace {

// Whether the entry open as `fd`, which this process made just before as a
// `kind` (S_IFLNK, S_IFIFO), still is one and this process's own; false with
// errno set (EEXIST: another entry was put in its place).
bool isOwnNew(int fd, mode_t kind) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if ((st.st_mode & S_IFMT) != kind || st.st_uid != ::geteuid()) {
    errno = EEXIST;
    return false;
  }
  return true;
}

}  // namespace

bool createLinkAt(int folderFd, const std::string& name, const std::string& target, const Owner& owner) {
  if (::symlinkat(target.c_str(), folderFd, name.c_str()) != 0) return false;
  if (owner.uid == ::geteuid() && owner.gid == ::getegid()) return true;
  const UniqueFd link(::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!link.valid() || !isOwnNew(link.get(), S_IFLNK)) return false;
  constexpr int kFlags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW;
  if (::fchownat(link.get(), "", owner.uid, owner.gid, kFlags) != 0 && errno == EPERM) {
    const int ignored = ::fchownat(link.get(), "", static_cast<uid_t>(-1), owner.gid, kFlags);
    (void)ignored;
  }
  return true;
}

UniqueFd createFifoAt(int folderFd, const std::string& name, const Owner& owner) {
  if (::mkfifoat(folderFd, name.c_str(), 0600) != 0) return UniqueFd();
  UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || !isOwnNew(fd.get(), S_IFIFO)) return UniqueFd();
  giveOwner(fd.get(), owner);
  return fd;
}

FolderTrail::FolderTrail(UniqueFd root) {
  struct stat st {};
  const int fd = root.release();
  if (fd >= 0 && ::fstat(fd, &st) != 0) st = {};
  levels_.push_back({fd, identityOf(st), 0});
}

FolderTrail::~FolderTrail() {
  for (const Level& level : levels_) {
    if (level.fd >= 0) ::close(level.fd);
  }
}

std::string_view FolderTrail::name() const {
  if (levels_.size() == 1) return {};
  const size_t start = levels_[levels_.size() - 2].pathLength;
  const size_t from = start == 0 ? 0 : start + 1;
  return std::string_view(path_).substr(from, levels_.back().pathLength - from);
}

bool FolderTrail::enter(const std::string& name) {
  UniqueFd fd = openFolderAt(top(), name);
  if (!fd.valid()) return false;
  return enter(std::move(fd), name);
}

bool FolderTrail::enter(UniqueFd fd, const std::string& name) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  if (!path_.empty()) path_ += '/';
  path_ += name;
  levels_.push_back({fd.release(), identityOf(st), path_.size()});
  if (levels_.size() - 1 - closed_ > kOpenFolders) closeOutermost();
  return true;
}

void FolderTrail::closeOutermost() {
  Level& level = levels_[1 + closed_];
  ::close(level.fd);
  level.fd = -1;
  ++closed_;
}

int FolderTrail::parentOfTop() {
  Level& parent = levels_[levels_.size() - 2];
  if (parent.fd >= 0) return parent.fd;
  const int fd = ::openat(top(), "..", kFolderFlags);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || identityOf(st) != parent.identity) {
    ::close(fd);
    errno = ENOENT;
    return -1;
  }
  parent.fd = fd;
  --closed_;
  return fd;
}

bool FolderTrail::leave() {
  if (parentOfTop() < 0) return false;
  ::close(levels_.back().fd);
  levels_.pop_back();
  path_.resize(levels_.back().pathLength);
  return true;
}

int FolderTrail::moveTo(std::string_view folder) {
  // The deepest folder of the trail that `folder` lies in (or is).
  size_t common = 0;
  while (common < path_.size() && common < folder.size() && path_[common] == folder[common]) ++common;
  size_t keep = levels_.size() - 1;
  while (keep > 0) {
    const size_t length = levels_[keep].pathLength;
    if (length <= common && (folder.size() == length || folder[length] == '/')) break;
    --keep;
  }
  while (levels_.size() - 1 > keep) {
    if (!leave()) return -1;
  }
  size_t at = levels_.back().pathLength;
  while (at < folder.size()) {
    if (at > 0) ++at;  // the "/" before the next name
    const size_t end = std::min(folder.find('/', at), folder.size());
    if (end == at) {
      errno = EINVAL;
      return -1;
    }
    if (!enter(std::string(folder.substr(at, end - at)))) return -1;
    at = end;
  }
  return top();
}

namespace {

// Tries to remove a folder that keeps filling up while it is emptied this
// many times before giving up.
constexpr int kEmptyingPasses = 3;

// One attempt to clear the entry `name` of the folder `dirFd`.
struct Cleared {
  enum Kind { Removed, Gone, Folder, Failed };
  Kind kind;
  UniqueFd folder;  // Folder: the opened folder, still to be emptied
  int error = 0;    // Failed: the error number
};

Cleared clearEntry(int dirFd, const std::string& name) {
  int error = 0;
  // A second try, for an entry swapped between a folder and a link or file
  // while it is looked at.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) return {Cleared::Removed, UniqueFd(), 0};
    if (errno == ENOENT) return {Cleared::Gone, UniqueFd(), 0};
    if (errno != EISDIR) return {Cleared::Failed, UniqueFd(), errno};
    UniqueFd fd = openFolderAt(dirFd, name);
    if (fd.valid()) return {Cleared::Folder, std::move(fd), 0};
    if (errno == ENOENT) return {Cleared::Gone, UniqueFd(), 0};
    if (errno != ELOOP && errno != ENOTDIR) return {Cleared::Failed, UniqueFd(), errno};
    error = errno;
  }
  return {Cleared::Failed, UniqueFd(), error};
}

// A folder being emptied: its listing, read whole when it is entered, so
// that its descriptor may be closed while deeper folders are worked on.
struct Emptying {
  std::vector<ListedEntry> entries;
  size_t next = 0;
  int listError = 0;
  int passes = 0;

  explicit Emptying(int fd) { listError = listEntries(fd, entries); }
};

}  // namespace

int removeTree(int parentFd, const std::string& name, bool& removed, std::string& failedAt) {
  removed = false;
  failedAt.clear();
  Cleared first = clearEntry(parentFd, name);
  if (first.kind == Cleared::Removed) removed = true;
  if (first.kind == Cleared::Failed) failedAt = name;
  if (first.kind != Cleared::Folder) return first.error;

  FolderTrail trail(duplicate(parentFd));
  // The error of what could not be removed, `child` of the deepest folder
  // or that folder itself.
  const auto fail = [&](int error, const std::string& child = "") {
    failedAt = child.empty() ? trail.path() : trail.path() + "/" + child;
    return error;
  };
  if (!trail.enter(std::move(first.folder), name)) {
    failedAt = name;
    return errno;
  }
  std::vector<Emptying> work;
  work.emplace_back(trail.top());
  while (!work.empty()) {
    Emptying& folder = work.back();
    if (folder.listError != 0) return fail(folder.listError);
    if (folder.next < folder.entries.size()) {
      const std::string& child = folder.entries[folder.next++].name;
      Cleared cleared = clearEntry(trail.top(), child);
      if (cleared.kind == Cleared::Failed) return fail(cleared.error, child);
      if (cleared.kind != Cleared::Folder) continue;
      if (!trail.enter(std::move(cleared.folder), child)) return fail(errno, child);
      work.emplace_back(trail.top());
      continue;
    }
    const int above = trail.parentOfTop();
    if (above < 0) return fail(errno);
    const std::string folderName(trail.name());
    const bool done = ::unlinkat(above, folderName.c_str(), AT_REMOVEDIR) == 0;
    if (done || errno == ENOENT) {
      work.pop_back();
      if (work.empty()) {
        removed = done;
        break;
      }
      if (!trail.leave()) return fail(errno);
      continue;
    }
    // Something was put into the folder while it was emptied: go over it again.
    if ((errno == ENOTEMPTY || errno == EEXIST) && ++folder.passes < kEmptyingPasses) {
      folder = Emptying(trail.top());
      continue;
    }
    return fail(errno);
  }
  return 0;
}

LockOutcome lockWithin(int fd, int operation, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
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

}  // namespace kb
