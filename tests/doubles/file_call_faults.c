// Preloaded (LD_PRELOAD) into a host process by tests, so that chosen file
// system calls fail or wait where making the file system itself do so would
// take privileges a test may not have. Each switch is an environment variable:
//   KBTEST_IMMUTABLE_FOLDER=PATH  creating an entry in the folder PATH (openat
//                                 with O_CREAT) and removing one of its entries
//                                 (unlinkat) fail with EPERM, as they do in a
//                                 folder marked immutable.
//   KBTEST_ABORT_IN_FOLDER=PATH   opening an entry of the folder PATH (openat)
//                                 aborts the process, as a crash would end it.
//   KBTEST_UNREADABLE_FOLDER=PATH opening the folder PATH (openat) fails with
//                                 EACCES, as for a user who may not read it;
//                                 permissions alone cannot do this to root.
//   KBTEST_LOCK_DELAY_MS=N        every exclusive flock first waits N
//                                 milliseconds, during which other processes
//                                 find the lock free.
//   KBTEST_FSYNC_LOG=PATH         every fsync and every fdatasync appends
//                                 "fsync PATH-OF-FD" or "fdatasync PATH-OF-FD"
//                                 to PATH, in one write, so that it may be the
//                                 file of a write trace as well.
//   KBTEST_FAIL_FSYNC=PATH        fsync and fdatasync of the file or folder
//                                 PATH (compared by device and inode) fail
//                                 with EIO, as they do after the disk lost a
//                                 write; the call is still logged.
//   KBTEST_FREE_BYTES=N           fstatvfs tells that N bytes are free for
//                                 this process, as on a file system that is
//                                 nearly full.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

// The next definition of `name` after this library: the C library's, or a
// sanitizer's interceptor in front of it.
static void* nextDefinition(void** cache, const char* name) {
  void* found = __atomic_load_n(cache, __ATOMIC_ACQUIRE);
  if (!found) {
    found = dlsym(RTLD_NEXT, name);
    __atomic_store_n(cache, found, __ATOMIC_RELEASE);
  }
  return found;
}

// Whether the entry `path`, relative to `dirfd`, lies directly in the folder
// named by the environment variable `variable`. Folders are compared by
// device and inode, so any path to them counts.
static int inFolderNamedBy(const char* variable, int dirfd, const char* path) {
  const char* folder = getenv(variable);
  struct stat immutable, parent;
  if (!folder || !*folder || stat(folder, &immutable) != 0) return 0;
  const char* slash = strrchr(path, '/');
  int found;
  if (!slash) {
    found = dirfd == AT_FDCWD ? stat(".", &parent) : fstat(dirfd, &parent);
  } else {
    char parentPath[4096];
    const size_t length = slash == path ? 1 : (size_t)(slash - path);
    if (length >= sizeof parentPath) return 0;
    memcpy(parentPath, path, length);
    parentPath[length] = '\0';
    found = fstatat(dirfd, parentPath, &parent, 0);
  }
  return found == 0 && parent.st_dev == immutable.st_dev && parent.st_ino == immutable.st_ino;
}

// Whether the open file `fd` is the file or folder named by the environment
// variable `variable`.
static int isFileNamedBy(const char* variable, int fd) {
  const char* path = getenv(variable);
  struct stat named, flushed;
  return path && *path && stat(path, &named) == 0 && fstat(fd, &flushed) == 0 && named.st_dev == flushed.st_dev &&
         named.st_ino == flushed.st_ino;
}

int openat(int dirfd, const char* path, int flags, ...) {
  static void* real;
  int (*next)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))nextDefinition(&real, "openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = (mode_t)va_arg(arguments, int);
    va_end(arguments);
  }
  if (inFolderNamedBy("KBTEST_ABORT_IN_FOLDER", dirfd, path)) abort();
  if ((flags & O_CREAT) && inFolderNamedBy("KBTEST_IMMUTABLE_FOLDER", dirfd, path)) {
    errno = EPERM;
    return -1;
  }
  const int fd = next(dirfd, path, flags, mode);
  if (fd >= 0 && isFileNamedBy("KBTEST_UNREADABLE_FOLDER", fd)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int unlinkat(int dirfd, const char* path, int flags) {
  static void* real;
  int (*next)(int, const char*, int) = (int (*)(int, const char*, int))nextDefinition(&real, "unlinkat");
  if (inFolderNamedBy("KBTEST_IMMUTABLE_FOLDER", dirfd, path)) {
    errno = EPERM;
    return -1;
  }
  return next(dirfd, path, flags);
}

int flock(int fd, int operation) {
  static void* real;
  int (*next)(int, int) = (int (*)(int, int))nextDefinition(&real, "flock");
  const char* delay = getenv("KBTEST_LOCK_DELAY_MS");
  if (delay && (operation & LOCK_EX)) {
    const long milliseconds = strtol(delay, NULL, 10);
    struct timespec wait = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }
  return next(fd, operation);
}

// Logs the flush `call` of `fd` (KBTEST_FSYNC_LOG), fails it where
// KBTEST_FAIL_FSYNC names its file, and makes it otherwise.
static int flushCall(void** cache, const char* call, int fd) {
  int (*next)(int) = (int (*)(int))nextDefinition(cache, call);
  const char* log = getenv("KBTEST_FSYNC_LOG");
  if (log && *log) {
    char link[64], line[4200];
    char target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    target[length < 0 ? 0 : length] = '\0';
    const int size = snprintf(line, sizeof line, "%s %s\n", call, target);
    const int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out >= 0) {
      if (write(out, line, (size_t)size) < 0) {
      }
      close(out);
    }
  }
  if (isFileNamedBy("KBTEST_FAIL_FSYNC", fd)) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

int fsync(int fd) {
  static void* real;
  return flushCall(&real, "fsync", fd);
}

int fdatasync(int fd) {
  static void* real;
  return flushCall(&real, "fdatasync", fd);
}

int fstatvfs(int fd, struct statvfs* buffer) {
  static void* real;
  int (*next)(int, struct statvfs*) = (int (*)(int, struct statvfs*))nextDefinition(&real, "fstatvfs");
  const int result = next(fd, buffer);
  const char* free = getenv("KBTEST_FREE_BYTES");
  if (result == 0 && free && *free && buffer->f_frsize > 0) {
    buffer->f_bavail = (fsblkcnt_t)(strtoull(free, NULL, 10) / buffer->f_frsize);
  }
  return result;
}
