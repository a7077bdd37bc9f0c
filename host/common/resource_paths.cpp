#include "host/common/resource_paths.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "host/common/host_error.h"

namespace kb::host {
namespace fs = std::filesystem;

std::string programPath() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string() : executable.string();
}

std::string resourceFolder(const std::string& name) {
  std::vector<fs::path> candidates;
  const std::string program = programPath();
  if (!program.empty()) {
    const fs::path folder = fs::path(program).parent_path();
    candidates.push_back((folder / KB_DATADIR_FROM_BINDIR / name).lexically_normal());
    candidates.push_back(folder / name);
    candidates.push_back(folder.parent_path() / name);
  }
  candidates.push_back(fs::path(KB_SOURCE_DIR) / name);
  std::error_code error;
  for (const fs::path& candidate : candidates) {
    if (fs::is_directory(candidate, error)) return candidate.string();
  }
  throw HostError("cannot find the folder \"" + name + "\" that comes with kbmigrate");
}

std::string bundledPluginPath() {
  const std::string program = programPath();
  if (program.empty()) return KB_PLUGIN_FILE_NAME;
  const fs::path folder = fs::path(program).parent_path();
  const fs::path beside = folder / KB_PLUGIN_FILE_NAME;
  const fs::path installed = (folder / KB_LIBDIR_FROM_BINDIR / KB_PLUGIN_FILE_NAME).lexically_normal();
  std::error_code error;
  if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed.string();
  return beside.string();
}

}  // namespace kb::host
