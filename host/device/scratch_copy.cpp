#include "host/device/scratch_copy.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#include "host/common/host_error.h"
#include "host/common/preference_names.h"
#include "host/device/device_journal.h"
#include "platform/store/domain_file.h"

namespace kb::host {
namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw HostError("cannot copy the device: " + what + " " + path + ": " + std::strerror(errno));
}

// Fails for the entry `path` that could not be read, or, when `swapped`,
// that was swapped for another kind of entry since it was looked at.
[[noreturn]] void cannotRead(const std::string& path, bool swapped) {
  if (swapped) {
    throw HostError("cannot copy the device: " + path +
                    " changed while it was copied (it was swapped for another kind of entry)");
  }
  fail("cannot read", path);
}

// The folders of a device that a run reads, below the device directory.
constexpr std::string_view kPreferences = "Library/Preferences";
constexpr std::string_view kMobileDocuments = "Library/Mobile Documents";
constexpr std::string_view kContainer = kLearningContainer;

bool isDomainFileName(std::string_view name) {
  constexpr std::string_view kSuffix = ".plist";
  return name.size() > kSuffix.size() && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

bool inContainer(std::string_view folder) {
  return folder.substr(0, kContainer.size()) == kContainer &&
         (folder.size() == kContainer.size() || folder[kContainer.size()] == '/');
}

// What the copy takes of one entry: nothing, the entry (a folder without
// what it holds, a file without its content), or all of it.
enum class Take { Nothing, Entry, Whole };

// What the copy takes of the entry `name` of the folder `folder` (below the
// device directory), which is of the kind `mode`.
Take chosen(CopyScope scope, std::string_view folder, std::string_view name, mode_t mode) {
  if (scope == CopyScope::Whole) return Take::Whole;
  if (folder.empty()) {
    if (name == "Library") return Take::Whole;
    // The journal of an interrupted command, which the run on the copy
    // finishes first, as a run on the device would.
    if (isJournalEntry(name)) return S_ISREG(mode) ? Take::Whole : Take::Entry;
    return Take::Nothing;
  }
  if (folder == "Library") return name == "Preferences" || name == "Mobile Documents" ? Take::Whole : Take::Nothing;
  if (folder == kPreferences) {
    if (!isDomainFileName(name)) return Take::Nothing;
    return S_ISREG(mode) ? Take::Whole : Take::Entry;
  }
  if (folder == kMobileDocuments) return name == kContainer.substr(kMobileDocuments.size() + 1) ? Take::Whole : Take::Nothing;
  // Of the container a run reads the names and kinds alone.
  if (inContainer(folder)) return S_ISDIR(mode) ? Take::Whole : Take::Entry;
  return Take::Nothing;
}

// The bytes a copy of the device's preference files takes on the disk.
uint64_t preferencesSize(FileSystem& files, int deviceFd) {
  const UniqueFd folder = openFolderBelow(files, deviceFd, {"Library", "Preferences"}, 2);
  std::vector<std::string> names;
  if (!folder.valid() || !listFolder(files, folder.get(), names)) return 0;
  constexpr uint64_t kBlock = 4096;
  uint64_t bytes = 0;
  for (const std::string& name : names) {
    struct stat st {};
    if (!isDomainFileName(name) || files.statAt(folder.get(), name, st, Follow::No) != 0) continue;
    const uint64_t stored = S_ISREG(st.st_mode) && st.st_size <= kMaxDomainFileSize
                                ? std::min<uint64_t>(st.st_size, static_cast<uint64_t>(st.st_blocks) * 512)
                                : 0;
    bytes += (stored + kBlock - 1) / kBlock * kBlock + kBlock;
  }
  return bytes;
}

std::string mebibytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB"; }

void checkRoom(FileSystem& files, int deviceFd, const ScratchFolder& scratch) {
  const uint64_t needed = preferencesSize(files, deviceFd);
  uint64_t free = 0;
  if (files.freeSpace(scratch.fd(), free) != 0) fail("cannot look at the free space of", scratch.path());
  if (needed > free) {
    throw HostError("cannot copy the device: its preference files take " + mebibytes(needed) + ", and the file system of " +
                    scratch.path() + " has " + mebibytes(free) +
                    " free; free some space there, or set TMPDIR to a folder with room");
  }
}

// Copies the `size` bytes of the open file `in` to `out`, leaving holes
// where the source has them, so that a sparse file takes no more room in the
// copy than in the source.
bool copyContent(FileSystem& files, int in, int out, off_t size) {
  std::vector<char> buffer(1 << 16);
  off_t at = 0;
  while (at < size) {
    off_t data = files.seek(in, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole up to the end
      if (errno != EINVAL) return false;
      data = at;  // a file system that does not tell holes apart
    }
    off_t hole = files.seek(in, data, SEEK_HOLE);
    hole = hole < 0 ? size : std::min(hole, size);
    for (off_t pos = data; pos < hole;) {
      const ssize_t n = files.readAt(in, buffer.data(), std::min<size_t>(buffer.size(), hole - pos), pos);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) return files.truncate(out, pos) == 0;  // it shrank meanwhile
      for (ssize_t written = 0; written < n;) {
        const ssize_t w =
            files.writeAt(out, buffer.data() + written, static_cast<size_t>(n - written), pos + written);
        if (w < 0) {
          if (errno == EINTR) continue;
          return false;
        }
        written += w;
      }
      pos += n;
    }
    at = hole;
  }
  return files.truncate(out, size) == 0;
}

