// Scratch copies of a device directory, for dry runs and the demo.
#pragma once

#include <string>

namespace kb::host {

// A new, empty folder under $TMPDIR (or /tmp), private to its owner (mode
// 0700), removed with what it holds when the object is destroyed unless it
// is kept.
class ScratchFolder {
 public:
  // Throws HostError when the folder cannot be created.
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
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
  std::string path_;
  bool keep_ = false;
};

// Copies the tree at `source` to `destination` (which must not exist):
// folders, regular files with their contents and permission bits, symbolic
// links as links with the same target text (never followed), FIFOs as new
// FIFOs. Whatever the source's permissions, the copy's folders are readable,
// writable and searchable by their owner, so that a copy of a device that
// its user may only read can be migrated (files are replaced, never written
// in place) and removed.
// Sockets and device files are left out, and so is `destination` itself when
// it lies inside `source`. Throws HostError when an entry cannot be read or
// written.
void copyTree(const std::string& source, const std::string& destination);

}  // namespace kb::host
