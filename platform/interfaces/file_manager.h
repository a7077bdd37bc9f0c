// The file manager: the user's library directory, a recursive walk and the
// removal of one entry.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/values/pref_value.h"

namespace kb {

// An error of the file manager, with its detail information.
struct FileError {
  // Detail information: at least "Path" (string), "Code" (the error number)
  // and "Reason" (its text).
  PrefDict userInfo;

  static FileError fromErrno(const std::string& path, int code, const std::string& operation);
};

class FileManager {
 public:
  virtual ~FileManager() = default;

  // The current user's library directory, or absent when it cannot be found.
  virtual std::optional<std::string> userLibraryDirectory() = 0;

  // Walks every entry below `directory` at every depth, hidden ones included,
  // and calls `visit` with each entry's path; a folder is visited before its
  // contents. Symbolic links are reported but never followed. When an error
  // occurs, `onError` decides: true goes on, false stops the walk. An absent
  // `directory` yields no entry and no error; one that is not a folder (a
  // file or a symbolic link) is an error.
  virtual void enumerate(const std::string& directory, const std::function<void(const std::string& path)>& visit,
                         const std::function<bool(const FileError& error)>& onError) = 0;

  // Removes the entry at `path`: a folder with what it holds, a symbolic link
  // as a link, never its target. An entry already gone counts as removed.
  // Answers the error when the removal failed.
  virtual std::optional<FileError> removeItem(const std::string& path) = 0;
};

// Forwards every call to another file manager, so that a wrapper can watch or
// change one operation.
class FileManagerWrapper : public FileManager {
 public:
  explicit FileManagerWrapper(FileManager& target) : target_(target) {}

  std::optional<std::string> userLibraryDirectory() override { return target_.userLibraryDirectory(); }
  void enumerate(const std::string& directory, const std::function<void(const std::string& path)>& visit,
                 const std::function<bool(const FileError& error)>& onError) override {
    target_.enumerate(directory, visit, onError);
  }
  std::optional<FileError> removeItem(const std::string& path) override { return target_.removeItem(path); }

 private:
  FileManager& target_;
};

}  // namespace kb
