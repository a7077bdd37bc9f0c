// A trace of the durable replacements made through a file system, for the
// benchmarks, which replay the writes of a run, and for tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"

namespace kb {

// Passes every call on to `target`, and appends "replace PATH SIZE" to the
// file at `tracePath` for every durable replacement (durable_file.h) that
// completes through it, once it is durable (its folder flushed after the
// rename, by the replacement itself or by its caller, one flush for several
// replacements): PATH as the replacement's caller names the file, SIZE its
// new size in bytes, in the order of the renames. Each line goes in one
// write to the file opened for appending, so that the lines of processes
// that share it do not mix.
class WriteTrace final : public FileSystemWrapper {
 public:
  WriteTrace(FileSystem& target, std::string tracePath)
      : FileSystemWrapper(target), tracePath_(std::move(tracePath)) {}

  // A replacement announces its file here, ...
  std::optional<DurableFileError> beforeChange(FileChange change, int folderFd, const std::string& name,
                                               const std::string& path) override;
  // ... renames its temporary file over it ...
  int renameAt(int folderFd, const std::string& from, const std::string& to) override;
  // ... and flushes its folder.
  int flushFolder(int fd) override;

 private:
  struct Replacement {
    int folderFd;
    std::string name;
    std::string path;
    bool renamed = false;
  };

  std::string tracePath_;
  // Announced and not yet durable, in the order of their renames (those not
  // yet renamed last).
  std::vector<Replacement> pending_;
};

}  // namespace kb
