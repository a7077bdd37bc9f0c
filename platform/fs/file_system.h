// The file system, as the program needs it: one interface for every call it
// makes on files and folders.
//
// Product code reaches files only through a FileSystem it is given. The
// system's own, posixFileSystem(), makes the system calls; it is the only
// code that does. A FileSystemWrapper passes every call on to another
// FileSystem, so that a wrapper overrides the one call it watches or changes:
// a backup keeps what is about to change (beforeChange), a scratch copy skips
// the flushes, a test fails one read or kills the process at a chosen flush.
// What is built of these calls (the durable replacement, the removal of a
// tree, a path of open folders: durable_file.h, descriptors.h) makes each of
// its steps through the FileSystem it is given, so every wrapper sees them.
//
// Calls answer as the system call they stand for does: a descriptor (invalid
// on failure), 0 or a byte count on success, -1 with errno set on failure.
// A name is relative to the open folder given with it, or, with AT_FDCWD, a
// path. Descriptors are held by UniqueFd.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kb {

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

// One entry of a folder listing: its name and the listing's type (d_type).
struct ListedEntry {
  std::string name;
  unsigned char type;
};

// The error of a step that changes a file or folder durably.
struct DurableFileError {
  enum class Step { OpenFolder, CreateTemporary, Write, FlushFile, Rename, FlushFolder };
  Step step;
  // The error number of the failed call.
  int code;
  // The file or folder the failed call worked on.
  std::string path;

  // One line: what failed, on which path, and why.
  std::string message() const;
};

// What is about to happen to an entry (FileSystem::beforeChange).
enum class FileChange { Replace, Remove };

// Whether a link as the last component of a name is followed.
enum class Follow { No, Yes };

// How an entry is removed: a file (or link, FIFO...) or an empty folder.
enum class RemoveKind { File, Folder };

// How a file opened by its path is written: emptied first, or appended to.
enum class WriteMode { Truncate, Append };

// How a file is opened for reading.
enum class ReadOpen {
  // An entry of a device: never through a link (ELOOP), never waiting for a
  // FIFO's writer.
  Entry,
  // A file that the user names, which is to be a regular file: through a
  // link, never waiting for a FIFO's writer.
  NamedFile,
  // An input that the user names, which may be a FIFO or a terminal: through
  // a link, waiting for a FIFO's writer.
  Stream,
};

enum class LockMode { Exclusive, Shared };

