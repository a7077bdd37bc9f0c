// A file system that loses power at a chosen flush, for the tests that check
// what a power cut leaves on the disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/file_system.h"

namespace kb::testing {

// Passes every call on to `target`, counting the flushes it passes on from 1
// (of a file, of its data, of a folder). Just before the flush numbered
// `cutAt` (0: never) the power goes: what was not flushed is lost, and the
// process is killed with SIGKILL. Lost is what a file system may lose:
//   - the content written to a file since its last flush, which goes back to
//     what it held then (a file made since is empty);
//   - every entry made, renamed or removed in a folder since that folder's
//     last flush: a made one goes, a renamed one takes its old name again
//     (and what it replaced comes back), a removed one comes back.
// The process also ends by such a cut, without being killed, when it calls
// cutNow(): what it made durable stays, and what it did not is lost.
class PowerCut final : public FileSystemWrapper {
 public:
  PowerCut(FileSystem& target, uint64_t cutAt) : FileSystemWrapper(target), cutAt_(cutAt) {}

  UniqueFd createFileAt(int folderFd, const std::string& name, mode_t mode) override;
  UniqueFd openToWrite(const std::string& path, WriteMode how, mode_t mode) override;
  ssize_t write(int fd, const void* bytes, size_t size) override;
  ssize_t writeAt(int fd, const void* bytes, size_t size, off_t offset) override;
  int truncate(int fd, off_t size) override;
  int flushFile(int fd) override;
  int flushFileData(int fd) override;
  int flushFolder(int fd) override;
  int makeFolderAt(int folderFd, const std::string& name, mode_t mode) override;
  int makeLinkAt(int folderFd, const std::string& name, const std::string& target) override;
  int makeFifoAt(int folderFd, const std::string& name, mode_t mode) override;
  int renameAt(int folderFd, const std::string& from, const std::string& to) override;
  int removeAt(int folderFd, const std::string& name, RemoveKind kind) override;

  // Loses what was not flushed, as the cut does, and kills nothing.
  void cutNow();

 private:
  using Identity = std::pair<dev_t, ino_t>;

  // An entry as it was, to be made again.
  struct Saved {
    enum class Kind { None, File, Folder, Link, Fifo } kind = Kind::None;
    std::string content;  // a file's bytes, a link's target
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    Identity identity{};
  };
  // A change of a folder's entries not yet flushed.
  struct EntryChange {
    enum class Kind { Made, Renamed, Removed } kind;
    Identity folder;
    UniqueFd folderFd;
    std::string name;  // made, removed, or renamed to
    std::string from;  // renamed from
    Saved saved;       // what the rename replaced, or what was removed
  };
  // A file made or opened for writing through this wrapper: descriptors
  // to read and write it, and, once written since its last flush, what it
  // held then.
  struct Tracked {
    UniqueFd reader;
    UniqueFd writer;
    std::optional<std::string> flushed;
  };

  void flushPoint();
  void track(const UniqueFd& opened, UniqueFd reader, std::optional<std::string> flushed);
  void wrote(int fd);
  void flushed(int fd);
  Saved save(int folderFd, const std::string& name);
  void restore(int folderFd, const std::string& name, const Saved& saved);
  // The open folder and the name in it that `folderFd` and `name` stand for.
  std::pair<UniqueFd, std::string> anchor(int folderFd, const std::string& name);
  void recordChange(EntryChange::Kind kind, int folderFd, const std::string& name, const std::string& from,
                    Saved saved);
  std::optional<Identity> identityOf(int fd);

  uint64_t cutAt_;
  uint64_t flushes_ = 0;
  bool cut_ = false;
  std::map<Identity, Tracked> files_;
  // In the order they were made.
  std::vector<EntryChange> changes_;
  // Folders removed and made again by the cut, by what they were.
  std::map<Identity, UniqueFd> remadeFds_;
};

}  // namespace kb::testing
