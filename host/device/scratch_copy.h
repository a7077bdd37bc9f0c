// Scratch copies of a device directory, for dry runs and the demo.
//
// A run on a scratch copy shows the device's own paths: it reaches the copy
// through the copy's folder (copyDevice answers it open) and names it by
// the device's path, as a run reaches a device through its open folder and
// names it by its path. Nothing it writes there is flushed (UnflushedFiles).
#pragma once

#include <string>

#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"

namespace kb::host {

// The file system as a run on a scratch copy uses it: every call passed on,
// but no flush made. A scratch copy is removed when the command ends, so a
// replacement there is still atomic (a whole file is renamed into place),
// only not durable.
class UnflushedFiles final : public FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;

  int flushFile(int) override { return 0; }
  int flushFileData(int) override { return 0; }
  int flushFolder(int) override { return 0; }
};

// A new, empty folder under $TMPDIR (or /tmp), private to its owner (mode
// 0700), removed with what it holds, to any depth, when the object is
// destroyed unless it is kept.
class ScratchFolder {
 public:
  // Throws HostError when the folder cannot be created.
  ScratchFolder(FileSystem& files, const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  // The folder, open.
  int fd() const { return fd_.get(); }
  // Leaves the folder in place when the object is destroyed.
  void keep() { keep_ = true; }

  // Makes sure the folder is removed however the command ends, also by
  // SIGINT, SIGTERM or SIGHUP, or by a crash. The process forks: the child
  // returns and carries on with the command, while the parent never
  // returns: it passes those signals on to the child (unless they were
  // ignored when the command started), waits for it to end, removes the
  // folder and ends the same way, with the child's exit status or by the
  // same signal.
  // Throws HostError when the process cannot fork.
  void removeWhenTheCommandEnds();

 private:
  void remove();

  FileSystem& files_;
  std::string path_;
  // The folder it lies in, and its name there.
  UniqueFd parent_;
  std::string name_;
  UniqueFd fd_;
  bool keep_ = false;
};

// What a copy of a device holds.
enum class CopyScope {
  // Everything: folders, regular files with their contents, symbolic links
  // as links with the same target text (never followed), FIFOs as new
  // FIFOs; sockets and device files are left out.
  Whole,
  // What a run reads or changes, and nothing else: Library/Preferences with
  // the contents of its NAME.plist files (one too large to be read becomes a
  // file of the same size whose bytes are never read), and the learning-file
  // container with every entry's name and kind but no file content, which a
  // run never reads, and the journal of an interrupted command
  // (device_journal.h), which a run finishes first. Library, its Preferences
  // and Mobile Documents, and the container are copied as what they are (a
  // link stays a link).
  WhatARunReads,
};

// Copies the device directory open as `deviceFd` (at `device`, which
// messages name) into the new folder `name` of the scratch folder, never
// following a link and never looking an entry up again by its path: each
// folder is opened below the one above it, each file is read through the
// descriptor that was opened for it. Every file and folder made takes the
// owner and group of the one copied (where the process may give them)
// before its content and mode are set; set-user-ID and set-group-ID bits
// only as permittedMode allows them. Whatever the source's permissions, the
// copy's folders are readable, writable and searchable by their owner, so
// that a copy of a device that its user may only read can be migrated
// (files are replaced, never written in place) and removed. A folder of the
// device that is the copy itself (a scratch folder inside the device) is
// left out. With WhatARunReads, first checks that the scratch folder's file
// system has room for the preference files it copies. Answers the copy's
// folder, open. Throws HostError when there is no room, or an entry cannot
// be read or written, or changed its kind while it was copied.
UniqueFd copyDevice(FileSystem& files, int deviceFd, const std::string& device, const ScratchFolder& scratch,
                    const std::string& name, CopyScope scope);

}  // namespace kb::host
