#include "platform/fs/file_change_hook.h"

#include <atomic>

namespace kb {
namespace {

std::atomic<FileChangeHook*> installedHook{nullptr};

}  // namespace

void installFileChangeHook(FileChangeHook* hook) { installedHook.store(hook); }

std::optional<DurableFileError> beforeFileChange(FileChange change, int folderFd, const std::string& name,
                                                 const std::string& path) {
  FileChangeHook* hook = installedHook.load();
  if (hook == nullptr) return std::nullopt;
  return hook->beforeChange(change, folderFd, name, path);
}

}  // namespace kb
