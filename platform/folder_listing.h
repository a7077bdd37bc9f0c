// The folders of a walk or a removal below the library directory: each opened
// without following a link, its listing read whole when it is opened.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kb::folders {

// One entry of a folder listing.
struct Listed {
  std::string name;
  unsigned char type;  // the listing's d_type
};

struct ReadAhead;

// A folder on the stack of a walk or a removal. Its listing is read whole
// when it is opened, so that its descriptor can be closed while deeper
// folders are worked on and reopened later.
struct Folder {
  int fd = -1;  // -1 while closed
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;       // in the folder above
  size_t pathLength = 0;  // its path is this prefix of the work's path
  std::vector<Listed> entries;
  size_t next = 0;
  int listError = 0;  // the error that cut the listing short, 0 when none
  int passes = 0;     // listings read during a removal

  // A walk only: the subfolder entries handed to the readahead, in listing
  // order, and how many of them the walk has reached.
  std::vector<std::shared_ptr<ReadAhead>> ahead;
  size_t nextAhead = 0;
  // A walk only: where the folder comes in the walk, as the listing index of
  // each folder on the way down to it (the first few levels).
  std::vector<uint32_t> position;
};

bool isDotEntry(const char* name);

// openat(parentFd, name) of a folder, never through a link; -1 with errno set
// on failure.
int openFolderNoFollow(int parentFd, const char* name);

// Reads every entry of the open folder `folder.fd` into `folder`, from the
// start; the descriptor stays open.
void readListing(Folder& folder);

// Takes over the folder descriptor `fd` (-1 with errno set when it could not
// be opened) and reads its listing; false with errno set on failure, when
// `fd` is closed.
bool adoptFolder(int fd, Folder& folder);

}  // namespace kb::folders
