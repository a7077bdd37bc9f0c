// The I/O floor of one migration run: only the file work that a run on the
// same device cannot avoid, for the whole-run benchmark to compare against.
//
//   io_floor [--physical] DEVICE TRACE
//
// 1. Reads every file of DEVICE/Library/Preferences once, whole.
// 2. Performs the durable replacements listed in TRACE, in order: each line
//    "replace PATH SIZE" (PATH relative to DEVICE) writes SIZE bytes to a
//    temporary file beside PATH, flushes it, renames it over PATH and
//    flushes the folder, through the same writer that the store uses. With
//    --physical, each file of TRACE is replaced once only, with the size of
//    its last replacement there, in the order of its first: the least that
//    writing every changed file durably costs.
// 3. Walks the learning-file container once, depth first, without following
//    links, and removes the legacy learning files it finds, flushing each
//    folder it removed from, as a run does.
//
// Exit status 0 on success, 1 when a step fails, 2 for a usage error.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cleanup/learning_file_names.h"
#include "platform/fs/durable_file.h"

namespace {

const std::unordered_set<std::string> kLegacyLearningFiles(kb::kLegacyLearningFileNames.begin(),
                                                           kb::kLegacyLearningFileNames.end());

bool isDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Reads the whole file `name` of the folder `folderFd`; answers the bytes read.
size_t readWhole(int folderFd, const char* name) {
  int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes.size();
}

bool readPreferences(const std::string& folder) {
  int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return errno == ENOENT;
  DIR* dir = ::fdopendir(::dup(folderFd));
  if (dir == nullptr) {
    ::close(folderFd);
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_type == DT_REG) names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  for (const std::string& name : names) readWhole(folderFd, name.c_str());
  ::close(folderFd);
  return true;
}

struct Replacement {
  std::string path;
  size_t size;
};

// The replacements of TRACE, in order; with `once`, one per file, of the size
// of its last, in the order of its first.
std::optional<std::vector<Replacement>> readTrace(const std::string& device, const std::string& tracePath,
                                                  bool once) {
  std::ifstream trace(tracePath);
  if (!trace) {
    std::cerr << "io_floor: cannot read " << tracePath << "\n";
    return std::nullopt;
  }
  std::vector<Replacement> replacements;
  std::unordered_map<std::string, size_t> indexOf;
  std::string line;
  while (std::getline(trace, line)) {
    constexpr std::string_view kVerb = "replace ";
    const size_t lastSpace = line.rfind(' ');
    if (line.rfind(kVerb, 0) != 0 || lastSpace <= kVerb.size()) continue;
    Replacement replacement{device + "/" + line.substr(kVerb.size(), lastSpace - kVerb.size()),
                            std::stoull(line.substr(lastSpace + 1))};
    if (once) {
      const auto [found, isNew] = indexOf.try_emplace(replacement.path, replacements.size());
      if (!isNew) {
        replacements[found->second].size = replacement.size;
        continue;
      }
    }
    replacements.push_back(std::move(replacement));
  }
  return replacements;
}

bool replace(const std::vector<Replacement>& replacements) {
  for (const Replacement& replacement : replacements) {
    const std::string bytes(replacement.size, 'x');
    if (auto error = kb::replaceFileDurably(kb::posixFileSystem(), replacement.path, bytes)) {
      std::cerr << "io_floor: " << error->message() << "\n";
      return false;
    }
  }
  return true;
}

// Depth first with a stack of open folders, as the run's walk goes; the
// legacy files of a folder are removed once its entries are read to the end,
// and the folder is flushed then.
bool walkContainer(const std::string& container) {
  int rootFd = ::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) return errno == ENOENT;
  struct Level {
    DIR* dir;
    std::vector<std::string> legacy;
  };
  std::vector<Level> stack;
  if (DIR* root = ::fdopendir(rootFd)) {
    stack.push_back({root, {}});
  } else {
    ::close(rootFd);
    return false;
  }
  while (!stack.empty()) {
    Level& top = stack.back();
    const int fd = ::dirfd(top.dir);
    if (const dirent* entry = ::readdir(top.dir)) {
      if (isDotEntry(entry->d_name)) continue;
      if (entry->d_type == DT_DIR) {
        int child = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (DIR* dir = child >= 0 ? ::fdopendir(child) : nullptr) stack.push_back({dir, {}});
      } else if (kLegacyLearningFiles.count(entry->d_name)) {
        top.legacy.emplace_back(entry->d_name);
      }
      continue;
    }
    for (const std::string& name : top.legacy) ::unlinkat(fd, name.c_str(), 0);
    if (!top.legacy.empty() && ::fsync(fd) != 0) return false;
    ::closedir(top.dir);
    stack.pop_back();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool physical = argc == 4 && std::string_view(argv[1]) == "--physical";
  if (argc != 3 && !physical) {
    std::cerr << "usage: io_floor [--physical] DEVICE TRACE\n";
    return 2;
  }
  const std::string device = argv[argc - 2];
  const std::optional<std::vector<Replacement>> replacements = readTrace(device, argv[argc - 1], physical);
  if (!replacements) return 1;
  if (!readPreferences(device + "/Library/Preferences")) return 1;
  if (!replace(*replacements)) return 1;
  if (!walkContainer(device + "/Library" + kb::kLearningFileContainerBelowLibrary)) return 1;
  return 0;
}
