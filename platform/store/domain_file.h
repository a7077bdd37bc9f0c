// Reading one preference domain's file from the preferences folder.
//
// A domain's file is read only when it is a regular file: a symbolic link, a
// folder, a FIFO or another special file is reported without being opened.
// Every call goes through the FileSystem it is given.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/plist/plist_codec.h"
#include "platform/fs/file_system.h"
#include "platform/values/pref_value.h"

namespace kb {

// What identifies one version of a file: replacing the file or changing it in
// place changes at least one of these.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct DomainFileRead {
  enum class Status {
    Absent,      // no file: the domain is empty
    Loaded,      // `content`, `format` and `stamp` hold the file
    Damaged,     // not a readable property list, its root is no dictionary,
                 // or larger than a domain file may be
    NotRegular,  // a symbolic link, a folder or a special file
    Unreadable,  // the system failed to look at, open or read it
  };
  Status status = Status::Absent;
  PrefDict content;
  PlistFormat format = PlistFormat::Binary;
  FileStamp stamp;
  // What is wrong, for a message, when the status is neither Absent nor Loaded.
  std::string problem;
  // The error number of the call that failed, when the status is Unreadable.
  int error = 0;
};

// The largest domain file that is read; a larger one is refused rather than
// read into memory whole.
inline constexpr off_t kMaxDomainFileSize = off_t{1} << 30;

// Reads the file `fileName` in the open folder `folderFd`. Never blocks on a
// FIFO and never follows a symbolic link. A file larger than
// kMaxDomainFileSize is Damaged rather than read into memory.
DomainFileRead readDomainFile(FileSystem& files, int folderFd, const std::string& fileName);

struct DomainFileProbe {
  enum class Status { Absent, Regular, NotRegular, Unreadable };
  Status status = Status::Absent;
  // The current version, when the status is Regular.
  FileStamp stamp;
  std::string problem;
  // The error number of the call that failed, when the status is Unreadable.
  int error = 0;
};

// Looks at the path `fileName` in the open folder `folderFd` without opening it.
DomainFileProbe probeDomainFile(FileSystem& files, int folderFd, const std::string& fileName);

}  // namespace kb
