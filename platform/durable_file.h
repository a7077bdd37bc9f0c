// Atomic, durable replacement of a file.
//
// The new content goes to a temporary file in the target's folder, which is
// flushed, renamed over the target, and the folder flushed. A crash at any
// instant leaves the target either as it was or complete with the new
// content; at worst a temporary file is left behind, whose name
// (isDurableTemporaryName) never ends in ".plist".
//
// Two switches, read from the environment once per process (a forked child
// reads them afresh and counts its own steps), serve tests and tools:
//   KBMIGRATE_CRASH_AT=N      raises SIGKILL on the process just before its
//                             N-th durable step (every fsync and every rename
//                             of a replacement counts, numbered from 1).
//   KBMIGRATE_WRITE_TRACE=PATH appends "replace <target path> <size>" to PATH
//                             for every completed replacement.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"

namespace kb {

struct DurableFileError {
  enum class Step { OpenFolder, CreateTemporary, Write, FlushFile, Rename, FlushFolder };
  Step step;
  // The error number of the failed call.
  int code;
  // The file or folder the failed call worked on.
  std::string path;

  // One line: what failed, on which path, and why.
  std::string message() const;
};

// Writes the new content of a replacement into the sink it is given.
using ContentWriter = std::function<void(ByteSink&)>;

// Replaces the file `name` in the open folder `folderFd` with what
// `writeContent` writes, which goes to the temporary file through a buffer
// of modest size, so the content is never held whole in memory.
// `folderPath` is the folder's path, used for messages and the write trace.
// A target that exists keeps its owner (when the process may set it) and its
// permission bits; a new one is readable and writable by its owner only.
// Answers the error when the target could not be replaced; the target is
// then unchanged and no temporary file is left. An exception from
// `writeContent` passes through, with the same guarantee.
std::optional<DurableFileError> replaceFileDurably(int folderFd, const std::string& folderPath,
                                                   const std::string& name, const ContentWriter& writeContent);

// The same with the content given whole.
std::optional<DurableFileError> replaceFileDurably(int folderFd, const std::string& folderPath,
                                                   const std::string& name, std::string_view bytes);

// The same for the file at `path`, whose folder is opened for the call.
std::optional<DurableFileError> replaceFileDurably(const std::string& path, std::string_view bytes);

// Whether `name` has the form of the temporary files made above:
// "." + a prefix of the target's name + ".tmp-" + six letters or digits.
bool isDurableTemporaryName(std::string_view name);

}  // namespace kb
