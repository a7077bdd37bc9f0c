// The backup of `run --backup DIR`: before the run first replaces, creates or
// removes a file of the device, the original goes into DIR's manifest
// (backup_manifest.h), durably; `kbmigrate restore` puts it back. The
// backup is a wrapper of the file system that the run works through, which
// sees every change before it is made (FileSystem::beforeChange).
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/device/backup_manifest.h"
#include "platform/fs/file_system.h"

namespace kb::host {

struct DeviceFolder;

class DeviceBackup final : public FileSystemWrapper {
 public:
  // Makes the backup folder `folder` (mode 0700, owned by the user that runs
  // the command; an empty folder of that user's that no one else may write
  // to is taken and made 0700) and its manifest (0600) naming the device
  // directory `device`, open, durably, through `files`, which it wraps;
  // everything the backup reads of the device it reaches from that
  // descriptor. Throws HostError, with nothing made, when `folder` is a
  // link, is not a folder, is a folder that is not empty, belongs to
  // another user or may be written by others, lies inside the device, or
  // cannot be made.
  DeviceBackup(FileSystem& files, const std::string& folder, const DeviceFolder& device);

  // Keeps the original of the entry before it changes: a file's bytes, a
  // removed folder with everything below it, to any depth (files, folders,
  // links and FIFOs), each with its mode, owner and group, or, for a file
  // the change creates, that it was absent; then passes the call on. The
  // first change of a path alone is kept. Once an original could not be
  // kept, every later change is refused too, so that nothing is changed
  // that the backup does not hold.
  std::optional<DurableFileError> beforeChange(FileChange change, int folderFd, const std::string& name,
                                               const std::string& path) override;

  // Records what the run left at every file it replaced or created, and the
  // end of the run. Answers the problem when it could not (the backup then
  // still restores, as one of an interrupted run).
  std::optional<std::string> finish();

  // Why an original could not be kept, once one could not.
  const std::optional<std::string>& failure() const { return failure_; }
  // The paths kept, relative to the device.
  size_t keptCount() const { return kept_.size(); }
  const std::string& folder() const { return folder_; }

 private:
  // Keeps the original for beforeChange.
  std::optional<DurableFileError> keep(FileChange change, int folderFd, const std::string& name,
                                       const std::string& path);
  // Appends `records` to the manifest and flushes it; on failure the
  // manifest is cut back to what it held.
  std::optional<DurableFileError> append(const std::string& records);
  std::optional<DurableFileError> refuse(const std::string& path, int code, const std::string& problem);

  std::string folder_;
  std::string device_;
  std::string manifestPath_;
  UniqueFd deviceFd_;
  UniqueFd manifestFd_;
  off_t size_ = 0;
  std::unordered_set<std::string> kept_;
  // The replaced and created paths, in order, for what the run left.
  std::vector<std::string> written_;
  std::optional<std::string> failure_;
};

}  // namespace kb::host
