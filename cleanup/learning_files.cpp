#include "cleanup/learning_files.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "cleanup/learning_file_names.h"
#include "migrator/logger.h"
#include "migrator/platform_access.h"

namespace kb {

namespace {

std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void KBRemoveLegacyLearningFiles() {
  const std::unordered_set<std::string> names(kLegacyLearningFileNames.begin(), kLegacyLearningFileNames.end());
  FileManager& files = *platform().fileManager;
  // Without a library directory there is no container to clean.
  const std::optional<std::string> library = files.userLibraryDirectory();
  if (!library) return;
  const std::string container = *library + kLearningFileContainerBelowLibrary;

  // The error that ended the work; absent while everything succeeds.
  std::optional<FileError> failure;
  std::vector<std::string> collected;
  // Nothing is removed while the walk is under way, and an error during the
  // walk leaves everything in place.
  files.enumerate(
      container,
      [&](const std::string& path) {
        if (names.count(lastComponent(path))) collected.push_back(path);
      },
      [&](const FileError& error) {
        failure = error;
        return false;
      });

  if (!failure) {
    for (const std::string& path : collected) {
      failure = files.removeItem(path);
      if (failure) break;
    }
  }

  if (failure) {
    platform().systemLog->write(formatLogMessage("Failed removing legacy ubiquitous files from container, error: %@",
                                                 {PrefValue(failure->userInfo).description()}));
  }
}

}  // namespace kb
