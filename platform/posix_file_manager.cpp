#include "platform/posix_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kb {

namespace {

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

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

int openFolderNoFollow(int parentFd, const char* name) {
  return openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// A folder stream over `fd`, which it takes over; nullptr with errno set.
DIR* streamFor(int fd) {
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return dir;
}

struct OpenFolder {
  DIR* dir;
  std::string path;
};

void closeAll(std::vector<OpenFolder>& stack) {
  for (OpenFolder& folder : stack) closedir(folder.dir);
  stack.clear();
}

// One attempt to clear the entry `name` of the folder `dirFd`.
struct Cleared {
  enum Kind { Removed, Gone, Folder, Failed };
  Kind kind;
  DIR* folder = nullptr;  // Folder: the opened folder, still to be emptied
  int error = 0;          // Failed: the error number
};

Cleared clearEntry(int dirFd, const char* name) {
  int error = 0;
  // A second try, for an entry swapped between a folder and a link or file
  // while it is looked at.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (unlinkat(dirFd, name, 0) == 0) return {Cleared::Removed};
    if (errno == ENOENT) return {Cleared::Gone};
    if (errno != EISDIR) return {Cleared::Failed, nullptr, errno};
    if (DIR* folder = streamFor(openFolderNoFollow(dirFd, name))) return {Cleared::Folder, folder};
    if (errno == ENOENT) return {Cleared::Gone};
    if (errno != ELOOP && errno != ENOTDIR) return {Cleared::Failed, nullptr, errno};
    error = errno;
  }
  return {Cleared::Failed, nullptr, error};
}

// Removes the entry `name` of the folder `parentFd`, a folder with all it
// holds, depth first with an explicit stack of open folders. `removed` tells
// whether this call removed it (false when it was already gone).
std::optional<FileError> removeEntry(int parentFd, const std::string& name, const std::string& path, bool& removed) {
  removed = false;
  const Cleared first = clearEntry(parentFd, name.c_str());
  if (first.kind == Cleared::Removed) removed = true;
  if (first.kind == Cleared::Failed) return FileError::fromErrno(path, first.error, "remove");
  if (first.kind != Cleared::Folder) return std::nullopt;

  struct Level {
    OpenFolder folder;
    std::string name;
    int passes;
  };
  std::vector<Level> stack;
  stack.push_back({{first.folder, path}, name, 0});
  std::optional<FileError> error;
  while (!stack.empty()) {
    Level& top = stack.back();
    errno = 0;
    if (const dirent* entry = readdir(top.folder.dir)) {
      if (isDotEntry(entry->d_name)) continue;
      std::string childPath = top.folder.path + "/" + entry->d_name;
      const Cleared child = clearEntry(dirfd(top.folder.dir), entry->d_name);
      if (child.kind == Cleared::Folder) {
        stack.push_back({{child.folder, std::move(childPath)}, entry->d_name, 0});
      } else if (child.kind == Cleared::Failed) {
        error = FileError::fromErrno(childPath, child.error, "remove");
        break;
      }
      continue;
    }
    if (errno != 0) {
      error = FileError::fromErrno(top.folder.path, errno, "remove");
      break;
    }
    const int levelParent = stack.size() > 1 ? dirfd(stack[stack.size() - 2].folder.dir) : parentFd;
    const bool done = unlinkat(levelParent, top.name.c_str(), AT_REMOVEDIR) == 0;
    if (done || errno == ENOENT) {
      if (stack.size() == 1) removed = done;
      closedir(top.folder.dir);
      stack.pop_back();
      continue;
    }
    // Something was put into the folder while it was emptied: go over it again.
    if ((errno == ENOTEMPTY || errno == EEXIST) && ++top.passes < kEmptyingPasses) {
      rewinddir(top.folder.dir);
      continue;
    }
    error = FileError::fromErrno(top.folder.path, errno, "remove");
    break;
  }
  for (Level& level : stack) closedir(level.folder.dir);
  return error;
}

}  // namespace

PosixFileManager::PosixFileManager(std::string libraryDirectory) : library_(expandedLibrary(libraryDirectory)) {}

std::optional<std::string> PosixFileManager::userLibraryDirectory() { return library_; }

void PosixFileManager::enumerate(const std::string& directory,
                                 const std::function<void(const std::string& path)>& visit,
                                 const std::function<bool(const FileError& error)>& onError) {
  const std::optional<std::vector<std::string>> components =
      library_ ? componentsBelow(*library_, directory) : std::nullopt;
  const int fd = components ? openBelow(*library_, *components, components->size())
                            : open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* root = streamFor(fd);
  if (!root) {
    if (errno != ENOENT) onError(FileError::fromErrno(directory, errno, "enumerate"));
    return;
  }

  std::string base = directory;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::vector<OpenFolder> stack;
  stack.push_back({root, std::move(base)});
  while (!stack.empty()) {
    OpenFolder& top = stack.back();
    errno = 0;
    const dirent* entry = readdir(top.dir);
    if (!entry) {
      const int error = errno;
      const std::string path = std::move(top.path);
      closedir(top.dir);
      stack.pop_back();
      if (error != 0 && !onError(FileError::fromErrno(path, error, "enumerate"))) break;
      continue;
    }
    if (isDotEntry(entry->d_name)) continue;
    std::string path = top.path + "/" + entry->d_name;
    bool folder = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(top.dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        if (!onError(FileError::fromErrno(path, errno, "enumerate"))) break;
        continue;
      }
      folder = S_ISDIR(st.st_mode);
    }
    visit(path);
    if (!folder) continue;
    DIR* child = streamFor(openFolderNoFollow(dirfd(top.dir), entry->d_name));
    if (!child) {
      // Gone, or no longer a folder (swapped for a link or a file): nothing to enter.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
      if (!onError(FileError::fromErrno(path, errno, "enumerate"))) break;
      continue;
    }
    stack.push_back({child, std::move(path)});
  }
  closeAll(stack);
}

std::optional<FileError> PosixFileManager::removeItem(const std::string& path) {
  const std::optional<std::vector<std::string>> components =
      library_ ? componentsBelow(*library_, path) : std::nullopt;
  if (!components || components->empty()) return FileError::fromErrno(path, EPERM, "remove");
  const int parent = openBelow(*library_, *components, components->size() - 1);
  if (parent < 0) {
    if (errno == ENOENT) return std::nullopt;
    return FileError::fromErrno(path, errno, "remove");
  }
  bool removed = false;
  std::optional<FileError> error = removeEntry(parent, components->back(), path, removed);
  close(parent);
  if (removed) removed_.push_back(path);
  return error;
}

}  // namespace kb
