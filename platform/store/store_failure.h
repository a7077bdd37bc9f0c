// Why the file-backed store stopped writing, or set a domain aside
// (file_preference_store.h).
#pragma once

#include <string>

namespace kb {

// What made the store stop writing, or set a domain aside.
struct StoreFailure {
  enum class Kind {
    // A read of the device failed: `path` could not be looked at, opened or
    // read, for another reason than that it is absent.
    ReadFailed,
    // A write failed: `path` could not be created, locked, written or made
    // durable.
    WriteFailed,
    // `path` is damaged or not a regular file (the preferences folder: not a
    // folder), so the domain does not resolve.
    DomainRefused,
  };
  Kind kind;
  // The domain concerned; empty for the device's folders.
  std::string domain;
  // The file or folder, as messages name it.
  std::string path;
  // The error number of the call that failed; 0 where none did (a damaged
  // file, a lock held for longer than the store waits).
  int code = 0;
  // One line that says it all, as it is shown to the user.
  std::string message;
};

}  // namespace kb
