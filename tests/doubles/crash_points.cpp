/*
 * Counts file-system calls on their way to the wrapped file system and kills the process at a
 * chosen one. Each override counts first and forwards afterwards, so the fatal call never reaches
 * the target.
 */
#include "tests/doubles/crash_points.h"

#include <signal.h>
#include <unistd.h>

namespace kb::testing {

void CrashPoints::step() {
  // With crashAt_ at 3, two steps are done and the third is not. SIGKILL cannot be caught, so no
  // destructor or exit handler tidies up.
  if (++count_ == crashAt_) ::kill(::getpid(), SIGKILL);
}

void CrashPoints::change() {
  if (steps_ == Steps::All) step();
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

ssize_t CrashPoints::write(int fd, const void* bytes, size_t size) {
  change();
  return FileSystemWrapper::write(fd, bytes, size);
}

ssize_t CrashPoints::writeAt(int fd, const void* bytes, size_t size, off_t offset) {
  change();
  return FileSystemWrapper::writeAt(fd, bytes, size, offset);
}

int CrashPoints::removeAt(int folderFd, const std::string& name, RemoveKind kind) {
  change();
  return FileSystemWrapper::removeAt(folderFd, name, kind);
}

}  // namespace kb::testing
