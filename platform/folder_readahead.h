// Reads the listings of the folders a walk is about to enter on worker
// threads, so that the walk mostly finds them read when it gets there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_listing.h"

namespace kb::folders {

// A subfolder entry handed to the workers, and what became of it.
struct ReadAhead {
  enum class State { Waiting, Reading, Read, Done };

  ReadAhead() = default;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

  std::string name;
  int parentFd = -1;  // the folder holding it, open while it is Waiting
  std::vector<uint32_t> position;
  uint64_t order = 0;  // breaks ties between equal positions
  State state = State::Waiting;
  // Read: the folder as adoptFolder left it, with its own subfolders handed
  // out; fd -1 when it could not be opened or looked at.
  Folder folder;
};

// The workers of one walk. The walk keeps to its own order: it calls take()
// for each subfolder entry it reaches, in listing order, and opens the
// folder itself whenever that answers false, so that what it sees (errors
// included) is what it would have seen on its own. Folders are read in the
// order the walk will reach them, as far as the listings read so far tell.
// At most `window` folders that the walk has not taken yet are open at once.
class FolderReadahead {
 public:
  // No workers when `readers` is 0: then nothing is read ahead.
  FolderReadahead(unsigned readers, size_t window);
  FolderReadahead(const FolderReadahead&) = delete;
  FolderReadahead& operator=(const FolderReadahead&) = delete;
  // Stops and joins the workers. Every folder still on a walk's stack must
  // have been released before.
  ~FolderReadahead();

  // Hands the subfolder entries of `folder`, whose listing the walk has just
  // read itself, to the workers; `parent` is the folder whose entry the walk
  // has just reached (none for the first folder). `folder.fd` must stay open
  // until release(folder).
  void handOut(const Folder* parent, Folder& folder);

  // The next subfolder entry of `parent`, which the walk has just reached:
  // true with `child` as adoptFolder would have made it, with its own
  // subfolders handed out, when a worker read it and it still is the entry
  // of that name; false when the walk must open it itself. Waits for a
  // worker that is reading it.
  bool take(Folder& parent, Folder& child);

  // Gives up whatever was read ahead below `folder`; called before its
  // descriptor is closed.
  void release(Folder& folder);

 private:
  using Entry = std::shared_ptr<ReadAhead>;
  struct ByPosition {
    bool operator()(const Entry& a, const Entry& b) const;
  };

  void work();
  std::vector<Entry> subfolders(const Folder& folder, const std::vector<uint32_t>& position);
  void queueLocked(const std::vector<Entry>& entries);
  void wakeLocked(size_t entries);
  void dropLocked(const Entry& entry);
  void releaseLocked(Folder& folder);

  const size_t window_;
  std::mutex mutex_;
  std::condition_variable workers_;  // something to read, or stopping
  std::condition_variable read_;     // the folder the walk waits for was read
  std::set<Entry, ByPosition> waiting_;
  size_t open_ = 0;  // folders being read, or read and open, not taken yet
  uint64_t handedOut_ = 0;
  const ReadAhead* awaited_ = nullptr;  // the folder the walk waits for
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kb::folders
