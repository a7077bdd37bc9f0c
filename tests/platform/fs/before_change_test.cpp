// A wrapper of the file system sees a durable replacement and a container
// removal announced before either happens (FileSystem::beforeChange), and an
// error it answers stops the change.
#include "platform/fs/durable_file.h"
#include "platform/fs/file_system.h"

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
class RecordingFiles final : public FileSystemWrapper {
 public:
  RecordingFiles() : FileSystemWrapper(posixFileSystem()) {}

  std::optional<DurableFileError> beforeChange(FileChange change, int folderFd, const std::string& name,
                                               const std::string& path) override {
    // Stays when the entry cannot be opened, as for a file that is about to be created.
    std::string content = "absent";
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      char buffer[64];
      // A folder can be opened for reading, but read() on it fails with EISDIR. Its content is
      // therefore recorded as empty, unlike that of a missing entry.
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      content.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
      ::close(fd);
    }
    // Recorded before the refusal is decided, so refused changes are in the list as well.
    seen.push_back((change == FileChange::Replace ? "replace " : "remove ") + path + " " + content);
    // The code ENOSPC is one the test can recognise when it comes back from the replacement and
    // from the removal.
    if (refuse) return DurableFileError{DurableFileError::Step::Write, ENOSPC, "backup"};
    return FileSystemWrapper::beforeChange(change, folderFd, name, path);
  }

  std::vector<std::string> seen;
  bool refuse = false;
};

std::string contentOf(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BeforeChange, SeesEachChangeFirstAndItsErrorStopsTheChange) {
  // mkdtemp writes the chosen name over the X's, so it needs a string it can modify.
  std::string pattern = (fs::temp_directory_path() / "kb-before-change-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path library = root / "Library";
  fs::create_directories(library / "box");
  std::ofstream(library / "file") << "old";
  std::ofstream(library / "box" / "inner") << "x";

  RecordingFiles recording;
  PosixFileManager files(recording, library.string());
  // The manager holds the same wrapper that the replacement is given, so this one switch refuses
  // both kinds of change.
  recording.refuse = true;
  const std::optional<DurableFileError> refusedWrite = replaceFileDurably(recording, (library / "file").string(), "new");
  const std::optional<FileError> refusedRemoval = files.removeItem((library / "box").string());
  EXPECT_EQ(contentOf(library / "file"), "old");
  EXPECT_TRUE(fs::exists(library / "box" / "inner"));
  ASSERT_TRUE(refusedWrite);
  EXPECT_EQ(refusedWrite->code, ENOSPC);
  ASSERT_TRUE(refusedRemoval);
  // The removal answers another error type, but the code given by beforeChange must come through
  // in it unchanged.
  EXPECT_EQ(refusedRemoval->userInfo.find("Code")->integerValue(), ENOSPC);
  // A refused removal must not be reported as done.
  EXPECT_TRUE(files.removedPaths().empty());

  recording.refuse = false;
  EXPECT_FALSE(replaceFileDurably(recording, (library / "file").string(), "new"));
  EXPECT_FALSE(replaceFileDurably(recording, (library / "created").string(), "made"));
  EXPECT_FALSE(files.removeItem((library / "box").string()));
  // Past the wrapper, nothing is seen.
  EXPECT_FALSE(replaceFileDurably(posixFileSystem(), (library / "file").string(), "unseen"));

  EXPECT_EQ(contentOf(library / "file"), "unseen");
  EXPECT_FALSE(fs::exists(library / "box"));
  const std::string at = library.string() + "/";
  // Two refused changes, then three that went through. The second "file old" shows that the
  // announcement came while the old content was still in place. The box entries end in a space
  // because a folder's content is recorded as empty, and the write of "unseen" went past the
  // wrapper and left no entry.
  EXPECT_EQ(recording.seen, (std::vector<std::string>{"replace " + at + "file old", "remove " + at + "box ",
                                                 "replace " + at + "file old", "replace " + at + "created absent",
                                                 "remove " + at + "box "}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace kb
