/*
 * Runs the removal of legacy learning files on real folders and checks three things: the paths
 * reported as removed, what is left on disk, and the system log. Each test builds a tree under the
 * fixture's folders and passes a new TestPlatform to runStep, which swaps in a PosixFileManager
 * for the length of the step. The trees cover symbolic links, nesting deeper than the descriptor
 * limit, and a container that is absent or not a folder.
 */
#include "cleanup/learning_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/posix_file_manager.h"
#include "tests/doubles/test_platform.h"
#include "tests/platform/files/library_folder.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using testing::nestedFolders;
using testing::TestPlatform;
using Strings = std::vector<std::string>;

// The removal step on a device's library folder on disk, through the
// platform's file manager.
class LearningFilesOnDiskTest : public testing::LibraryFolderTest {
 protected:
  // Runs the removal step against a file manager over this device.
  std::vector<std::string> runStep(TestPlatform& tp) {
    PosixFileManager files(posixFileSystem(), library_.string());
    tp.services.fileManager = &files;
    KBRemoveLegacyLearningFiles();
    // `files` ends with this call, so the services must not keep pointing at it.
    tp.services.fileManager = &tp.files;
    return files.removedPaths();
  }
};

TEST_F(LearningFilesOnDiskTest, RemovesLearningFilesAndLeavesEverythingElse) {
  file(container_ / "a" / "b" / "PhraseLearning_ja_JP");
  // A learning name with a suffix is a different name and stays: the whole name has to match.
  file(container_ / "PhraseLearning_ja_JP.db");
  // A folder with a learning name goes as a whole. The learning file inside it is not reported
  // separately, so only the folder is in the expected list.
  file(container_ / "BigramLearning_ja_JP" / "data");
  file(container_ / "BigramLearning_ja_JP" / "deep" / "er" / "data");
  file(container_ / "BigramLearning_ja_JP" / "PhraseLearning_zh_Hans");
  file(container_ / ".sync" / "StructuralPinyinLearning_zh_Hans");
  file(outside_ / "PhraseLearning_zh_Hant_pinyin");
  file(outside_ / "inner" / "PhraseLearning_ja_JP");
  file(outside_ / "kept");
  // A link with a learning name is removed itself, while the file it points to stays.
  link(outside_ / "PhraseLearning_zh_Hant_pinyin", container_ / "PhraseLearning_zh_Hant_pinyin");
  // A link with an ordinary name is neither removed nor followed, so the learning file in the
  // folder behind it survives.
  link(outside_ / "inner", container_ / "linked");
  // Removing this folder has to delete the link inside it without descending into the outside
  // folder.
  link(outside_, container_ / "PhraseLearning_zh_Hant_zhuyin" / "PhraseLearning_zh_Hans");
  TestPlatform tp;

  const Strings removed = runStep(tp);

  Strings expected;
  for (const char* relative : {"a/b/PhraseLearning_ja_JP", "BigramLearning_ja_JP", ".sync/StructuralPinyinLearning_zh_Hans",
                               "PhraseLearning_zh_Hant_pinyin", "PhraseLearning_zh_Hant_zhuyin"}) {
    expected.push_back((container_ / relative).string());
  }
  std::sort(expected.begin(), expected.end());
  // The order in which a folder lists its entries is not fixed, so both lists are sorted before
  // they are compared.
  Strings sortedRemoved = removed;
  std::sort(sortedRemoved.begin(), sortedRemoved.end());
  EXPECT_EQ(sortedRemoved, expected);
  for (const std::string& path : expected) EXPECT_FALSE(exists(path)) << path;
  EXPECT_TRUE(exists(container_ / "PhraseLearning_ja_JP.db"));
  EXPECT_TRUE(exists(container_ / "a" / "b"));
  EXPECT_TRUE(exists(container_ / "linked"));
  EXPECT_TRUE(exists(outside_ / "PhraseLearning_zh_Hant_pinyin"));
  EXPECT_TRUE(exists(outside_ / "inner" / "PhraseLearning_ja_JP"));
  EXPECT_TRUE(exists(outside_ / "kept"));
  EXPECT_TRUE(tp.systemLog.lines.empty());
}

