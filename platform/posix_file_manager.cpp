#include "platform/posix_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/folder_listing.h"
#include "platform/folder_readahead.h"

namespace kb {

namespace {

using folders::adoptFolder;
using folders::Folder;
using folders::FolderReadahead;
using folders::Listed;
using folders::openFolderNoFollow;
using folders::readListing;

// Threads reading ahead of a walk: one per core up to this many, none on a
// single core.
constexpr unsigned kMostReaders = 8;

// Folders read ahead and open at once: at most this many, and an eighth of
// the descriptor limit, so that with the stack's own they stay well within it.
constexpr size_t kReadaheadWindow = 64;

unsigned defaultReaders() {
  const unsigned readers = std::clamp(std::thread::hardware_concurrency(), 1u, kMostReaders);
  return readers > 1 ? readers : 0;
}

size_t readaheadWindow() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kReadaheadWindow;
  return std::min<size_t>(kReadaheadWindow, limit.rlim_cur / 8);
}

// Tries to remove a folder that keeps filling up while it is emptied this
// many times before giving up.
constexpr int kEmptyingPasses = 3;

std::optional<std::string> expandedLibrary(const std::string& given) {
  std::string directory = given;
  if (directory == "~" || directory.rfind("~/", 0) == 0) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    directory = home + directory.substr(1);
  }
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  if (directory.empty()) return std::nullopt;
  return directory;
}

// The components of `path` below `root`: empty for `root` itself, absent when
// `path` does not lie within `root` or has a "." or ".." component.
std::optional<std::vector<std::string>> componentsBelow(const std::string& root, const std::string& path) {
  if (path.compare(0, root.size(), root) != 0) return std::nullopt;
  if (path.size() > root.size() && root != "/" && path[root.size()] != '/') return std::nullopt;
  std::vector<std::string> components;
  size_t at = root.size();
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(at, end - at);
    if (component == "." || component == "..") return std::nullopt;
    if (!component.empty()) components.push_back(std::move(component));
    at = end + 1;
  }
  return components;
}

// Opens the folder `root`/`components`[0..count), following no link from
// `root` on (`root` itself included). -1 with errno set on failure.
int openBelow(const std::string& root, const std::vector<std::string>& components, size_t count) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  for (size_t i = 0; i < count && fd >= 0; ++i) {
    const int next = openFolderNoFollow(fd, components[i].c_str());
    const int saved = errno;
    close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

// The folders from the start of a walk down to the current one. At most
// kOpenFolders of them are open at once, so that the depth of a tree is not
// bounded by the process's descriptor limit: the outermost ones are closed,
// and each is reopened through ".." of the folder below it on the way back
// up, which must lead to the very folder that was left. What `ahead` read
// below a folder is given up before the folder is closed.
class FolderStack {
 public:
  explicit FolderStack(FolderReadahead* ahead = nullptr) : ahead_(ahead) {}
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;
  ~FolderStack() {
    for (Folder& folder : folders_) {
      if (folder.fd >= 0) closeFolder(folder);
    }
  }

  bool empty() const { return folders_.empty(); }
  size_t size() const { return folders_.size(); }
  Folder& top() { return folders_.back(); }

  void push(Folder folder) {
    folders_.push_back(std::move(folder));
    if (folders_.size() - closed_ > kOpenFolders) {
      closeFolder(folders_[closed_]);
      folders_[closed_].fd = -1;
      ++closed_;
    }
  }

  // The descriptor of the folder below the top one, reopened when it was
  // closed; -1 with errno set when it cannot be reached any more (ENOENT
  // when ".." now leads elsewhere). The top folder must not be the first.
  int parentOfTop() {
    Folder& parent = folders_[folders_.size() - 2];
    if (parent.fd >= 0) return parent.fd;
    const int fd = openat(top().fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != parent.device || st.st_ino != parent.inode) {
      close(fd);
      errno = ENOENT;
      return -1;
    }
    parent.fd = fd;
    --closed_;
    return fd;
  }

  // Closes the top folder and leaves it; the one below must be open.
  void pop() {
    closeFolder(folders_.back());
    folders_.pop_back();
  }

 private:
  static constexpr size_t kOpenFolders = 128;

  void closeFolder(Folder& folder) {
    if (ahead_) ahead_->release(folder);
    close(folder.fd);
  }

  FolderReadahead* ahead_;
  std::vector<Folder> folders_;
  size_t closed_ = 0;  // the first closed_ folders are closed
};

// One attempt to clear the entry `name` of the folder `dirFd`.
struct Cleared {
  enum Kind { Removed, Gone, Folder, Failed };
  Kind kind;
  int fd = -1;    // Folder: the opened folder, still to be emptied
  int error = 0;  // Failed: the error number
};

Cleared clearEntry(int dirFd, const char* name) {
  int error = 0;
  // A second try, for an entry swapped between a folder and a link or file
  // while it is looked at.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (unlinkat(dirFd, name, 0) == 0) return {Cleared::Removed};
    if (errno == ENOENT) return {Cleared::Gone};
    if (errno != EISDIR) return {Cleared::Failed, -1, errno};
    const int fd = openFolderNoFollow(dirFd, name);
    if (fd >= 0) return {Cleared::Folder, fd};
    if (errno == ENOENT) return {Cleared::Gone};
    if (errno != ELOOP && errno != ENOTDIR) return {Cleared::Failed, -1, errno};
    error = errno;
  }
  return {Cleared::Failed, -1, error};
}

