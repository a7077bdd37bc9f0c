#include "platform/files/posix_file_manager.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "platform/fs/descriptors.h"
#include "platform/fs/durable_file.h"

namespace kb {

namespace {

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

// A folder of a walk: its listing, read whole when the walk enters it, so
// that its descriptor may be closed while deeper folders are walked.
struct Walked {
  std::vector<ListedEntry> entries;
  size_t next = 0;
  int listError = 0;  // the error that cut the listing short, 0 when none
  size_t pathLength = 0;  // its path is this prefix of the walk's path

  Walked(FileSystem& files, int fd, size_t length) : listError(files.listEntries(fd, entries)), pathLength(length) {}
};

}  // namespace

PosixFileManager::PosixFileManager(FileSystem& files, std::string libraryDirectory)
    : files_(files), library_(expandedLibrary(libraryDirectory)) {}

PosixFileManager::PosixFileManager(FileSystem& files, std::string libraryDirectory, int folderFd,
                                   std::string libraryName)
    : PosixFileManager(files, std::move(libraryDirectory)) {
  libraryFolder_ = files_.duplicate(folderFd);
  libraryName_ = std::move(libraryName);
}

UniqueFd PosixFileManager::openInLibrary(const std::vector<std::string>& components, size_t count) const {
  const UniqueFd library = libraryFolder_.valid() ? files_.openFolderAt(libraryFolder_.get(), libraryName_)
                                                  : files_.openFolder(library_.value_or(""), Follow::No);
  return library.valid() ? openFolderBelow(files_, library.get(), components, count) : UniqueFd();
}

std::optional<std::string> PosixFileManager::userLibraryDirectory() { return library_; }

void PosixFileManager::enumerate(const std::string& directory,
                                 const std::function<void(const std::string& path)>& visit,
                                 const std::function<bool(const FileError& error)>& onError) {
  const std::optional<std::vector<std::string>> components =
      library_ ? componentsBelow(*library_, directory) : std::nullopt;
  UniqueFd fd =
      components ? openInLibrary(*components, components->size()) : files_.openFolder(directory, Follow::No);
  struct stat st {};
  if (!fd.valid() || files_.statOpen(fd.get(), st) != 0) {
    if (errno != ENOENT) onError(FileError::fromErrno(directory, errno, "enumerate"));
    return;
  }

  std::string path = directory;
  while (!path.empty() && path.back() == '/') path.pop_back();
  FolderTrail trail(files_, std::move(fd));
  std::vector<Walked> walked;
  walked.emplace_back(files_, trail.top(), path.size());
  while (!walked.empty()) {
    Walked& top = walked.back();
    path.resize(top.pathLength);
    if (top.next == top.entries.size()) {
      const int listError = top.listError;
      walked.pop_back();
      if (!walked.empty() && !trail.leave()) {
        // The folder above was moved or replaced while this one was walked:
        // the rest of it cannot be reached safely.
        onError(FileError::fromErrno(path, errno, "enumerate"));
        break;
      }
      if (listError != 0 && !onError(FileError::fromErrno(path, listError, "enumerate"))) break;
      continue;
    }
    const ListedEntry& entry = top.entries[top.next++];
    // The path of the entry, in place: the next turn cuts it back.
    path += '/';
    path += entry.name;
    bool folder = entry.type == DT_DIR;
    if (entry.type == DT_UNKNOWN) {
      if (files_.statAt(trail.top(), entry.name, st, Follow::No) != 0) {
        if (errno == ENOENT) continue;
        if (!onError(FileError::fromErrno(path, errno, "enumerate"))) break;
        continue;
      }
      folder = S_ISDIR(st.st_mode);
    }
    visit(path);
    if (!folder) continue;
    if (!trail.enter(entry.name)) {
      // Gone, or no longer a folder (swapped for a link or a file): nothing to enter.
      if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
      if (!onError(FileError::fromErrno(path, errno, "enumerate"))) break;
      continue;
    }
    walked.emplace_back(files_, trail.top(), path.size());
  }
}

std::optional<FileError> PosixFileManager::removeItem(const std::string& path) {
  const std::optional<std::vector<std::string>> components =
      library_ ? componentsBelow(*library_, path) : std::nullopt;
  if (!components || components->empty()) return FileError::fromErrno(path, EPERM, "remove");
  const UniqueFd parent = openInLibrary(*components, components->size() - 1);
  if (!parent.valid()) {
    if (errno == ENOENT) return std::nullopt;
    return FileError::fromErrno(path, errno, "remove");
  }
  if (std::optional<DurableFileError> refused =
          files_.beforeChange(FileChange::Remove, parent.get(), components->back(), path)) {
    return FileError::fromErrno(path, refused->code, "back up");
  }
  bool removed = false;
  std::string failedAt;
  const int error = removeTree(files_, parent.get(), components->back(), removed, failedAt);
  if (removed) {
    removed_.push_back(path);
    // Once the entry is gone from its folder durably, what it held is
    // unreachable, so only that folder needs a flush.
    changedFolders_.emplace(components->begin(), components->end() - 1);
  }
  if (error == 0) return std::nullopt;
  // The path of what could not be removed: the entry, or something in it.
  return FileError::fromErrno(path + failedAt.substr(components->back().size()), error, "remove");
}

std::optional<DurableFileError> PosixFileManager::flushRemovals() {
  std::optional<DurableFileError> failure;
  for (auto it = changedFolders_.begin(); it != changedFolders_.end();) {
    const std::vector<std::string>& folder = *it;
    std::string path = *library_;
    for (const std::string& component : folder) path += "/" + component;
    const UniqueFd fd = openInLibrary(folder, folder.size());
    std::optional<DurableFileError> error;
    if (!fd.valid()) {
      if (errno != ENOENT) error = DurableFileError{DurableFileError::Step::OpenFolder, errno, path};
    } else {
      error = flushFolder(files_, fd.get(), path);
    }
    // A folder flushed is durable; one that failed is flushed again by the
    // next call.
    it = error ? std::next(it) : changedFolders_.erase(it);
    if (error && !failure) failure = std::move(error);
  }
  return failure;
}

}  // namespace kb
