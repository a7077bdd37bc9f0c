/*
 * Finds a folder that comes with the host by trying two places around the executable and then the
 * source tree, and returns the first that is a directory.
 */
#include "host/resource_paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/host_error.h"

namespace kb::host {

std::string resourceFolder(const std::string& name) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  std::error_code error;
  // On Linux this link names the running program's file. Where it cannot be read, only the source
  // tree is tried.
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    candidates.push_back(executable.parent_path() / name);
    candidates.push_back(executable.parent_path().parent_path() / name);
  }
  candidates.push_back(fs::path(KB_SOURCE_DIR) / name);
  for (const fs::path& candidate : candidates) {
    // With an error code, a candidate that cannot be examined counts as missing and the search
    // goes on, where the other overload would throw.
    if (fs::is_directory(candidate, error)) return candidate.string();
  }
  throw HostError("cannot find the folder \"" + name + "\" that comes with kbmigrate");
}

}  // namespace kb::host
