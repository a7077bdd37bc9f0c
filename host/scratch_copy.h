// Scratch copies of a device directory, for dry runs and the demo.
#pragma once

#include <string>

namespace kb::host {

// A new, empty folder under $TMPDIR (or /tmp), removed with what it holds when
// the object is destroyed unless it is kept.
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

 private:
  std::string path_;
  bool keep_ = false;
};

// Copies the tree at `source` to `destination` (which must not exist):
// folders, regular files with their contents and permission bits, symbolic
// links as links with the same target text (never followed), FIFOs as new
// FIFOs. Sockets and device files are left out, and so is `destination`
// itself when it lies inside `source`. Throws HostError when an entry cannot
// be read or written.
void copyTree(const std::string& source, const std::string& destination);

}  // namespace kb::host
