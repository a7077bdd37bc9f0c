/*
 * Forwards file system calls while keeping enough of the old state to undo whatever has not been
 * flushed. Two records run side by side: files_ holds the last durable bytes of written files, and
 * changes_ lists folder entry changes in order. What an operation would destroy is saved before it
 * runs, its entry change is recorded once it has succeeded, and a successful flush drops the
 * matching part. Each flush first passes flushPoint, which at the chosen count calls cutNow to put
 * contents and then entries back. Bookkeeping and undo go through target(), so they are neither
 * counted nor recorded themselves.
 */
#include "tests/doubles/power_cut.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/fs/descriptors.h"

namespace kb::testing {

std::optional<PowerCut::Identity> PowerCut::identityOf(int fd) {
  struct stat st {};
  if (target().statOpen(fd, st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// Keyed by device and inode, so a second open of one file, even under a new name, finds the same
// record. The descriptors kept here outlive the caller's and hold the inode in use, so its number
// cannot pass to another file meanwhile.
void PowerCut::track(const UniqueFd& opened, UniqueFd reader, std::optional<std::string> flushed) {
  if (!opened.valid() || !reader.valid()) return;
  const std::optional<Identity> identity = identityOf(opened.get());
  if (!identity) return;
  Tracked& tracked = files_[*identity];
  tracked.reader = std::move(reader);
  tracked.writer = target().duplicate(opened.get());
  // An older baseline stays while writes are unflushed; replacing it with the present bytes would
  // make those writes count as durable.
  if (!tracked.flushed) tracked.flushed = std::move(flushed);
}

UniqueFd PowerCut::createFileAt(int folderFd, const std::string& name, mode_t mode) {
  // Recording and tracking make system calls of their own, so a successful call puts errno back to
  // what it was before.
  const int saved = errno;
  UniqueFd fd = FileSystemWrapper::createFileAt(folderFd, name, mode);
  if (!fd.valid()) return fd;
  recordChange(EntryChange::Kind::Made, folderFd, name, "", {});
  // A file made since the last flush holds nothing durable.
  track(fd, target().openToReadAt(folderFd, name, ReadOpen::Entry), std::string());
  errno = saved;
  return fd;
}

UniqueFd PowerCut::openToWrite(const std::string& path, WriteMode how, mode_t mode) {
  // The old bytes are read before the open, because an open that truncates would destroy them.
  std::optional<std::string> before;
  struct stat st {};
  const bool existed = target().statAt(AT_FDCWD, path, st, Follow::Yes) == 0;
  if (existed) {
    const UniqueFd reader = target().openToReadAt(AT_FDCWD, path, ReadOpen::NamedFile);
    std::string bytes;
    if (reader.valid() && readAll(target(), reader.get(), bytes, SIZE_MAX)) before = std::move(bytes);
  }
  UniqueFd fd = FileSystemWrapper::openToWrite(path, how, mode);
  if (!fd.valid()) return fd;
  const int saved = errno;
  if (!existed) recordChange(EntryChange::Kind::Made, AT_FDCWD, path, "", {});
  track(fd, target().openToReadAt(AT_FDCWD, path, ReadOpen::NamedFile), before.value_or(std::string()));
  errno = saved;
  return fd;
}

// Has to run before the change reaches the file. With "ab" flushed, a first write stores "ab" as
// the baseline; a second write finds it set and returns early, so a cut still goes back to "ab". A
// descriptor that was never tracked is ignored.
void PowerCut::wrote(int fd) {
  const std::optional<Identity> identity = identityOf(fd);
  if (!identity) return;
  const auto found = files_.find(*identity);
  if (found == files_.end() || found->second.flushed) return;
  // The first write since the file was flushed: what it holds now is what a
  // cut leaves.
  std::string bytes;
  readAll(target(), found->second.reader.get(), bytes, SIZE_MAX);
  // The reader is reused after the next flush, and readAll has moved its offset to the end.
  target().seek(found->second.reader.get(), 0, SEEK_SET);
  found->second.flushed = std::move(bytes);
}

void PowerCut::flushed(int fd) {
  if (const std::optional<Identity> identity = identityOf(fd)) {
    const auto found = files_.find(*identity);
    if (found != files_.end()) found->second.flushed.reset();
  }
}

ssize_t PowerCut::write(int fd, const void* bytes, size_t size) {
  wrote(fd);
  return FileSystemWrapper::write(fd, bytes, size);
}

ssize_t PowerCut::writeAt(int fd, const void* bytes, size_t size, off_t offset) {
  wrote(fd);
  return FileSystemWrapper::writeAt(fd, bytes, size, offset);
}

int PowerCut::truncate(int fd, off_t size) {
  wrote(fd);
  return FileSystemWrapper::truncate(fd, size);
}

// The count rises before the comparison, so it starts at 1 and a `cutAt_` of 0 never matches. With
// 3, two flushes pass and the third is cut before it reaches the target.
void PowerCut::flushPoint() {
  if (++flushes_ != cutAt_) return;
  cutNow();
  ::kill(::getpid(), SIGKILL);
}

int PowerCut::flushFile(int fd) {
  flushPoint();
  const int result = FileSystemWrapper::flushFile(fd);
  // A failed flush keeps the baseline, so a cut still undoes those writes.
  if (result == 0) flushed(fd);
  return result;
}

int PowerCut::flushFileData(int fd) {
  flushPoint();
  const int result = FileSystemWrapper::flushFileData(fd);
  if (result == 0) flushed(fd);
  return result;
}

int PowerCut::flushFolder(int fd) {
  flushPoint();
  const int result = FileSystemWrapper::flushFolder(fd);
  if (result != 0) return result;
  if (const std::optional<Identity> identity = identityOf(fd)) {
    // Changes inside subfolders carry another identity and stay pending until their own folder is
    // flushed.
    std::erase_if(changes_, [&](const EntryChange& change) { return change.folder == *identity; });
  }
  return result;
}

// Splits the name at its last slash: with AT_FDCWD, "a/b" gives the open folder "a" and "b", "/x"
// gives "/" and "x", and "x" gives "." and "x". The result owns its descriptor, so the change can
// be undone after the caller closes its own.
std::pair<UniqueFd, std::string> PowerCut::anchor(int folderFd, const std::string& name) {
  const size_t slash = name.rfind('/');
  if (folderFd != AT_FDCWD && slash == std::string::npos) return {target().duplicate(folderFd), name};
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  if (folderFd == AT_FDCWD) return {target().openFolder(folder, Follow::Yes), base};
  return {openFolderBelow(target(), folderFd, {folder}, 1), base};
}

void PowerCut::recordChange(EntryChange::Kind kind, int folderFd, const std::string& name, const std::string& from,
                            Saved saved) {
  auto [folder, base] = anchor(folderFd, name);
  if (!folder.valid()) return;
  const std::optional<Identity> identity = identityOf(folder.get());
  if (!identity) return;
  changes_.push_back({kind, *identity, std::move(folder), std::move(base), from, std::move(saved)});
}

// Call it before the entry is replaced or removed. A missing entry keeps Kind::None, for which
// restore does nothing. Links are not followed, so the link itself is saved.
PowerCut::Saved PowerCut::save(int folderFd, const std::string& name) {
  Saved saved;
  struct stat st {};
  if (target().statAt(folderFd, name, st, Follow::No) != 0) return saved;
  saved.mode = st.st_mode & 07777;
  saved.uid = st.st_uid;
  saved.gid = st.st_gid;
  saved.identity = Identity{st.st_dev, st.st_ino};
  if (S_ISREG(st.st_mode)) {
    saved.kind = Saved::Kind::File;
    const auto found = files_.find(saved.identity);
    // A file with unflushed writes is saved with its durable bytes, not its present ones, so it
    // does not come back holding data the cut should lose.
    if (found != files_.end() && found->second.flushed) {
      saved.content = *found->second.flushed;
    } else {
      const UniqueFd reader = target().openToReadAt(folderFd, name, ReadOpen::Entry);
      if (reader.valid()) readAll(target(), reader.get(), saved.content, SIZE_MAX);
    }
  } else if (S_ISDIR(st.st_mode)) {
    saved.kind = Saved::Kind::Folder;
  } else if (S_ISLNK(st.st_mode)) {
    saved.kind = Saved::Kind::Link;
    target().readLinkAt(folderFd, name, saved.content);
  } else if (S_ISFIFO(st.st_mode)) {
    saved.kind = Saved::Kind::Fifo;
  }
  return saved;
}

void PowerCut::restore(int folderFd, const std::string& name, const Saved& saved) {
  FileSystem& files = target();
  switch (saved.kind) {
    case Saved::Kind::None:
      return;
    case Saved::Kind::File: {
      const UniqueFd fd = files.createFileAt(folderFd, name, 0600);
      if (!fd.valid()) return;
      writeAll(files, fd.get(), saved.content);
      // Owner before mode, since changing the owner can clear the set-user-ID and set-group-ID
      // bits.
      files.setOwner(fd.get(), saved.uid, saved.gid);
      files.setMode(fd.get(), saved.mode);
      return;
    }
    case Saved::Kind::Folder: {
      if (files.makeFolderAt(folderFd, name, 0700) != 0) return;
      const UniqueFd fd = files.openFolderAt(folderFd, name);
      if (!fd.valid()) return;
      files.setOwner(fd.get(), saved.uid, saved.gid);
      files.setMode(fd.get(), saved.mode);
      // Changes recorded inside the old folder still name its identity; this leads them to the new
      // one.
      remadeFds_[saved.identity] = files.duplicate(fd.get());
      return;
    }
    case Saved::Kind::Link:
      files.makeLinkAt(folderFd, name, saved.content);
      return;
    case Saved::Kind::Fifo:
      files.makeFifoAt(folderFd, name, saved.mode);
      return;
  }
}

int PowerCut::makeFolderAt(int folderFd, const std::string& name, mode_t mode) {
  const int result = FileSystemWrapper::makeFolderAt(folderFd, name, mode);
  if (result == 0) recordChange(EntryChange::Kind::Made, folderFd, name, "", {});
  return result;
}

int PowerCut::makeLinkAt(int folderFd, const std::string& name, const std::string& linkTarget) {
  const int result = FileSystemWrapper::makeLinkAt(folderFd, name, linkTarget);
  if (result == 0) recordChange(EntryChange::Kind::Made, folderFd, name, "", {});
  return result;
}

int PowerCut::makeFifoAt(int folderFd, const std::string& name, mode_t mode) {
  const int result = FileSystemWrapper::makeFifoAt(folderFd, name, mode);
  if (result == 0) recordChange(EntryChange::Kind::Made, folderFd, name, "", {});
  return result;
}

int PowerCut::renameAt(int folderFd, const std::string& from, const std::string& to) {
  Saved replaced = save(folderFd, to);
  const int result = FileSystemWrapper::renameAt(folderFd, from, to);
  if (result == 0) {
    const int error = errno;
    recordChange(EntryChange::Kind::Renamed, folderFd, to, from, std::move(replaced));
    errno = error;
  }
  return result;
}

int PowerCut::removeAt(int folderFd, const std::string& name, RemoveKind kind) {
  Saved removed = save(folderFd, name);
  const int result = FileSystemWrapper::removeAt(folderFd, name, kind);
  if (result == 0) {
    const int error = errno;
    recordChange(EntryChange::Kind::Removed, folderFd, name, "", std::move(removed));
    errno = error;
  }
  return result;
}

// Takes effect once; later calls return at once.
void PowerCut::cutNow() {
  if (cut_) return;
  cut_ = true;
  FileSystem& files = target();
  // Contents first, through descriptors of their own, wherever the files
  // now lie; then the entries, the last change first.
  for (auto& [identity, tracked] : files_) {
    if (!tracked.flushed) continue;
    files.truncate(tracked.writer.get(), 0);
    size_t at = 0;
    while (at < tracked.flushed->size()) {
      const ssize_t n = files.writeAt(tracked.writer.get(), tracked.flushed->data() + at, tracked.flushed->size() - at,
                                      static_cast<off_t>(at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  }
  // Reverse order matters: after removing a/f and then a, the folder is made again first and f is
  // then restored into it.
  for (auto change = changes_.rbegin(); change != changes_.rend(); ++change) {
    // A folder removed and made again is reached through the new one.
    const auto remade = remadeFds_.find(change->folder);
    const int folder = remade != remadeFds_.end() ? remade->second.get() : change->folderFd.get();
    switch (change->kind) {
      case EntryChange::Kind::Made: {
        bool removed = false;
        std::string failedAt;
        // A made folder may still hold entries whose own changes a flush has dropped, so the whole
        // tree goes.
        removeTree(files, folder, change->name, removed, failedAt);
        break;
      }
      case EntryChange::Kind::Renamed:
        // Renaming back first frees the name that restore then fills with what had been replaced.
        files.renameAt(folder, change->name, change->from);
        restore(folder, change->name, change->saved);
        break;
      case EntryChange::Kind::Removed:
        restore(folder, change->name, change->saved);
        break;
    }
  }
  changes_.clear();
}

}  // namespace kb::testing
