// The file change hook: it sees a durable replacement and a container removal
// before either happens, and an error it answers stops the change.
#include "platform/fs/file_change_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/files/posix_file_manager.h"

namespace kb {
namespace {

namespace fs = std::filesystem;

// Records what it sees, with the entry's content at that moment, and
// refuses when told to.
class RecordingHook final : public FileChangeHook {
 public:
  std::optional<DurableFileError> beforeChange(FileChange change, int folderFd, const std::string& name,
                                               const std::string& path) override {
    std::string content = "absent";
    // The entry is opened by name relative to the folder's descriptor, and O_NOFOLLOW makes a
    // symbolic link fail to open. An entry that does not open leaves content as "absent", which is
    // what a file about to be created for the first time gives.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[64];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      // Opening a directory for reading succeeds but read() on it fails with -1, so a directory is
      // recorded with empty content: "box" shows up as "remove .../box " with the space at the
      // end. A file is recorded by its first 64 bytes at most.
      content.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      ::close(fd);
    }
    seen.push_back((change == FileChange::Replace ? "replace " : "remove ") + path + " " + content);
    // The change is recorded before the refusal, so refused changes stand in seen too.
    if (refuse) return DurableFileError{DurableFileError::Step::Write, ENOSPC, "backup"};
    return std::nullopt;
  }

  std::vector<std::string> seen;
  bool refuse = false;
};

std::string contentOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileChangeHook, SeesEachChangeFirstAndItsErrorStopsTheChange) {
  std::string pattern = (fs::temp_directory_path() / "kb-hook-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path library = root / "Library";
  fs::create_directories(library / "box");
  std::ofstream(library / "file") << "old";
  std::ofstream(library / "box" / "inner") << "x";

  RecordingHook hook;
  installFileChangeHook(&hook);
  PosixFileManager files(library.string());
  hook.refuse = true;
  const std::optional<DurableFileError> refusedWrite = replaceFileDurably((library / "file").string(), "new");
  const std::optional<FileError> refusedRemoval = files.removeItem((library / "box").string());
  EXPECT_EQ(contentOf(library / "file"), "old");
  EXPECT_TRUE(fs::exists(library / "box" / "inner"));
  ASSERT_TRUE(refusedWrite);
  EXPECT_EQ(refusedWrite->code, ENOSPC);
  ASSERT_TRUE(refusedRemoval);
  EXPECT_EQ(refusedRemoval->userInfo.find("Code")->integerValue(), ENOSPC);
  EXPECT_TRUE(files.removedPaths().empty());

  hook.refuse = false;
  EXPECT_FALSE(replaceFileDurably((library / "file").string(), "new"));
  EXPECT_FALSE(replaceFileDurably((library / "created").string(), "made"));
  EXPECT_FALSE(files.removeItem((library / "box").string()));
  // The hook lives on this test's stack, so it is uninstalled before it goes out of scope; the
  // replacement after this still succeeds but adds nothing to seen.
  installFileChangeHook(nullptr);
  EXPECT_FALSE(replaceFileDurably((library / "file").string(), "unseen"));

  EXPECT_EQ(contentOf(library / "file"), "unseen");
  EXPECT_FALSE(fs::exists(library / "box"));
  const std::string at = library.string() + "/";
  // Two entries come from the refused round and three from the allowed one. The second "file old"
  // shows that the refused write changed nothing, and "unseen" has no entry.
  EXPECT_EQ(hook.seen, (std::vector<std::string>{"replace " + at + "file old", "remove " + at + "box ",
                                                 "replace " + at + "file old", "replace " + at + "created absent",
                                                 "remove " + at + "box "}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kb
