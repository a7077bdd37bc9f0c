#include "tests/doubles/crash_points.h"

#include <signal.h>
#include <unistd.h>

namespace kb::testing {

void CrashPoints::step() {
  if (++steps_ == crashAt_) ::kill(::getpid(), SIGKILL);
}

int CrashPoints::flushFile(int fd) {
  step();
  return FileSystemWrapper::flushFile(fd);
}

int CrashPoints::flushFileData(int fd) {
  step();
  return FileSystemWrapper::flushFileData(fd);
}

int CrashPoints::flushFolder(int fd) {
  step();
  return FileSystemWrapper::flushFolder(fd);
}

int CrashPoints::renameAt(int folderFd, const std::string& from, const std::string& to) {
  step();
  return FileSystemWrapper::renameAt(folderFd, from, to);
}

}  // namespace kb::testing
