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
  if (result == 0 && pending_ && pending_->folderFd == folderFd && pending_->name == to &&
      isDurableTemporaryName(from)) {
    pending_->renamed = true;
  }
  return result;
}

int WriteTrace::flushFolder(int fd) {
  const int result = FileSystemWrapper::flushFolder(fd);
  if (result != 0 || !pending_ || !pending_->renamed || pending_->folderFd != fd) return result;
  const Replacement done = std::move(*pending_);
  pending_.reset();
  struct stat st {};
  if (target().statAt(done.folderFd, done.name, st, Follow::No) == 0) {
    const std::string line = "replace " + done.path + " " + std::to_string(st.st_size) + "\n";
    const UniqueFd trace = target().openToWrite(tracePath_, WriteMode::Append, 0644);
    if (trace.valid()) writeAll(target(), trace.get(), line);
  }
  return 0;
}

}  // namespace kb