std::string joined(const std::string& folder, const std::string& relative) {
  return relative.empty() ? folder : folder + "/" + relative;
}

}  // namespace

ScratchFolder::ScratchFolder(FileSystem& files, const std::string& prefix) : files_(files) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string folder = tmp && *tmp ? tmp : "/tmp";
  const std::string pattern = folder + "/" + prefix + "-XXXXXX";
  parent_ = files_.openFolder(folder, Follow::Yes);
  std::string made = pattern;
  if (!parent_.valid() || files_.makeTemporaryFolder(made) != 0) {
    throw HostError("cannot create a scratch folder " + pattern + ": " + std::strerror(errno));
  }
  path_ = made;
  name_ = path_.substr(path_.rfind('/') + 1);
  fd_ = files_.openFolderAt(parent_.get(), name_);
  struct stat st {};
  if (!fd_.valid() || files_.statOpen(fd_.get(), st) != 0 || st.st_uid != ::geteuid()) {
    const int error = fd_.valid() ? EEXIST : errno;
    files_.removeAt(AT_FDCWD, path_, RemoveKind::Folder);
    throw HostError("cannot create a scratch folder " + pattern + ": " + std::strerror(error));
  }
}

ScratchFolder::~ScratchFolder() {
  if (!keep_) remove();
}

void ScratchFolder::remove() {
  bool removed = false;
  std::string failedAt;
  removeTree(files_, parent_.get(), name_, removed, failedAt);
}

void ScratchFolder::removeWhenTheCommandEnds() {
  // The signals that end a command from outside. One that the command was
  // started with ignored (as `nohup` or a shell's `&` leave SIGHUP or
  // SIGINT) stays ignored, and the child alone would have ended by it.
  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGCHLD);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&awaited, signal);
  }
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &awaited, &previous);
  // What is buffered would otherwise be written twice.
  std::cout.flush();
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    throw HostError("cannot start the dry run: " + std::string(std::strerror(error)));
  }
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return;
  }

  int status = 0;
  for (;;) {
    const int signal = ::sigwaitinfo(&awaited, nullptr);
    if (signal == SIGCHLD) {
      if (::waitpid(child, &status, WNOHANG) == child) break;
    } else if (signal > 0) {
      ::kill(child, signal);
    }
  }
  remove();
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
  }
  // The child has written and flushed all the command's output, and has
  // released everything the command held; nothing is left to do here.
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailure);
}

