#include "platform/files/posix_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/store/file_change_hook.h"

namespace kb {

namespace {

// One entry of a folder listing.
struct Listed {
  std::string name;
  unsigned char type;  // the listing's d_type
};

// A folder on the stack of a walk or a removal. Its listing is read whole
// when it is opened, so that its descriptor can be closed while deeper
// folders are worked on and reopened later.
struct Folder {
  int fd = -1;  // -1 while closed
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;       // in the folder above
  size_t pathLength = 0;  // its path is this prefix of the work's path
  std::vector<Listed> entries;
  size_t next = 0;
  int listError = 0;  // the error that cut the listing short, 0 when none
  int passes = 0;     // listings read during a removal
};

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// openat(parentFd, name) of a folder, never through a link; -1 with errno set
// on failure.
int openFolderNoFollow(int parentFd, const char* name) {
  return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Reads every entry of the open folder `folder.fd` into `folder`, from the
// start; the descriptor stays open.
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
  rewinddir(dir);
  for (;;) {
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

// Takes over the folder descriptor `fd` (-1 with errno set when it could not
// be opened) and reads its listing; false with errno set on failure, when
// `fd` is closed.
bool adoptFolder(int fd, Folder& folder) {
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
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
// up, which must lead to the very folder that was left.
class FolderStack {
 public:
  FolderStack() = default;
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;
  ~FolderStack() {
    for (Folder& folder : folders_) {
      if (folder.fd >= 0) close(folder.fd);
    }
  }

  bool empty() const { return folders_.empty(); }
  size_t size() const { return folders_.size(); }
  Folder& top() { return folders_.back(); }

  void push(Folder folder) {
    folders_.push_back(std::move(folder));
    if (folders_.size() - closed_ > kOpenFolders) {
      close(folders_[closed_].fd);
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
    close(folders_.back().fd);
    folders_.pop_back();
  }

 private:
  static constexpr size_t kOpenFolders = 128;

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
    : library_(expandedLibrary(libraryDirectory)), workingLibrary_(library_.value_or("")) {}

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
  FolderStack stack;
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
    if (!adoptFolder(openFolderNoFollow(top.fd, entry.name.c_str()), child)) {
      // Gone, or no longer a folder (swapped for a link or a file): nothing to enter.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
      if (!onError(FileError::fromErrno(path, errno, "enumerate"))) break;
      continue;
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
  if (std::optional<DurableFileError> refused =
          beforeFileChange(FileChange::Remove, parent, components->back(), path)) {
    close(parent);
    return FileError::fromErrno(path, refused->code, "back up");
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
