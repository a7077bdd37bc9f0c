// A hook that sees every file of a device just before the platform changes
// it: before the durable replacement of a file (which may create it) and
// before the removal of a container entry (a folder with all it holds). The
// host installs one to keep what is about to change; without one the calls
// below do nothing.
#pragma once

#include <optional>
#include <string>

#include "platform/fs/durable_file.h"

namespace kb {

enum class FileChange { Replace, Remove };

class FileChangeHook {
 public:
  virtual ~FileChangeHook() = default;

  // Called before the entry `name` of the open folder `folderFd`, whose
  // path is `path` (as the caller names it), is replaced or removed; the
  // entry may be missing, for a replacement that creates it. The change is
  // made only once this returns without an error: an answered error stops
  // it, and the caller reports it as its own failure. Called on the thread
  // that makes the change.
  virtual std::optional<DurableFileError> beforeChange(FileChange change, int folderFd, const std::string& name,
                                                       const std::string& path) = 0;
};

// Installs `hook` for the whole process; nullptr removes it. The hook must
// outlive its installation.
void installFileChangeHook(FileChangeHook* hook);

// Calls the installed hook; nothing to do (no error) without one.
std::optional<DurableFileError> beforeFileChange(FileChange change, int folderFd, const std::string& name,
                                                 const std::string& path);

}  // namespace kb