UniqueFd copyDevice(FileSystem& files, int deviceFd, const std::string& device, const ScratchFolder& scratch,
                    const std::string& name, CopyScope scope) {
  if (scope == CopyScope::WhatARunReads) checkRoom(files, deviceFd, scratch);
  const std::string destination = scratch.path() + "/" + name;
  struct stat st {};
  if (files.statOpen(deviceFd, st) != 0) fail("cannot read", device);
  UniqueFd root = createFolderAt(files, scratch.fd(), name, ownerOf(st));
  struct stat made {};
  if (!root.valid() || files.statOpen(root.get(), made) != 0) fail("cannot create", destination);
  UniqueFd copyFolder = files.duplicate(root.get());
  if (!copyFolder.valid()) fail("cannot open", destination);
  // The copy may lie inside the device (a device directory that holds the
  // scratch folder); it is left out, or the copy would copy itself.
  const FileIdentity copy = identityOf(made);

  // The folders on the way, in the device and in the copy, each with its
  // listing and the mode it takes once it is filled: one that its owner may
  // not write to could not be filled otherwise.
  FolderTrail from(files, files.duplicate(deviceFd));
  FolderTrail to(files, std::move(root));
  struct Level {
    std::vector<std::string> names;
    size_t next = 0;
    mode_t mode;
  };
  std::vector<Level> levels;
  const auto enterListed = [&](mode_t mode) {
    Level level{{}, 0, mode};
    if (!listFolder(files, from.top(), level.names)) fail("cannot list", joined(device, from.path()));
    levels.push_back(std::move(level));
  };
  enterListed(st.st_mode);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      // Every copy stays the owner's to change and to remove.
      if (files.setMode(to.top(), (level.mode & 07777) | S_IRWXU) != 0) {
        fail("cannot set the permissions of", joined(destination, to.path()));
      }
      levels.pop_back();
      if (levels.empty()) break;
      if (!from.leave()) fail("cannot go back up to the folder above", joined(device, from.path()));
      if (!to.leave()) fail("cannot go back up to the folder above", joined(destination, to.path()));
      continue;
    }
    const std::string entry = level.names[level.next++];
    const std::string source = joined(device, joined(from.path(), entry));
    const std::string target = joined(destination, joined(to.path(), entry));
    if (files.statAt(from.top(), entry, st, Follow::No) != 0) fail("cannot read", source);
    const Take take = chosen(scope, from.path(), entry, st.st_mode);
    if (take == Take::Nothing) continue;
    const Owner owner = ownerOf(st);
    if (S_ISDIR(st.st_mode)) {
      if (identityOf(st) == copy) continue;
      UniqueFd folder = createFolderAt(files, to.top(), entry, owner);
      if (!folder.valid()) fail("cannot create", target);
      if (take == Take::Entry) {
        if (files.setMode(folder.get(), (st.st_mode & 07777) | S_IRWXU) != 0) {
          fail("cannot set the permissions of", target);
        }
        continue;
      }
      // Entered through the entry itself: a folder swapped for a link since
      // it was looked at is not followed.
      if (!from.enter(entry)) cannotRead(source, errno == ELOOP || errno == ENOTDIR);
      if (!to.enter(std::move(folder), entry)) fail("cannot open", target);
      enterListed(st.st_mode);
    } else if (S_ISREG(st.st_mode)) {
      const UniqueFd out = createFileAt(files, to.top(), entry, owner);
      if (!out.valid()) fail("cannot create", target);
      mode_t mode = st.st_mode;
      if (take == Take::Whole) {
        struct stat opened {};
        const UniqueFd in = openRegularFileAt(files, from.top(), entry, opened);
        if (!in.valid()) cannotRead(source, errno == ELOOP || errno == EINVAL);
        // A domain file too large to be read is refused by its size alone,
        // which the copy keeps without its bytes.
        const bool copied = scope == CopyScope::WhatARunReads && opened.st_size > kMaxDomainFileSize
                                ? files.truncate(out.get(), opened.st_size) == 0
                                : copyContent(files, in.get(), out.get(), opened.st_size);
        if (!copied) fail("cannot write", target);
        mode = opened.st_mode;
      }
      if (files.setMode(out.get(), permittedMode(files, out.get(), mode, owner)) != 0) {
        fail("cannot set the permissions of", target);
      }
    } else if (S_ISLNK(st.st_mode)) {
      std::string text;
      if (files.readLinkAt(from.top(), entry, text) != 0 || text.empty()) fail("cannot read the link", source);
      if (!createLinkAt(files, to.top(), entry, text, owner)) fail("cannot create the link", target);
    } else if (S_ISFIFO(st.st_mode)) {
      const UniqueFd fifo = createFifoAt(files, to.top(), entry, owner);
      if (!fifo.valid() || files.setMode(fifo.get(), permittedMode(files, fifo.get(), st.st_mode, owner)) != 0) {
        fail("cannot create", target);
      }
    }
  }
  return copyFolder;
}

}  // namespace kb::host
