/*
 * Opens, creates, lists, reads, writes and removes entries relative to open folder descriptors,
 * mostly leaving the cause of a failure in errno. An entry is created as this process's own and
 * handed to its intended owner only afterwards, through a descriptor. FolderTrail holds the chain
 * of folders from a root down to the current one; its outer folders may be closed and reopened
 * through "..", and its path and levels grow and shrink together. removeTree drives such a trail
 * beside a stack of listings, so a deep tree needs neither recursion nor one descriptor per level.
 */
#include "platform/fs/descriptors.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>

namespace kb {

// Inode numbers repeat across devices, so both numbers are needed to recognise a folder.
FileIdentity identityOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// A failed look counts as "not a link". errno is put back, so a caller can ask this while still
// holding the error of an earlier call.
bool isSymbolicLink(FileSystem& files, int folderFd, const std::string& name) {
  const int saved = errno;
  struct stat st {};
  const bool link = files.statAt(folderFd, name, st, Follow::No) == 0 && S_ISLNK(st.st_mode);
  errno = saved;
  return link;
}

// Each component is opened from the descriptor of the one before, which the assignment then
// closes. `count` must not exceed the number of components; removeItem passes one less to reach
// the parent. A count of 0 answers a duplicate of the root, so the caller owns the result in every
// case.
UniqueFd openFolderBelow(FileSystem& files, int rootFd, const std::vector<std::string>& components, size_t count) {
  UniqueFd fd = files.duplicate(rootFd);
  for (size_t i = 0; i < count && fd.valid(); ++i) fd = files.openFolderAt(fd.get(), components[i]);
  return fd;
}

UniqueFd openRegularFileAt(FileSystem& files, int folderFd, const std::string& name, struct stat& st) {
  UniqueFd fd = files.openToReadAt(folderFd, name, ReadOpen::Entry);
  if (!fd.valid()) return fd;
  // The open descriptor is examined, not the name, so `st` describes the very file that is
  // returned even if the name is replaced meanwhile.
  if (files.statOpen(fd.get(), st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  return fd;
}

// Names are appended, and the sort covers whatever `names` already held. When the listing fails
// part way, the entries gathered so far are still delivered along with false.
bool listFolder(FileSystem& files, int fd, std::vector<std::string>& names) {
  std::vector<ListedEntry> entries;
  const int error = files.listEntries(fd, entries);
  for (ListedEntry& entry : entries) names.push_back(std::move(entry.name));
  std::sort(names.begin(), names.end());
  errno = error;
  return error == 0;
}

bool readAll(FileSystem& files, int fd, std::string& bytes, size_t limit) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = files.read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // Content already in `bytes` counts towards the limit, and the subtraction cannot wrap below
    // zero. With a limit of 10 and 8 bytes held, a read of 2 fits and a read of 3 fails with
    // EFBIG, leaving the 8 in place.
    if (static_cast<size_t>(n) > limit - std::min(limit, bytes.size())) {
      errno = EFBIG;
      return false;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

bool writeAll(FileSystem& files, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = files.write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: if 4 of 10 bytes went out, the next turn offers the remaining 6.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Owner ownerOf(const struct stat& st) { return {st.st_uid, st.st_gid}; }

Owner ownerOfFolder(FileSystem& files, int folderFd) {
  struct stat st {};
  // The fallback is the process's own identity, for which giveOwner does nothing.
  if (files.statOpen(folderFd, st) != 0) return {::geteuid(), ::getegid()};
  return ownerOf(st);
}

void giveOwner(FileSystem& files, int fd, const Owner& owner) {
  if (owner.uid == ::geteuid() && owner.gid == ::getegid()) return;
  // Without the right to change the user, EPERM leads to a second try that sets the group alone; a
  // uid of -1 leaves the user as it is. No failure is reported to the caller.
  if (files.setOwner(fd, owner.uid, owner.gid) == 0 || errno != EPERM) return;
  files.setOwner(fd, static_cast<uid_t>(-1), owner.gid);
}

// Since giveOwner reports no failure, the set-ID bits are kept only if the file's actual owner
// matches the recorded one, so this belongs after giveOwner. Mode 04755 without a recorded owner
// becomes 0755. A process running as root also drops the bits when the recorded user is not root.
mode_t permittedMode(FileSystem& files, int fd, mode_t mode, const std::optional<Owner>& recorded) {
  mode &= 07777;
  constexpr mode_t kSetId = S_ISUID | S_ISGID;
  if ((mode & kSetId) == 0) return mode;
  struct stat st {};
  const bool keep = recorded && files.statOpen(fd, st) == 0 && ownerOf(st) == *recorded &&
                    !(::geteuid() == 0 && recorded->uid != 0);
  return keep ? mode : mode & ~kSetId;
}

namespace {

// Whether the entry open as `fd`, which this process made just before as a
// `kind` (S_IFDIR, S_IFLNK, S_IFIFO), still is one and this process's own;
// false with errno set (EEXIST: another entry was put in its place).
bool isOwnNew(FileSystem& files, int fd, mode_t kind) {
  struct stat st {};
  if (files.statOpen(fd, st) != 0) return false;
  // A new entry belongs to the effective user until giveOwner runs, so this check has to come
  // first.
  if ((st.st_mode & S_IFMT) != kind || st.st_uid != ::geteuid()) {
    errno = EEXIST;
    return false;
  }
  return true;
}

}  // namespace

UniqueFd createFolderAt(FileSystem& files, int folderFd, const std::string& name, const Owner& owner) {
  if (files.makeFolderAt(folderFd, name, 0700) != 0) return UniqueFd();
  UniqueFd fd = files.openFolderAt(folderFd, name);
  // Another folder put in its place since is not this process's to give away.
  if (!fd.valid() || !isOwnNew(files, fd.get(), S_IFDIR)) return UniqueFd();
  giveOwner(files, fd.get(), owner);
  return fd;
}

UniqueFd createFileAt(FileSystem& files, int folderFd, const std::string& name, const Owner& owner) {
  // The descriptor comes from the creation itself, so unlike the folder, link and FIFO cases there
  // is no reopening by name to verify.
  UniqueFd fd = files.createFileAt(folderFd, name, 0600);
  if (fd.valid()) giveOwner(files, fd.get(), owner);
  return fd;
}

bool createLinkAt(FileSystem& files, int folderFd, const std::string& name, const std::string& target,
                  const Owner& owner) {
  if (files.makeLinkAt(folderFd, name, target) != 0) return false;
  if (owner.uid == ::geteuid() && owner.gid == ::getegid()) return true;
  const UniqueFd link = files.openEntryAt(folderFd, name);
  if (!link.valid() || !isOwnNew(files, link.get(), S_IFLNK)) return false;
  giveOwner(files, link.get(), owner);
  return true;
}

UniqueFd createFifoAt(FileSystem& files, int folderFd, const std::string& name, const Owner& owner) {
  if (files.makeFifoAt(folderFd, name, 0600) != 0) return UniqueFd();
  UniqueFd fd = files.openToReadAt(folderFd, name, ReadOpen::Entry);
  if (!fd.valid() || !isOwnNew(files, fd.get(), S_IFIFO)) return UniqueFd();
  giveOwner(files, fd.get(), owner);
  return fd;
}

FolderTrail::FolderTrail(FileSystem& files, UniqueFd root) : files_(files) {
  struct stat st {};
  // closeOutermost never closes the root, so this identity is compared only if the root descriptor
  // was invalid from the start.
  if (root.valid() && files_.statOpen(root.get(), st) != 0) st = {};
  levels_.push_back({std::move(root), identityOf(st), 0});
}

// With path "a/bc" and a parent length of 1, the name starts at 2, past the "/", and is "bc". The
// view points into `path_`, so entering or leaving a folder invalidates it.
std::string_view FolderTrail::name() const {
  if (levels_.size() == 1) return {};
  const size_t start = levels_[levels_.size() - 2].pathLength;
  const size_t from = start == 0 ? 0 : start + 1;
  return std::string_view(path_).substr(from, levels_.back().pathLength - from);
}

bool FolderTrail::enter(const std::string& name) {
  UniqueFd fd = files_.openFolderAt(top(), name);
  if (!fd.valid()) return false;
  return enter(std::move(fd), name);
}

// On failure the trail is unchanged and `fd` is closed, as the trail takes ownership of it either
// way.
bool FolderTrail::enter(UniqueFd fd, const std::string& name) {
  struct stat st {};
  if (files_.statOpen(fd.get(), st) != 0) return false;
  if (!path_.empty()) path_ += '/';
  path_ += name;
  levels_.push_back({std::move(fd), identityOf(st), path_.size()});
  if (levels_.size() - 1 - closed_ > kOpenFolders) closeOutermost();
  return true;
}

// The closed levels are always the run 1 to `closed_`, directly below the root, so the next one to
// close is at 1 + `closed_`.
void FolderTrail::closeOutermost() {
  levels_[1 + closed_].fd = UniqueFd();
  ++closed_;
}

int FolderTrail::parentOfTop() {
  Level& parent = levels_[levels_.size() - 2];
  if (parent.fd.valid()) return parent.fd.get();
  UniqueFd fd = files_.openFolderAt(top(), "..");
  if (!fd.valid()) return -1;
  struct stat st {};
  // ".." leads elsewhere if the folder was moved, so the reopened folder must have the identity
  // noted on entry.
  if (files_.statOpen(fd.get(), st) != 0 || identityOf(st) != parent.identity) {
    errno = ENOENT;
    return -1;
  }
  parent.fd = std::move(fd);
  --closed_;
  return parent.fd.get();
}

bool FolderTrail::leave() {
  if (parentOfTop() < 0) return false;
  levels_.pop_back();
  path_.resize(levels_.back().pathLength);
  return true;
}

// Leaves only as many folders as needed, then enters the rest. From "a/bc/d" to "a/b" the common
// text is "a/b", but "bc" is not "b", so the trail goes back to "a" and enters "b". On failure it
// stays at the last folder it reached.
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
    // An empty name arises from a leading, doubled or trailing "/".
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

Cleared clearEntry(FileSystem& files, int dirFd, const std::string& name) {
  int error = 0;
  // A second try, for an entry swapped between a folder and a link or file
  // while it is looked at.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (files.removeAt(dirFd, name, RemoveKind::File) == 0) return {Cleared::Removed, UniqueFd(), 0};
    if (errno == ENOENT) return {Cleared::Gone, UniqueFd(), 0};
    // EISDIR is the sign of a folder, which is opened and handed back for the caller to empty.
    if (errno != EISDIR) return {Cleared::Failed, UniqueFd(), errno};
    UniqueFd fd = files.openFolderAt(dirFd, name);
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

  Emptying(FileSystem& files, int fd) { listError = files.listEntries(fd, entries); }
};

}  // namespace

// `removed` tells whether this call took away the entry itself: one that was already gone gives 0
// with `removed` false. After an error, whatever was deleted inside the folder stays deleted.
int removeTree(FileSystem& files, int parentFd, const std::string& name, bool& removed, std::string& failedAt) {
  removed = false;
  failedAt.clear();
  Cleared first = clearEntry(files, parentFd, name);
  if (first.kind == Cleared::Removed) removed = true;
  if (first.kind == Cleared::Failed) failedAt = name;
  if (first.kind != Cleared::Folder) return first.error;

  FolderTrail trail(files, files.duplicate(parentFd));
  // The error of what could not be removed, `child` of the deepest folder
  // or that folder itself.
  const auto fail = [&](int error, const std::string& child = "") {
    // The trail starts at the parent, so this path begins with `name`; removeItem relies on that
    // when it cuts the name off and appends the rest to its own path.
    failedAt = child.empty() ? trail.path() : trail.path() + "/" + child;
    return error;
  };
  if (!trail.enter(std::move(first.folder), name)) {
    failedAt = name;
    return errno;
  }
  std::vector<Emptying> work;
  work.emplace_back(files, trail.top());
  while (!work.empty()) {
    // This reference dies when `work` grows, so each turn fetches it anew.
    Emptying& folder = work.back();
    if (folder.listError != 0) return fail(folder.listError);
    if (folder.next < folder.entries.size()) {
      const std::string& child = folder.entries[folder.next++].name;
      Cleared cleared = clearEntry(files, trail.top(), child);
      if (cleared.kind == Cleared::Failed) return fail(cleared.error, child);
      if (cleared.kind != Cleared::Folder) continue;
      if (!trail.enter(std::move(cleared.folder), child)) return fail(errno, child);
      work.emplace_back(files, trail.top());
      continue;
    }
    // The parent must be open before the removal: leave() below then finds it open and need not go
    // through ".." of a folder that no longer exists.
    const int above = trail.parentOfTop();
    if (above < 0) return fail(errno);
    const std::string folderName(trail.name());
    const bool done = files.removeAt(above, folderName, RemoveKind::Folder) == 0;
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
      folder = Emptying(files, trail.top());
      continue;
    }
    return fail(errno);
  }
  return 0;
}

}  // namespace kb
