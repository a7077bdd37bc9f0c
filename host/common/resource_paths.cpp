/*
 * Derives candidate locations from the link /proc/self/exe and probes them on disk. When that link
 * cannot be read, programPath returns an empty string; resourceFolder then tries the source tree
 * alone, and bundledPluginPath returns a bare file name without probing.
 */
#include "host/common/resource_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "host/common/host_error.h"

namespace kb::host {
namespace fs = std::filesystem;

namespace {

// What the entry at `path` is, through links; absent when there is none.
bool statusOf(FileSystem& files, const fs::path& path, struct stat& st) {
  return files.statAt(AT_FDCWD, path.string(), st, Follow::Yes) == 0;
}

}  // namespace

std::string programPath(FileSystem& files) {
  std::string executable;
  return files.readLinkAt(AT_FDCWD, "/proc/self/exe", executable) == 0 ? executable : std::string();
}

std::string resourceFolder(FileSystem& files, const std::string& name) {
  std::vector<fs::path> candidates;
  const std::string program = programPath(files);
  if (!program.empty()) {
    const fs::path folder = fs::path(program).parent_path();
    // lexically_normal folds any ".." in the joined path by text alone, without asking the file
    // system about links.
    candidates.push_back((folder / KB_DATADIR_FROM_BINDIR / name).lexically_normal());
    candidates.push_back(folder / name);
    candidates.push_back(folder.parent_path() / name);
  }
  candidates.push_back(fs::path(KB_SOURCE_DIR) / name);
  for (const fs::path& candidate : candidates) {
    struct stat st {};
    // A plain file of that name does not count, and the search goes on to the next candidate.
    if (statusOf(files, candidate, st) && S_ISDIR(st.st_mode)) return candidate.string();
  }
  throw HostError("cannot find the folder \"" + name + "\" that comes with kbmigrate");
}

std::string bundledPluginPath(FileSystem& files) {
  const std::string program = programPath(files);
  if (program.empty()) return KB_PLUGIN_FILE_NAME;
  const fs::path folder = fs::path(program).parent_path();
  const fs::path beside = folder / KB_PLUGIN_FILE_NAME;
  const fs::path installed = (folder / KB_LIBDIR_FROM_BINDIR / KB_PLUGIN_FILE_NAME).lexically_normal();
  struct stat st {};
  if (!statusOf(files, beside, st) && statusOf(files, installed, st)) return installed.string();
  return beside.string();
}

}  // namespace kb::host