// Lowers the soft limit on open descriptors for its lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    // The minimum keeps a limit that is already lower from being raised. The hard limit is left
    // alone, so the destructor can restore the soft one without privileges.
    lowered.rlim_cur = std::min(soft, saved_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  // The limit belongs to the whole process and would otherwise carry over into later tests.
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

TEST_F(LearningFilesOnDiskTest, TreesDeeperThanTheDescriptorLimitAreWalkedAndRemoved) {
  // More levels than the 192 descriptors allowed below, so a walk that held one open per level
  // would run out.
  constexpr int kDepth = 400;
  const fs::path deepFile = nestedFolders(container_, "d", kDepth, "PhraseLearning_ja_JP");
  const fs::path deep = deepFile.parent_path();
  nestedFolders(container_ / "BigramLearning_ja_JP", "n", kDepth, "data");
  file(container_ / "zz" / "StructuralPinyinLearning_zh_Hans");
  const DescriptorLimit limit(192);

  const Strings visited = walk(container_);
  // The "d" chain gives 400 folders and a file, the "n" chain 400 folders, a file and the learning
  // folder above them, and "zz" a folder and a file: 401 + 402 + 2 = 805. The container itself is
  // not counted.
  EXPECT_EQ(visited.size(), 2u * kDepth + 5);
  EXPECT_NE(std::find(visited.begin(), visited.end(), deepFile.string()), visited.end());

  TestPlatform tp;
  Strings removed = runStep(tp);
  std::sort(removed.begin(), removed.end());
  // Listed in byte order to match the sort: "B" comes before "d", and "d" before "zz".
  EXPECT_EQ(removed, (Strings{(container_ / "BigramLearning_ja_JP").string(), deepFile.string(),
                              (container_ / "zz" / "StructuralPinyinLearning_zh_Hans").string()}));
  EXPECT_TRUE(tp.systemLog.lines.empty()) << tp.systemLog.lines.front();
  EXPECT_FALSE(exists(container_ / "BigramLearning_ja_JP"));
  // Only the learning file at the bottom goes; the folders that led to it stay.
  EXPECT_TRUE(exists(deep));
}

TEST_F(LearningFilesOnDiskTest, AContainerThatIsNotAFolderIsAnErrorAndNothingIsRemoved) {
  const fs::path realFolder = outside_ / "real";
  // Code 20 is ENOTDIR. The same line is expected whether a link stands at the container or above
  // it, or the container is a plain file.
  const std::string kNotAFolder = "Failed removing legacy ubiquitous files from container, error: {Path = " +
                                  container_.string() + "; Operation = enumerate; Code = 20; Reason = Not a directory;}";
  struct Case {
    const char* name;
    fs::path linkAt;  // replaced by a link to a folder holding the same tree
  };
  const Case cases[] = {
      {"container", container_},
      {"Mobile Documents", container_.parent_path()},
      {"Library", library_},
  };
  for (const Case& c : cases) {
    // Clears the link left by the previous case. remove_all deletes a link and not its target, so
    // the real folder is cleared separately.
    fs::remove_all(root_ / "device");
    fs::remove_all(realFolder);
    // The path from the link down to the container, "." when the container itself is the link. The
    // same path under the real folder puts the learning file where following the link would reach
    // it.
    const fs::path relative = fs::relative(container_, c.linkAt);
    file(realFolder / relative / "PhraseLearning_ja_JP");
    link(realFolder, c.linkAt);
    TestPlatform tp;

    EXPECT_TRUE(runStep(tp).empty()) << c.name;

    EXPECT_TRUE(exists(realFolder / relative / "PhraseLearning_ja_JP")) << c.name;
    EXPECT_EQ(tp.systemLog.lines, Strings{kNotAFolder}) << c.name;
  }

  // The last case left a link in place of Library; without this the file would be created through
  // it, in the real folder.
  fs::remove_all(root_ / "device");
  file(container_);
  TestPlatform tp;
  runStep(tp);
  EXPECT_EQ(tp.systemLog.lines, Strings{kNotAFolder});
}

TEST_F(LearningFilesOnDiskTest, AnAbsentContainerIsNoError) {
  // First only Library exists, then its subfolder as well, with just the container missing.
  for (const fs::path& present : {library_, container_.parent_path()}) {
    fs::remove_all(root_ / "device");
    fs::create_directories(present);
    TestPlatform tp;
    EXPECT_TRUE(runStep(tp).empty());
    EXPECT_TRUE(tp.systemLog.lines.empty()) << present;
  }
}

}  // namespace
}  // namespace kb
