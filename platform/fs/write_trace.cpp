#include "platform/fs/write_trace.h"

#include <algorithm>

#include "platform/fs/descriptors.h"
#include "platform/fs/durable_file.h"

namespace kb {

std::optional<DurableFileError> WriteTrace::beforeChange(FileChange change, int folderFd, const std::string& name,
                                                         const std::string& path) {
  std::optional<DurableFileError> refused = FileSystemWrapper::beforeChange(change, folderFd, name, path);
  // A replacement announced again (or the entry removed) starts afresh.
  std::erase_if(pending_, [&](const Replacement& replacement) {
    return !replacement.renamed && replacement.folderFd == folderFd && replacement.name == name;
  });
  if (change == FileChange::Replace && !refused) pending_.push_back({folderFd, name, path});
  return refused;
}

int WriteTrace::renameAt(int folderFd, const std::string& from, const std::string& to) {
  const int result = FileSystemWrapper::renameAt(folderFd, from, to);
  if (result != 0 || !isDurableTemporaryName(from)) return result;
  const auto announced = std::find_if(pending_.begin(), pending_.end(), [&](const Replacement& replacement) {
    return !replacement.renamed && replacement.folderFd == folderFd && replacement.name == to;
  });
  if (announced == pending_.end()) return result;
  Replacement renamed = std::move(*announced);
  renamed.renamed = true;
  pending_.erase(announced);
  // After those renamed before it.
  const auto firstUnrenamed =
      std::find_if(pending_.begin(), pending_.end(), [](const Replacement& replacement) { return !replacement.renamed; });
  pending_.insert(firstUnrenamed, std::move(renamed));
  return result;
}

int WriteTrace::flushFolder(int fd) {
  const int result = FileSystemWrapper::flushFolder(fd);
  if (result != 0) return result;
  std::string lines;
  std::erase_if(pending_, [&](const Replacement& replacement) {
    if (!replacement.renamed || replacement.folderFd != fd) return false;
    struct stat st {};
    if (target().statAt(replacement.folderFd, replacement.name, st, Follow::No) == 0) {
      lines += "replace " + replacement.path + " " + std::to_string(st.st_size) + "\n";
    }
    return true;
  });
  if (lines.empty()) return 0;
  const UniqueFd trace = target().openToWrite(tracePath_, WriteMode::Append, 0644);
  if (trace.valid()) writeAll(target(), trace.get(), lines);
  return 0;
}

}  // namespace kb
