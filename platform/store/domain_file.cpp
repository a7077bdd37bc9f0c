#include "platform/store/domain_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>


namespace kb {
namespace {

std::string tooLarge() {
  return "larger than the " + std::to_string(kMaxDomainFileSize >> 20) + " MiB a domain file may be";
}

FileStamp stampOf(const struct stat& st) {
  FileStamp s;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  s.size = st.st_size;
  // Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2000000005. The cast
  // comes first so that the product is computed in 64 bits.
  s.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return s;
}

// Expects a mode already known not to be a regular file; devices fall through to the last text.
std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "is a symbolic link";
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a FIFO";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is a special file";
}

}  // namespace

DomainFileProbe probeDomainFile(FileSystem& files, int folderFd, const std::string& fileName) {
  DomainFileProbe probe;
  struct stat st {};
  if (files.statAt(folderFd, fileName, st, Follow::No) != 0) {
    // A name too long for the file system names a file that cannot exist.
    if (errno == ENOENT || errno == ENAMETOOLONG) return probe;
    probe.status = DomainFileProbe::Status::Unreadable;
    probe.error = errno;
    probe.problem = std::strerror(errno);
    return probe;
  }
  if (!S_ISREG(st.st_mode)) {
    probe.status = DomainFileProbe::Status::NotRegular;
    probe.problem = kindOf(st.st_mode);
    return probe;
  }
  probe.status = DomainFileProbe::Status::Regular;
  probe.stamp = stampOf(st);
  return probe;
}

DomainFileRead readDomainFile(FileSystem& files, int folderFd, const std::string& fileName) {
  using Status = DomainFileRead::Status;
  DomainFileRead read;
  // A failed call leaves the domain unreadable, naming its error.
  const auto unreadable = [&read](int error) {
    read.status = Status::Unreadable;
    read.error = error;
    read.problem = std::strerror(error);
    return read;
  };
  DomainFileProbe probe = probeDomainFile(files, folderFd, fileName);
  switch (probe.status) {
    case DomainFileProbe::Status::Absent:
      return read;
    case DomainFileProbe::Status::NotRegular:
      read.status = Status::NotRegular;
      read.problem = probe.problem;
      return read;
    case DomainFileProbe::Status::Unreadable:
      return unreadable(probe.error);
    case DomainFileProbe::Status::Regular:
      break;
  }

  // The path may have been replaced since the look above: never follow a
  // link, never wait for a FIFO's writer, and check again what was opened.
  const UniqueFd fd = files.openToReadAt(folderFd, fileName, ReadOpen::Entry);
  if (!fd.valid()) {
    if (errno == ENOENT) return read;
    if (errno != ELOOP) return unreadable(errno);
    read.status = Status::NotRegular;
    read.problem = "is a symbolic link";
    return read;
  }
  struct stat st {};
  if (files.statOpen(fd.get(), st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) {
    read.status = Status::NotRegular;
    read.problem = kindOf(st.st_mode);
    return read;
  }

  if (st.st_size > kMaxDomainFileSize) {
    read.status = Status::Damaged;
    read.problem = tooLarge();
    return read;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = files.read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable(errno);
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxDomainFileSize)) {
      read.status = Status::Damaged;
      read.problem = tooLarge();
      return read;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  if (files.statOpen(fd.get(), st) != 0) return unreadable(errno);

  PlistReadResult decoded = decodePlist(bytes);
  if (!decoded.value) {
    read.status = Status::Damaged;
    read.problem = decoded.error.empty() ? "not a property list" : decoded.error;
    return read;
  }
  PrefDict* root = decoded.value->asDict();
  if (root == nullptr) {
    read.status = Status::Damaged;
    read.problem = "its root is not a dictionary";
    return read;
  }
  read.status = Status::Loaded;
  read.content = std::move(*root);
  read.format = decoded.format;
  read.stamp = stampOf(st);
  return read;
}

}  // namespace kb
