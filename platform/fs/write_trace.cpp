#include "platform/fs/write_trace.h"

#include "platform/fs/descriptors.h"
#include "platform/fs/durable_file.h"

namespace kb {

std::optional<DurableFileError> WriteTrace::beforeChange(FileChange change, int folderFd, const std::string& name,
                                                         const std::string& path) {
  std::optional<DurableFileError> refused = FileSystemWrapper::beforeChange(change, folderFd, name, path);
  if (change == FileChange::Replace && !refused) {
    pending_ = Replacement{folderFd, name, path};
  } else {
    pending_.reset();
  }
  return refused;
}

int WriteTrace::renameAt(int folderFd, const std::string& from, const std::string& to) {
  const int result = FileSystemWrapper::renameAt(folderFd, from, to);
  const bool completes = result == 0 && pending_ && pending_->folderFd == folderFd && pending_->name == to &&
                         isDurableTemporaryName(from);
  if (!completes) return result;
  const std::string path = pending_->path;
  pending_.reset();
  const int error = errno;
  struct stat st {};
  if (target().statAt(folderFd, to, st, Follow::No) == 0) {
    const UniqueFd trace = target().openToWrite(tracePath_, WriteMode::Append, 0644);
    if (trace.valid()) writeAll(target(), trace.get(), "replace " + path + " " + std::to_string(st.st_size) + "\n");
  }
  errno = error;
  return result;
}

}  // namespace kb