// Whether a lock was had.
enum class LockOutcome { Locked, Busy, Failed };

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opening. Each is close-on-exec.

  // The folder at `path`, for reading; with Follow::No a link as its last
  // component is not followed (ENOTDIR, as for another kind of entry).
  virtual UniqueFd openFolder(const std::string& path, Follow last) = 0;
  // The entry `name` of the open folder `folderFd` as a folder, never
  // through a link (ENOTDIR for a link as for another kind of entry); "."
  // and ".." are the folder itself and the one above it.
  virtual UniqueFd openFolderAt(int folderFd, const std::string& name) = 0;
  // The entry `name` itself, whatever it is, to be looked at and not read
  // (O_PATH); a link is the link.
  virtual UniqueFd openEntryAt(int folderFd, const std::string& name) = 0;
  // The entry `name` for reading: as ReadOpen says; never as a controlling
  // terminal.
  virtual UniqueFd openToReadAt(int folderFd, const std::string& name, ReadOpen how) = 0;
  // Creates the file `name` for writing with the permission bits `mode`,
  // never through a link and never over an entry that is there (EEXIST).
  virtual UniqueFd createFileAt(int folderFd, const std::string& name, mode_t mode) = 0;
  // The file at `path` for writing, as `how` says, made with `mode` (less
  // the umask) where it is missing; a link is followed.
  virtual UniqueFd openToWrite(const std::string& path, WriteMode how, mode_t mode) = 0;
  // A second descriptor of the open file `fd`.
  virtual UniqueFd duplicate(int fd) = 0;
  // Closes `fd`, answering what the close answered: a write-back error of
  // the file shows here.
  virtual int close(UniqueFd fd) = 0;

  // Looking.

  // The status of the entry `name`; with Follow::No a link is the link.
  virtual int statAt(int folderFd, const std::string& name, struct stat& st, Follow follow) = 0;
  // The status of the open file `fd`.
  virtual int statOpen(int fd, struct stat& st) = 0;
  // The target text of the link `name`.
  virtual int readLinkAt(int folderFd, const std::string& name, std::string& target) = 0;
  // The entries of the open folder `folderFd` but "." and "..", in the
  // order the listing gives them, read from its start; answers 0, or the
  // error number that cut the listing short (what was read is kept).
  virtual int listEntries(int folderFd, std::vector<ListedEntry>& entries) = 0;
  // The bytes free for this process on the file system of the open file `fd`.
  virtual int freeSpace(int fd, uint64_t& bytes) = 0;
  // Whether this process, by its effective (`effectiveIds`) or its real user
  // and group, may access the entry `name` as `mode` (R_OK, W_OK, X_OK) says.
  virtual int accessAt(int folderFd, const std::string& name, int mode, bool effectiveIds) = 0;
  // The absolute path of `path` without links, "." or "..": it must exist.
  virtual int realPath(const std::string& path, std::string& resolved) = 0;

  // Reading and writing open files; a call may move fewer bytes than asked
  // (the count answered), and one interrupted by a signal fails with EINTR.

  // Reads into `buffer` from the file's position; 0 at its end.
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
  // Reads from `offset`, leaving the position as it is.
  virtual ssize_t readAt(int fd, void* buffer, size_t size, off_t offset) = 0;
  // Writes at the file's position (at its end when it is open to append).
  virtual ssize_t write(int fd, const void* bytes, size_t size) = 0;
  // Writes at `offset`, leaving the position as it is.
  virtual ssize_t writeAt(int fd, const void* bytes, size_t size, off_t offset) = 0;
  // Moves the position, or finds data and holes (SEEK_SET, SEEK_DATA,
  // SEEK_HOLE, as lseek(2)); answers the new position.
  virtual off_t seek(int fd, off_t offset, int whence) = 0;
  // Cuts or extends the open file to `size` bytes (a hole where it grows).
  virtual int truncate(int fd, off_t size) = 0;

  // Durability.

  // Makes the content and the status of the open file `fd` durable (fsync).
  virtual int flushFile(int fd) = 0;
  // Makes its content durable, and what reading it back needs (fdatasync).
  virtual int flushFileData(int fd) = 0;
  // Makes the entries made, renamed or removed in the open folder `fd`
  // durable.
  virtual int flushFolder(int fd) = 0;

  // Changing entries. A call that makes an entry never makes it over one
  // that is there (EEXIST) and gives it the permission bits `mode` less the
  // umask; the entry is this process's own until it is given away.

  virtual int makeFolderAt(int folderFd, const std::string& name, mode_t mode) = 0;
  // Makes a new folder from `pattern`, a path ending in "XXXXXX", which
  // answers the folder's path (mode 0700).
  virtual int makeTemporaryFolder(std::string& pattern) = 0;
  // Makes the symbolic link `name` whose text is `target`.
  virtual int makeLinkAt(int folderFd, const std::string& name, const std::string& target) = 0;
  virtual int makeFifoAt(int folderFd, const std::string& name, mode_t mode) = 0;
  // Renames the entry `from` of the open folder `folderFd` to `to` there,
  // over what `to` names, in one step: `to` is the old entry or the new one.
  virtual int renameAt(int folderFd, const std::string& from, const std::string& to) = 0;
  // Removes the entry `name`: a file (a link, a FIFO...) as itself, or an
  // empty folder (ENOTEMPTY otherwise); EISDIR for a folder as a file.
  virtual int removeAt(int folderFd, const std::string& name, RemoveKind kind) = 0;
  // Sets the permission bits of the open file `fd`.
  virtual int setMode(int fd, mode_t mode) = 0;
  // Gives the open file `fd` the owner and group; (uid_t)-1 or (gid_t)-1
  // leave that one as it is. Any kind of entry: a link opened by
  // openEntryAt is given away itself, never its target.
  virtual int setOwner(int fd, uid_t uid, gid_t gid) = 0;

  // Locks.

  // Takes a flock(2) lock on the open file `fd`, trying again until it is
  // had or `limit` has passed (a limit of zero tries once and never waits):
  // Busy when another open file still holds a lock that keeps it, Failed
  // with errno set when the call failed otherwise.
  virtual LockOutcome lock(int fd, LockMode mode, std::chrono::milliseconds limit) = 0;
  virtual void unlock(int fd) = 0;

  // Changes announced.

  // Called by whatever replaces or removes the entry `name` of the open
  // folder `folderFd` (at `path`, as the caller names it), before its first
  // call that changes anything; the entry may be missing, for a replacement
  // that creates it. The change goes ahead only when this answers no error;
  // the caller reports the error as its own failure. The system itself has
  // nothing to do here; a wrapper that keeps what changes (a backup) does.
  virtual std::optional<DurableFileError> beforeChange(FileChange change, int folderFd, const std::string& name,
                                                       const std::string& path) = 0;
};