// Removes the entry `name` of the folder `parentFd`, a folder with all it
// holds, depth first. `removed` tells whether this call removed it (false
// when it was already gone).
std::optional<FileError> removeEntry(int parentFd, const std::string& name, const std::string& path, bool& removed) {
  removed = false;
  const Cleared first = clearEntry(parentFd, name.c_str());
  if (first.kind == Cleared::Removed) removed = true;
  if (first.kind == Cleared::Failed) return FileError::fromErrno(path, first.error, "remove");
  if (first.kind != Cleared::Folder) return std::nullopt;

  std::string walkPath = path;
  FolderStack stack;
  Folder root;
  if (!adoptFolder(first.fd, root)) return FileError::fromErrno(path, errno, "remove");
  root.name = name;
  root.pathLength = walkPath.size();
  stack.push(std::move(root));
  while (!stack.empty()) {
    Folder& top = stack.top();
    walkPath.resize(top.pathLength);
    if (top.listError != 0) return FileError::fromErrno(walkPath, top.listError, "remove");
    if (top.next < top.entries.size()) {
      const Listed& entry = top.entries[top.next++];
      std::string childPath = walkPath + "/" + entry.name;
      const Cleared child = clearEntry(top.fd, entry.name.c_str());
      if (child.kind == Cleared::Failed) return FileError::fromErrno(childPath, child.error, "remove");
      if (child.kind != Cleared::Folder) continue;
      Folder folder;
      if (!adoptFolder(child.fd, folder)) return FileError::fromErrno(childPath, errno, "remove");
      folder.name = entry.name;
      folder.pathLength = childPath.size();
      stack.push(std::move(folder));
      walkPath = std::move(childPath);
      continue;
    }
    const int levelParent = stack.size() > 1 ? stack.parentOfTop() : parentFd;
    if (levelParent < 0) return FileError::fromErrno(walkPath, errno, "remove");
    const bool done = unlinkat(levelParent, top.name.c_str(), AT_REMOVEDIR) == 0;
    if (done || errno == ENOENT) {
      if (stack.size() == 1) removed = done;
      stack.pop();
      continue;
    }
    // Something was put into the folder while it was emptied: go over it again.
    if ((errno == ENOTEMPTY || errno == EEXIST) && ++top.passes < kEmptyingPasses) {
      readListing(top);
      continue;
    }
    return FileError::fromErrno(walkPath, errno, "remove");
  }
  return std::nullopt;
}

}  // namespace

PosixFileManager::PosixFileManager(std::string libraryDirectory)
    : PosixFileManager(std::move(libraryDirectory), defaultReaders()) {}

PosixFileManager::PosixFileManager(std::string libraryDirectory, unsigned readers)
    : library_(expandedLibrary(libraryDirectory)), workingLibrary_(library_.value_or("")), readers_(readers) {}

PosixFileManager::PosixFileManager(std::string libraryDirectory, std::string workingCopy)
    : PosixFileManager(std::move(libraryDirectory)) {
  workingLibrary_ = std::move(workingCopy);
}

