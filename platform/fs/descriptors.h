// Files and folders reached through open descriptors, built on the calls of
// a FileSystem (file_system.h), which each of them is given.
//
// Everything here works relative to a folder that is open already: an entry
// is opened one component at a time, never through a symbolic link, and
// what was opened is looked at through its own descriptor, never looked up
// again by its path. So what lies below an open folder cannot be swapped for
// something elsewhere by renaming or linking entries above it or beside it
// while the work runs. Alongside: folder listings, whole reads and writes, a
// path of open folders that reaches any depth, the removal of a folder with
// all it holds, and files and folders created with their owner before their
// content and mode.
//
// Each call answers as the calls it makes: -1 (or false) with errno set on
// failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"

namespace kb {

// What identifies a file or folder: its device and inode numbers.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity identityOf(const struct stat& st);

// Whether the entry `name` of the open folder `folderFd` (or the path
// `name`, with AT_FDCWD) is a symbolic link; errno is kept.
bool isSymbolicLink(FileSystem& files, int folderFd, const std::string& name);

// Opens the folder `components`[0..count) below the open folder `rootFd`,
// one component at a time and never through a link (ENOTDIR for a link or a
// non-folder on the way); the root itself for a count of 0.
UniqueFd openFolderBelow(FileSystem& files, int rootFd, const std::vector<std::string>& components, size_t count);

// Opens the entry `name` of the open folder `folderFd` for reading, when it
// is a regular file: never through a link (ELOOP), never waiting for a
// FIFO's writer, and `st` filled from the open file itself, which must be a
// regular file (else EINVAL, with `st` telling what it is).
UniqueFd openRegularFileAt(FileSystem& files, int folderFd, const std::string& name, struct stat& st);

// The names in the open folder `fd` but "." and "..", in byte order; false
// with errno set when it cannot be listed.
bool listFolder(FileSystem& files, int fd, std::vector<std::string>& names);

// Reads the whole content of the open file `fd` into `bytes`, but no more
// than `limit` bytes: false with errno set (EFBIG beyond the limit).
bool readAll(FileSystem& files, int fd, std::string& bytes, size_t limit);

// Writes all of `bytes` to `fd`; false with errno set.
bool writeAll(FileSystem& files, int fd, std::string_view bytes);

// The owner and group of a file.
struct Owner {
  uid_t uid = 0;
  gid_t gid = 0;

  friend bool operator==(const Owner&, const Owner&) = default;
};

Owner ownerOf(const struct stat& st);

// The owner and group of the open folder `folderFd`; this process's own
// when it cannot be looked at.
Owner ownerOfFolder(FileSystem& files, int folderFd);

// Gives the file or folder open as `fd`, which this process created, the
// owner and group `owner`. Where the process may not give the owner it gives
// the group alone, and where it may give neither the entry stays as it is.
void giveOwner(FileSystem& files, int fd, const Owner& owner);

// The permission bits `mode` (07777) cut to what may be set on the file open
// as `fd`, which this process made again for an entry whose owner was
// `recorded` (absent when not known): its set-user-ID and set-group-ID bits
// only when the file has that very owner and group now, and never when this
// process runs as root and made it for another user.
mode_t permittedMode(FileSystem& files, int fd, mode_t mode, const std::optional<Owner>& recorded);

// Creates the folder `name` in the open folder `folderFd`, gives it `owner`
// (giveOwner) and answers it open; it is private to its owner (mode 0700)
// until its own mode is set. EEXIST when the name is taken.
UniqueFd createFolderAt(FileSystem& files, int folderFd, const std::string& name, const Owner& owner);

// Creates the file `name` in the open folder `folderFd` for writing, never
// through a link and never over an entry that is there (EEXIST), gives it
// `owner` and answers it open; mode 0600 until the content is written and
// its own mode set.
UniqueFd createFileAt(FileSystem& files, int folderFd, const std::string& name, const Owner& owner);

// Creates the symbolic link `name` to `target` in the open folder
// `folderFd` and gives it `owner` (as giveOwner does), looking at the link
// it made through a descriptor of its own, so that an entry put in its place
// meanwhile is never given away. False with errno set.
bool createLinkAt(FileSystem& files, int folderFd, const std::string& name, const std::string& target,
                  const Owner& owner);

// Creates the FIFO `name` in the open folder `folderFd`, gives it `owner`
// and answers it open (for reading, without waiting for a writer); mode 0600
// until its own mode is set.
UniqueFd createFifoAt(FileSystem& files, int folderFd, const std::string& name, const Owner& owner);

// A path of open folders, from a root folder down: each is opened in the one
// above it without following a link. Only a bounded number of them stay
// open, so that the depth a path reaches is bounded neither by the
// descriptor limit nor by the longest path the system takes: the outermost
// ones are closed, and each is opened again through ".." of the folder below
// it when the path leaves that one, which must then lead to the very folder
// that was left (else ENOENT: it was moved away).
class FolderTrail {
 public:
  // Starts at the open folder `root`.
  FolderTrail(FileSystem& files, UniqueFd root);
  FolderTrail(const FolderTrail&) = delete;
  FolderTrail& operator=(const FolderTrail&) = delete;

  // The folders entered below the root.
  size_t depth() const { return levels_.size() - 1; }
  // The deepest folder, which is always open.
  int top() const { return levels_.back().fd.get(); }
  // The folder path below the root: the names entered, joined by "/".
  const std::string& path() const { return path_; }
  // The name of the deepest folder in the one above it ("" for the root).
  std::string_view name() const;

  // Opens `name` in the deepest folder, never through a link, and enters
  // it; false with errno set.
  bool enter(const std::string& name);
  // Enters the folder open as `fd`, the entry `name` of the deepest folder.
  bool enter(UniqueFd fd, const std::string& name);
  // Leaves the deepest folder (not the root) for the one above it; false
  // with errno set when that one cannot be reached again, and the trail is
  // then left as it was.
  bool leave();
  // The folder above the deepest one (not the root), opened again when it
  // was closed; -1 with errno set when it cannot be reached.
  int parentOfTop();
  // Goes to the folder at `folder`, a path below the root ("" for the root
  // itself; names joined by "/"), keeping what it has in common with the
  // path it is on; the deepest folder's descriptor, or -1 with errno set
  // when a folder on the way cannot be opened (ENOTDIR for a link or a
  // non-folder), the trail then ending at the last folder reached.
  int moveTo(std::string_view folder);

 private:
  struct Level {
    UniqueFd fd;  // invalid while closed
    FileIdentity identity;
    size_t pathLength;  // of path_ up to and with this folder's name
  };
  static constexpr size_t kOpenFolders = 128;

  void closeOutermost();

  FileSystem& files_;
  std::vector<Level> levels_;
  std::string path_;
  // The first `closed_` levels below the root are closed.
  size_t closed_ = 0;
};

// Removes the entry `name` of the open folder `parentFd`: a link as a link,
// a folder emptied depth first without following any link in it, to any
// depth, and then removed. Answers 0, or the error number of what could not
// be removed, with `failedAt` set to its path below `name` ("" for the entry
// itself). `removed` tells whether this call removed the entry (false when
// it was already gone).
int removeTree(FileSystem& files, int parentFd, const std::string& name, bool& removed, std::string& failedAt);

// How long a command waits for a lock that another process holds, unless it
// is told otherwise: far longer than any command holds one, and still an end
// for one that a process holds for ever.
inline constexpr std::chrono::seconds kDefaultLockWait{300};

}  // namespace kb