// The system's own file system.
FileSystem& posixFileSystem();

// Passes every call on to `target`.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  UniqueFd openFolder(const std::string& path, Follow last) override { return target_.openFolder(path, last); }
  UniqueFd openFolderAt(int folderFd, const std::string& name) override {
    return target_.openFolderAt(folderFd, name);
  }
  UniqueFd openEntryAt(int folderFd, const std::string& name) override { return target_.openEntryAt(folderFd, name); }
  UniqueFd openToReadAt(int folderFd, const std::string& name, ReadOpen how) override {
    return target_.openToReadAt(folderFd, name, how);
  }
  UniqueFd createFileAt(int folderFd, const std::string& name, mode_t mode) override {
    return target_.createFileAt(folderFd, name, mode);
  }
  UniqueFd openToWrite(const std::string& path, WriteMode how, mode_t mode) override {
    return target_.openToWrite(path, how, mode);
  }
  UniqueFd duplicate(int fd) override { return target_.duplicate(fd); }
  int close(UniqueFd fd) override { return target_.close(std::move(fd)); }

  int statAt(int folderFd, const std::string& name, struct stat& st, Follow follow) override {
    return target_.statAt(folderFd, name, st, follow);
  }
  int statOpen(int fd, struct stat& st) override { return target_.statOpen(fd, st); }
  int readLinkAt(int folderFd, const std::string& name, std::string& target) override {
    return target_.readLinkAt(folderFd, name, target);
  }
  int listEntries(int folderFd, std::vector<ListedEntry>& entries) override {
    return target_.listEntries(folderFd, entries);
  }
  int freeSpace(int fd, uint64_t& bytes) override { return target_.freeSpace(fd, bytes); }
  int accessAt(int folderFd, const std::string& name, int mode, bool effectiveIds) override {
    return target_.accessAt(folderFd, name, mode, effectiveIds);
  }
  int realPath(const std::string& path, std::string& resolved) override { return target_.realPath(path, resolved); }

  ssize_t read(int fd, void* buffer, size_t size) override { return target_.read(fd, buffer, size); }
  ssize_t readAt(int fd, void* buffer, size_t size, off_t offset) override {
    return target_.readAt(fd, buffer, size, offset);
  }
  ssize_t write(int fd, const void* bytes, size_t size) override { return target_.write(fd, bytes, size); }
  ssize_t writeAt(int fd, const void* bytes, size_t size, off_t offset) override {
    return target_.writeAt(fd, bytes, size, offset);
  }
  off_t seek(int fd, off_t offset, int whence) override { return target_.seek(fd, offset, whence); }
  int truncate(int fd, off_t size) override { return target_.truncate(fd, size); }

  int flushFile(int fd) override { return target_.flushFile(fd); }
  int flushFileData(int fd) override { return target_.flushFileData(fd); }
  int flushFolder(int fd) override { return target_.flushFolder(fd); }

  int makeFolderAt(int folderFd, const std::string& name, mode_t mode) override {
    return target_.makeFolderAt(folderFd, name, mode);
  }
  int makeTemporaryFolder(std::string& pattern) override { return target_.makeTemporaryFolder(pattern); }
  int makeLinkAt(int folderFd, const std::string& name, const std::string& target) override {
    return target_.makeLinkAt(folderFd, name, target);
  }
  int makeFifoAt(int folderFd, const std::string& name, mode_t mode) override {
    return target_.makeFifoAt(folderFd, name, mode);
  }
  int renameAt(int folderFd, const std::string& from, const std::string& to) override {
    return target_.renameAt(folderFd, from, to);
  }
  int removeAt(int folderFd, const std::string& name, RemoveKind kind) override {
    return target_.removeAt(folderFd, name, kind);
  }
  int setMode(int fd, mode_t mode) override { return target_.setMode(fd, mode); }
  int setOwner(int fd, uid_t uid, gid_t gid) override { return target_.setOwner(fd, uid, gid); }

  LockOutcome lock(int fd, LockMode mode, std::chrono::milliseconds limit) override {
    return target_.lock(fd, mode, limit);
  }
  void unlock(int fd) override { target_.unlock(fd); }

  std::optional<DurableFileError> beforeChange(FileChange change, int folderFd, const std::string& name,
                                               const std::string& path) override {
    return target_.beforeChange(change, folderFd, name, path);
  }

  FileSystem& target() { return target_; }

 private:
  FileSystem& target_;
};

}  // namespace kb
