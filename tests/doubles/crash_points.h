// A file system that kills its process at a chosen step, for the tests that
// check what a crash leaves.
#pragma once

#include <cstdint>

#include "platform/fs/file_system.h"

namespace kb::testing {

// Passes every call on to `target`, counting the steps it passes on from 1:
// every flush (of a file, of its data, of a folder) and every rename, and
// with Steps::All also every write and every removal of an entry. Just
// before the step numbered `crashAt` (0: never) it kills the process with
// SIGKILL, as a crash would end it. A process forked from this one counts on
// from the number it had.
class CrashPoints final : public FileSystemWrapper {
 public:
  enum class Steps { Durable, All };

  CrashPoints(FileSystem& target, uint64_t crashAt, Steps steps = Steps::Durable)
      : FileSystemWrapper(target), crashAt_(crashAt), steps_(steps) {}

  int flushFile(int fd) override;
  int flushFileData(int fd) override;
  int flushFolder(int fd) override;
  int renameAt(int folderFd, const std::string& from, const std::string& to) override;
  ssize_t write(int fd, const void* bytes, size_t size) override;
  ssize_t writeAt(int fd, const void* bytes, size_t size, off_t offset) override;
  int removeAt(int folderFd, const std::string& name, RemoveKind kind) override;

 private:
  void step();
  // A write or a removal: a step with Steps::All.
  void change();

  uint64_t crashAt_;
  Steps steps_;
  uint64_t count_ = 0;
};

}  // namespace kb::testing