int PosixFileManager::openInLibrary(const std::vector<std::string>& components, size_t count) const {
  return openBelow(workingLibrary_, components, count);
}

std::optional<std::string> PosixFileManager::userLibraryDirectory() { return library_; }

void PosixFileManager::enumerate(const std::string& directory,
                                 const std::function<void(const std::string& path)>& visit,
                                 const std::function<bool(const FileError& error)>& onError) {
  const std::optional<std::vector<std::string>> components =
      library_ ? componentsBelow(*library_, directory) : std::nullopt;
  const int fd = components ? openInLibrary(*components, components->size())
                            : open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Folder root;
  if (!adoptFolder(fd, root)) {
    if (errno != ENOENT) onError(FileError::fromErrno(directory, errno, "enumerate"));
    return;
  }

  std::string path = directory;
  while (!path.empty() && path.back() == '/') path.pop_back();
  root.pathLength = path.size();
  FolderReadahead ahead(readers_, readaheadWindow());
  FolderStack stack(&ahead);
  ahead.handOut(nullptr, root);
  stack.push(std::move(root));
  while (!stack.empty()) {
    Folder& top = stack.top();
    path.resize(top.pathLength);
    if (top.next == top.entries.size()) {
      const int listError = top.listError;
      if (stack.size() > 1 && stack.parentOfTop() < 0) {
        // The folder above was moved or replaced while this one was walked:
        // the rest of it cannot be reached safely.
        onError(FileError::fromErrno(path, errno, "enumerate"));
        break;
      }
      stack.pop();
      if (listError != 0 && !onError(FileError::fromErrno(path, listError, "enumerate"))) break;
      continue;
    }
    const Listed& entry = top.entries[top.next++];
    // The path of the entry, in place: the next turn cuts it back.
    path += '/';
    path += entry.name;
    bool folder = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(top.fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        if (!onError(FileError::fromErrno(path, errno, "enumerate"))) break;
        continue;
      }
      folder = S_ISDIR(st.st_mode);
    }
    visit(path);
    if (!folder) continue;
    Folder child;
    if (entry.type != DT_DIR || !ahead.take(top, child)) {
      if (!adoptFolder(openFolderNoFollow(top.fd, entry.name.c_str()), child)) {
        // Gone, or no longer a folder (swapped for a link or a file): nothing to enter.
        if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
        if (!onError(FileError::fromErrno(path, errno, "enumerate"))) break;
        continue;
      }
      ahead.handOut(&top, child);
    }
    child.name = entry.name;
    child.pathLength = path.size();
    stack.push(std::move(child));
  }
}

std::optional<FileError> PosixFileManager::removeItem(const std::string& path) {
  const std::optional<std::vector<std::string>> components =
      library_ ? componentsBelow(*library_, path) : std::nullopt;
  if (!components || components->empty()) return FileError::fromErrno(path, EPERM, "remove");
  const int parent = openInLibrary(*components, components->size() - 1);
  if (parent < 0) {
    if (errno == ENOENT) return std::nullopt;
    return FileError::fromErrno(path, errno, "remove");
  }
  bool removed = false;
  std::optional<FileError> error = removeEntry(parent, components->back(), path, removed);
  close(parent);
  if (removed) {
    removed_.push_back(path);
    // Once the entry is gone from its folder durably, what it held is
    // unreachable, so only that folder needs a flush.
    changedFolders_.emplace(components->begin(), components->end() - 1);
  }
  return error;
}

std::optional<DurableFileError> PosixFileManager::flushRemovals() {
  std::optional<DurableFileError> failure;
  for (const std::vector<std::string>& folder : changedFolders_) {
    std::string path = *library_;
    for (const std::string& component : folder) path += "/" + component;
    const int fd = openInLibrary(folder, folder.size());
    std::optional<DurableFileError> error;
    if (fd < 0) {
      if (errno != ENOENT) error = DurableFileError{DurableFileError::Step::OpenFolder, errno, path};
    } else {
      error = flushFolder(fd, path);
      close(fd);
    }
    if (error && !failure) failure = std::move(error);
  }
  return failure;
}

}  // namespace kb
