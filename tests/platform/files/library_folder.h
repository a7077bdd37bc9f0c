// A device's library folder on disk, for the tests of the file manager and of
// the learning-file removal that runs on it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/posix_file_manager.h"

namespace kb::testing {

// device/Library in a fresh temporary directory, with the learning files'
// container below it (not made), and an "outside" folder beside the device
// that nothing may touch.
class LibraryFolderTest : public ::testing::Test {
 protected:
  using Strings = std::vector<std::string>;

  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kb-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    library_ = root_ / "device" / "Library";
    container_ = library_ / "Mobile Documents" / "com~orvane~Lexicor";
    outside_ = root_ / "outside";
    std::filesystem::create_directories(outside_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  static void file(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  static void link(const std::filesystem::path& target, const std::filesystem::path& at) {
    std::filesystem::create_directories(at.parent_path());
    std::filesystem::create_symlink(target, at);
  }
  static bool exists(const std::filesystem::path& path) {
    return std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found;
  }

  // The paths visited; `onVisit` runs inside the walk for each of them.
  Strings walk(const std::filesystem::path& directory,
               const std::function<void(const std::string&)>& onVisit = nullptr) {
    PosixFileManager files(posixFileSystem(), library_.string());
    Strings visited;
    files.enumerate(
        directory.string(),
        [&](const std::string& path) {
          visited.push_back(path);
          if (onVisit) onVisit(path);
        },
        [](const FileError&) { return false; });
    return visited;
  }

  std::filesystem::path root_, library_, container_, outside_;
};

// Makes `depth` folders named `name`, each inside the one before, below the
// folder `top`, with an empty file `leaf` in the last; answers its path.
inline std::filesystem::path nestedFolders(const std::filesystem::path& top, const std::string& name, int depth,
                                           const std::string& leaf) {
  std::filesystem::create_directories(top);
  std::filesystem::path bottom = top;
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    mkdirat(fd, name.c_str(), 0755);
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
    bottom /= name;
  }
  if (fd >= 0) close(openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd >= 0) close(fd);
  return bottom / leaf;
}

}  // namespace kb::testing
