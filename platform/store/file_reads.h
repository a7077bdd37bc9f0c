// The calls through which the preference store reads a device: the device
// directory, its folders and the domain files.
//
// The store makes them through a FileReads, so that a test can make one of
// them fail: it derives from FileReadsWrapper, which passes every call on to
// another FileReads, and overrides the one it fails. systemFileReads() makes
// the system calls themselves. Each answers as the system call of its name
// does: a descriptor, 0 or a byte count on success, -1 with errno set on
// failure.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace kb {

class FileReads {
 public:
  virtual ~FileReads() = default;

  // open(2) of the folder at `path` (the device directory).
  virtual int openFolder(const char* path, int flags) = 0;
  // openat(2) of `name` in the open folder `folderFd`: a folder below the
  // device directory, or a domain file.
  virtual int openAt(int folderFd, const char* name, int flags) = 0;
  // fstatat(2) of `name` in the open folder `folderFd`.
  virtual int statAt(int folderFd, const char* name, struct stat* st, int flags) = 0;
  // fstat(2) of an open file.
  virtual int statOpen(int fd, struct stat* st) = 0;
  // read(2) from an open file.
  virtual ssize_t read(int fd, void* buffer, size_t size) = 0;
};

// The system calls themselves.
FileReads& systemFileReads();

// Passes every call on to `target`.
class FileReadsWrapper : public FileReads {
 public:
  explicit FileReadsWrapper(FileReads& target) : target_(target) {}

  int openFolder(const char* path, int flags) override { return target_.openFolder(path, flags); }
  int openAt(int folderFd, const char* name, int flags) override { return target_.openAt(folderFd, name, flags); }
  int statAt(int folderFd, const char* name, struct stat* st, int flags) override {
    return target_.statAt(folderFd, name, st, flags);
  }
  int statOpen(int fd, struct stat* st) override { return target_.statOpen(fd, st); }
  ssize_t read(int fd, void* buffer, size_t size) override { return target_.read(fd, buffer, size); }

 private:
  FileReads& target_;
};

}  // namespace kb
