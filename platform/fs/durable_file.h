// Atomic, durable replacement of a file, made through a FileSystem.
//
// The new content goes to a temporary file in the target's folder, which is
// flushed, renamed over the target, and the folder flushed. A crash at any
// instant leaves the target either as it was or complete with the new
// content; at worst a temporary file is left behind, whose name
// (isDurableTemporaryName) never ends in ".plist". Each step is a call of
// the FileSystem given, so a wrapper of it sees every one: the flush of the
// temporary file, the rename and the flush of the folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/descriptors.h"
#include "platform/plist/byte_sink.h"

namespace kb {

// Writes the new content of a replacement into the sink it is given.
using ContentWriter = std::function<void(ByteSink&)>;

// Who flushes the folder once the temporary file is renamed over the target.
enum class FolderFlush {
  // The replacement itself, before it returns: it is durable then.
  AfterRename,
  // The caller, with flushFolder once it has renamed every file of a change
  // that a journal holds: the replacement is durable from that flush on, and
  // the file is whole at every instant, as it was or as it is now.
  ByCaller,
};

// Replaces the file `name` in the open folder `folderFd` with what
// `writeContent` writes, which goes to the temporary file through a buffer
// of modest size, so the content is never held whole in memory.
// `folderPath` is the folder's path, which messages name, and so does
// FileSystem::beforeChange, which is called first.
// A target that exists keeps its owner (when the process may set it) and its
// permission bits; a new one takes the owner and group of the folder (where
// the process may give them, as takeFolderOwner) and is readable and
// writable by its owner only. Answers the error when the target could not be
// replaced; the target is then unchanged and no temporary file is left. An
// exception from `writeContent` passes through, with the same guarantee.
// `flush` tells who flushes the folder after the rename.
std::optional<DurableFileError> replaceFileDurably(FileSystem& files, int folderFd, const std::string& folderPath,
                                                   const std::string& name, const ContentWriter& writeContent,
                                                   FolderFlush flush = FolderFlush::AfterRename);

// The same with the content given whole.
std::optional<DurableFileError> replaceFileDurably(FileSystem& files, int folderFd, const std::string& folderPath,
                                                   const std::string& name, std::string_view bytes);

// The owner and permission bits that a file had, for a replacement that puts
// it back: `owner` where it is known, else the file replaced keeps its
// owner (or the folder's is taken) as above; `mode` is set once the content
// is written, its set-user-ID and set-group-ID bits only as permittedMode
// allows them.
struct RecordedAttributes {
  std::optional<Owner> owner;
  mode_t mode = 0600;
};

// The same with the content given whole, and the file given `recorded`.
std::optional<DurableFileError> replaceFileDurably(FileSystem& files, int folderFd, const std::string& folderPath,
                                                   const std::string& name, std::string_view bytes,
                                                   const RecordedAttributes& recorded);

// The same for the file at `path`, whose folder is opened for the call.
std::optional<DurableFileError> replaceFileDurably(FileSystem& files, const std::string& path, std::string_view bytes);

// Flushes the open folder `folderFd` (at `path`, for the message), so that
// the entries made, renamed or removed in it are durable. Answers the error
// when the flush failed.
std::optional<DurableFileError> flushFolder(FileSystem& files, int folderFd, const std::string& path);

// Gives the file or folder open as `fd`, which this process created in the
// folder `folderFd`, that folder's owner and group, so that what a command
// run by another user (root, typically) creates in a device stays the
// device owner's. Where the process may not give the owner it gives the
// group alone, and where it may give neither the entry stays as it is.
void takeFolderOwner(FileSystem& files, int fd, int folderFd);

// Whether `name` has the form of the temporary files made above:
// "." + a prefix of the target's name + ".tmp-" + six letters or digits.
bool isDurableTemporaryName(std::string_view name);

}  // namespace kb
