/*
 * Forwards each device read unchanged to the system call behind it, through one stateless object
 * that all callers share.
 */
#include "platform/store/file_reads.h"

#include <fcntl.h>
#include <unistd.h>

namespace kb {
namespace {

class SystemFileReads final : public FileReads {
 public:
  int openFolder(const char* path, int flags) override { return ::open(path, flags); }
  int openAt(int folderFd, const char* name, int flags) override { return ::openat(folderFd, name, flags); }
  int statAt(int folderFd, const char* name, struct stat* st, int flags) override {
    return ::fstatat(folderFd, name, st, flags);
  }
  int statOpen(int fd, struct stat* st) override { return ::fstat(fd, st); }
  ssize_t read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
};

}  // namespace

FileReads& systemFileReads() {
  // Built on the first call, so it is ready even when another static object's initialization asks
  // for it.
  static SystemFileReads reads;
  return reads;
}

}  // namespace kb
