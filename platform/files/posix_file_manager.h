// The file manager on this system: the library directory the host names, a
// walk and a removal that never follow a symbolic link below it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"
#include "platform/interfaces/file_manager.h"

namespace kb {

// Below the library directory every path is resolved one component at a time,
// relative to open folder descriptors and with O_NOFOLLOW: a symbolic link
// there (the library directory itself included) is never followed, and a
// folder swapped for a link while the work runs is not entered. The content
// below the library directory may come from other devices, so it is treated
// as outside input; the path leading to the library directory is trusted.
// Every call on the files goes through the FileSystem it is given.
class PosixFileManager : public FileManager {
 public:
  // `libraryDirectory` as the host found it; a leading "~" stands for $HOME.
  PosixFileManager(FileSystem& files, std::string libraryDirectory);
  // A file manager whose library directory is the entry `libraryName` of
  // the open folder `folderFd` (a device directory, or a copy of one): it is
  // reached from that descriptor alone, never by a path, so that renaming
  // the folders above it cannot point the work elsewhere; every path it
  // takes and gives (userLibraryDirectory, the walk's paths, errors,
  // removedPaths) names `libraryDirectory`, so that on a copy of a device
  // what the plug-in logs names the device's own paths.
  PosixFileManager(FileSystem& files, std::string libraryDirectory, int folderFd, std::string libraryName);

  // The library directory, or absent when it is empty or names "~" without a
  // $HOME to expand it with.
  std::optional<std::string> userLibraryDirectory() override;

  // As FileManager::enumerate. A `directory` below the library directory is
  // an error when any component from the library directory on is a link or
  // not a folder, and absent (no entry, no error) when one is missing. Entry
  // types come from the folder listing; an entry is looked at only when the
  // listing does not tell whether it is a folder. A folder's listing is read
  // whole when the walk enters it; the whole walk runs on the calling
  // thread. Only a bounded number of folders stay open, so the depth of a
  // tree is not bounded by the descriptor limit: one that was closed is
  // reopened through ".." of the folder below it, and when that no longer
  // leads to the same folder (it was moved away) the walk ends with an error.
  void enumerate(const std::string& directory, const std::function<void(const std::string& path)>& visit,
                 const std::function<bool(const FileError& error)>& onError) override;

  // As FileManager::removeItem, for entries strictly below the library
  // directory only: any other path, or one with a "." or ".." component, is
  // refused with EPERM. A link is removed as a link; a folder is emptied
  // without following any link inside it and then removed, to any depth, as
  // the walk above goes through it.
  std::optional<FileError> removeItem(const std::string& path) override;

  // Every path that removeItem removed, in removal order: a folder once, not
  // its contents; an entry that was already gone is not listed.
  const std::vector<std::string>& removedPaths() const { return removed_; }

  // Flushes every folder from which removeItem removed an entry since the
  // last flush of it, so that the removals are durable; a folder removed or
  // gone since needs none. Answers the first flush that failed; the others
  // are still made, and the next call flushes the failed ones again.
  std::optional<DurableFileError> flushRemovals();

 private:
  // Opens the folder at `components` below the library directory.
  UniqueFd openInLibrary(const std::vector<std::string>& components, size_t count) const;

  FileSystem& files_;
  // As the plug-in sees it, and where its entries are: the entry
  // libraryName_ of libraryFolder_ when that is open, else library_ itself.
  std::optional<std::string> library_;
  UniqueFd libraryFolder_;
  std::string libraryName_;
  std::vector<std::string> removed_;
  // The folders that removals changed, by their components below the
  // library directory.
  std::set<std::vector<std::string>> changedFolders_;
};

}  // namespace kb
