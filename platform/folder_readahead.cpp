#include "platform/folder_readahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

namespace kb::folders {

namespace {

// Positions are kept this many levels deep; below that, folders are read in
// the order they were handed out.
constexpr size_t kPositionDepth = 16;

}  // namespace

ReadAhead::~ReadAhead() {
  if (folder.fd >= 0) close(folder.fd);
}

bool FolderReadahead::ByPosition::operator()(const Entry& a, const Entry& b) const {
  if (a->position != b->position) return a->position < b->position;
  return a->order < b->order;
}

FolderReadahead::FolderReadahead(unsigned readers, size_t window) : window_(window) {
  if (window_ == 0) return;
  for (unsigned i = 0; i < readers; ++i) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

FolderReadahead::~FolderReadahead() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workers_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::vector<FolderReadahead::Entry> FolderReadahead::subfolders(const Folder& folder,
                                                                const std::vector<uint32_t>& position) {
  std::vector<Entry> found;
  for (size_t i = 0; i < folder.entries.size(); ++i) {
    if (folder.entries[i].type != DT_DIR) continue;
    auto entry = std::make_shared<ReadAhead>();
    entry->name = folder.entries[i].name;
    entry->parentFd = folder.fd;
    entry->position = position;
    if (position.size() < kPositionDepth) entry->position.push_back(static_cast<uint32_t>(i));
    found.push_back(std::move(entry));
  }
  return found;
}

void FolderReadahead::queueLocked(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    entry->order = handedOut_++;
    waiting_.insert(entry);
  }
  wakeLocked(entries.size());
}

void FolderReadahead::wakeLocked(size_t entries) {
  // Waking a worker costs more than the read it makes is worth when there is
  // no room for it.
  const size_t room = open_ < window_ ? window_ - open_ : 0;
  for (size_t i = 0; i < std::min(entries, room); ++i) workers_.notify_one();
}

void FolderReadahead::handOut(const Folder* parent, Folder& folder) {
  if (threads_.empty()) return;
  folder.position = parent ? parent->position : std::vector<uint32_t>();
  if (parent && folder.position.size() < kPositionDepth) folder.position.push_back(static_cast<uint32_t>(parent->next - 1));
  folder.ahead = subfolders(folder, folder.position);
  folder.nextAhead = 0;
  const std::lock_guard<std::mutex> lock(mutex_);
  queueLocked(folder.ahead);
}

bool FolderReadahead::take(Folder& parent, Folder& child) {
  if (parent.nextAhead >= parent.ahead.size()) return false;
  const Entry entry = parent.ahead[parent.nextAhead++];
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (entry->state == ReadAhead::State::Waiting) {
      waiting_.erase(entry);
      entry->state = ReadAhead::State::Done;
      return false;
    }
    awaited_ = entry.get();
    read_.wait(lock, [&] { return entry->state != ReadAhead::State::Reading; });
    awaited_ = nullptr;
    if (entry->state == ReadAhead::State::Done) return false;
    entry->state = ReadAhead::State::Done;
    if (entry->folder.fd < 0) return false;
    child = std::move(entry->folder);
    entry->folder.fd = -1;
    --open_;
    // While the workers are ahead of the walk, one is woken each time the walk
    // has made room for a few folders, rather than for each one.
    if ((window_ - open_) % std::max<size_t>(1, window_ / 8) == 0) wakeLocked(1);
  }
  // The walk would have opened the entry only now: when it no longer is the
  // folder the worker opened, what the worker read is not used.
  struct stat st;
  if (fstatat(parent.fd, entry->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == child.device &&
      st.st_ino == child.inode) {
    return true;
  }
  release(child);
  close(child.fd);
  child = Folder();
  return false;
}

void FolderReadahead::release(Folder& folder) {
  if (folder.ahead.empty()) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  const size_t open = open_;
  releaseLocked(folder);
  wakeLocked(std::min(waiting_.size(), open - open_));
}

void FolderReadahead::releaseLocked(Folder& folder) {
  for (size_t i = folder.nextAhead; i < folder.ahead.size(); ++i) dropLocked(folder.ahead[i]);
  folder.ahead.clear();
  folder.nextAhead = 0;
}

void FolderReadahead::dropLocked(const Entry& entry) {
  switch (entry->state) {
    case ReadAhead::State::Waiting:
      waiting_.erase(entry);
      break;
    case ReadAhead::State::Reading:
      // The worker closes what it opened once it sees the entry done.
      break;
    case ReadAhead::State::Read:
      if (entry->folder.fd >= 0) {
        releaseLocked(entry->folder);
        close(entry->folder.fd);
        entry->folder.fd = -1;
        --open_;
      }
      break;
    case ReadAhead::State::Done:
      break;
  }
  entry->state = ReadAhead::State::Done;
}

void FolderReadahead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    workers_.wait(lock, [&] { return stopping_ || (!waiting_.empty() && open_ < window_); });
    if (stopping_) return;
    const Entry entry = *waiting_.begin();
    waiting_.erase(waiting_.begin());
    entry->state = ReadAhead::State::Reading;
    ++open_;
    // The parent may be closed once the entry is no longer waiting.
    const int parent = fcntl(entry->parentFd, F_DUPFD_CLOEXEC, 0);
    lock.unlock();

    Folder folder;
    const bool opened = parent >= 0 && adoptFolder(openFolderNoFollow(parent, entry->name.c_str()), folder);
    if (parent >= 0) close(parent);
    if (opened) {
      folder.position = entry->position;
      folder.ahead = subfolders(folder, folder.position);
    }

    lock.lock();
    if (entry->state == ReadAhead::State::Done) {
      if (opened) close(folder.fd);
      --open_;
      continue;
    }
    if (opened) {
      queueLocked(folder.ahead);
    } else {
      --open_;
    }
    entry->folder = std::move(folder);
    entry->state = ReadAhead::State::Read;
    if (awaited_ == entry.get()) read_.notify_one();
  }
}

}  // namespace kb::folders
