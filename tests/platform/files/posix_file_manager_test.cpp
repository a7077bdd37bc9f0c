#include "platform/files/posix_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cleanup/learning_files.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using testing::TestPlatform;
using Strings = std::vector<std::string>;

// A device folder in a fresh temporary directory, with an "outside" folder
// beside it that nothing may touch.
class PosixFileManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kb-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    library_ = root_ / "device" / "Library";
    container_ = library_ / "Mobile Documents" / "com~orvane~Lexicor";
    outside_ = root_ / "outside";
    fs::create_directories(outside_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void file(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  static void link(const fs::path& target, const fs::path& at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
  }
  static bool exists(const fs::path& path) { return fs::symlink_status(path).type() != fs::file_type::not_found; }

  // Runs the removal step against a file manager over this device.
  std::vector<std::string> runStep(TestPlatform& tp) {
    PosixFileManager files(posixFileSystem(), library_.string());
    tp.services.fileManager = &files;
    KBRemoveLegacyLearningFiles();
    tp.services.fileManager = &tp.files;
    return files.removedPaths();
  }

  // The paths visited; `onVisit` runs inside the walk for each of them.
  Strings walk(const fs::path& directory, const std::function<void(const std::string&)>& onVisit = nullptr) {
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

  fs::path root_, library_, container_, outside_;
};

TEST_F(PosixFileManagerTest, WalksFoldersBeforeTheirContentsWithoutFollowingLinks) {
  file(container_ / "a" / "b" / "c");
  file(container_ / ".hidden");
  file(outside_ / "secret");
  link(outside_, container_ / "a" / "elsewhere");

  const Strings visited = walk(container_);

  const std::string c = container_.string();
  Strings sorted = visited;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (Strings{c + "/.hidden", c + "/a", c + "/a/b", c + "/a/b/c", c + "/a/elsewhere"}));
  auto at = [&](const std::string& p) { return std::find(visited.begin(), visited.end(), p) - visited.begin(); };
  EXPECT_LT(at(c + "/a"), at(c + "/a/b"));
  EXPECT_LT(at(c + "/a/b"), at(c + "/a/b/c"));
}

TEST_F(PosixFileManagerTest, DoesNotEnterAFolderSwappedForALinkDuringTheWalk) {
  file(container_ / "a" / "PhraseLearning_ja_JP");
  file(outside_ / "PhraseLearning_zh_Hans");
  const std::string swapped = (container_ / "a").string();

  const Strings visited = walk(container_, [&](const std::string& path) {
    if (path != swapped) return;
    fs::remove_all(swapped);
    fs::create_symlink(outside_, swapped);
  });

  EXPECT_EQ(visited, Strings{swapped});
}

TEST_F(PosixFileManagerTest, RemovesLearningFilesAndLeavesEverythingElse) {
  file(container_ / "a" / "b" / "PhraseLearning_ja_JP");
  file(container_ / "PhraseLearning_ja_JP.db");
  file(container_ / "BigramLearning_ja_JP" / "data");
  file(container_ / "BigramLearning_ja_JP" / "deep" / "er" / "data");
  file(container_ / "BigramLearning_ja_JP" / "PhraseLearning_zh_Hans");
  file(container_ / ".sync" / "StructuralPinyinLearning_zh_Hans");
  file(outside_ / "PhraseLearning_zh_Hant_pinyin");
  file(outside_ / "inner" / "PhraseLearning_ja_JP");
  file(outside_ / "kept");
  link(outside_ / "PhraseLearning_zh_Hant_pinyin", container_ / "PhraseLearning_zh_Hant_pinyin");
  link(outside_ / "inner", container_ / "linked");
  link(outside_, container_ / "PhraseLearning_zh_Hant_zhuyin" / "PhraseLearning_zh_Hans");
  TestPlatform tp;

  const Strings removed = runStep(tp);

  Strings expected;
  for (const char* relative : {"a/b/PhraseLearning_ja_JP", "BigramLearning_ja_JP", ".sync/StructuralPinyinLearning_zh_Hans",
                               "PhraseLearning_zh_Hant_pinyin", "PhraseLearning_zh_Hant_zhuyin"}) {
    expected.push_back((container_ / relative).string());
  }
  std::sort(expected.begin(), expected.end());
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
    lowered.rlim_cur = std::min(soft, saved_.rlim_cur);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// Makes `depth` folders named `name`, each inside the one before, below the
// folder `top`, with an empty file `leaf` in the last; answers its path.
fs::path nestedFolders(const fs::path& top, const std::string& name, int depth, const std::string& leaf) {
  fs::create_directories(top);
  fs::path bottom = top;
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

TEST_F(PosixFileManagerTest, TreesDeeperThanTheDescriptorLimitAreWalkedAndRemoved) {
  constexpr int kDepth = 400;
  const fs::path deepFile = nestedFolders(container_, "d", kDepth, "PhraseLearning_ja_JP");
  const fs::path deep = deepFile.parent_path();
  nestedFolders(container_ / "BigramLearning_ja_JP", "n", kDepth, "data");
  file(container_ / "zz" / "StructuralPinyinLearning_zh_Hans");
  const DescriptorLimit limit(192);

  const Strings visited = walk(container_);
  EXPECT_EQ(visited.size(), 2u * kDepth + 5);
  EXPECT_NE(std::find(visited.begin(), visited.end(), deepFile.string()), visited.end());

  TestPlatform tp;
  Strings removed = runStep(tp);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (Strings{(container_ / "BigramLearning_ja_JP").string(), deepFile.string(),
                              (container_ / "zz" / "StructuralPinyinLearning_zh_Hans").string()}));
  EXPECT_TRUE(tp.systemLog.lines.empty()) << tp.systemLog.lines.front();
  EXPECT_FALSE(exists(container_ / "BigramLearning_ja_JP"));
  EXPECT_TRUE(exists(deep));
}

TEST_F(PosixFileManagerTest, ADeepWalkStopsWhenAFolderItLeftWasMovedAway) {
  const fs::path deepFile = nestedFolders(container_, "d", 300, "PhraseLearning_ja_JP");
  fs::path moved = container_;
  for (int i = 0; i < 10; ++i) moved /= "d";
  PosixFileManager files(posixFileSystem(), library_.string());
  std::vector<FileError> errors;

  files.enumerate(
      container_.string(),
      [&](const std::string& path) {
        if (path == deepFile.string()) fs::rename(moved, outside_ / "moved");
      },
      [&](const FileError& error) {
        errors.push_back(error);
        return false;
      });

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].userInfo.find("Code"), PrefValue::integer(ENOENT));
  EXPECT_EQ(*errors[0].userInfo.find("Path"), PrefValue(moved.string()));
}

TEST_F(PosixFileManagerTest, AContainerThatIsNotAFolderIsAnErrorAndNothingIsRemoved) {
  const fs::path realFolder = outside_ / "real";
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
    fs::remove_all(root_ / "device");
    fs::remove_all(realFolder);
    const fs::path relative = fs::relative(container_, c.linkAt);
    file(realFolder / relative / "PhraseLearning_ja_JP");
    link(realFolder, c.linkAt);
    TestPlatform tp;

    EXPECT_TRUE(runStep(tp).empty()) << c.name;

    EXPECT_TRUE(exists(realFolder / relative / "PhraseLearning_ja_JP")) << c.name;
    EXPECT_EQ(tp.systemLog.lines, Strings{kNotAFolder}) << c.name;
  }

  fs::remove_all(root_ / "device");
  file(container_);
  TestPlatform tp;
  runStep(tp);
  EXPECT_EQ(tp.systemLog.lines, Strings{kNotAFolder});
}

TEST_F(PosixFileManagerTest, AnAbsentContainerIsNoError) {
  for (const fs::path& present : {library_, container_.parent_path()}) {
    fs::remove_all(root_ / "device");
    fs::create_directories(present);
    TestPlatform tp;
    EXPECT_TRUE(runStep(tp).empty());
    EXPECT_TRUE(tp.systemLog.lines.empty()) << present;
  }
}

TEST_F(PosixFileManagerTest, RemovalOfGoneAndForeignEntries) {
  file(container_ / "folder" / "PhraseLearning_ja_JP");
  PosixFileManager files(posixFileSystem(), library_.string());

  EXPECT_FALSE(files.removeItem((container_ / "folder").string()));
  EXPECT_FALSE(files.removeItem((container_ / "folder" / "PhraseLearning_ja_JP").string()));
  EXPECT_FALSE(files.removeItem((container_ / "never" / "there").string()));
  EXPECT_EQ(files.removedPaths(), Strings{(container_ / "folder").string()});

  file(outside_ / "victim");
  // A sibling whose name starts with the library's, and what its path would
  // name below the library were it read as a continuation of the library's.
  const fs::path sibling = root_ / "device" / "Library2" / "victim";
  file(sibling);
  file(library_ / "2" / "victim");
  for (const fs::path& foreign :
       {outside_ / "victim", library_ / ".." / ".." / "outside" / "victim", library_, sibling}) {
    const std::optional<FileError> error = files.removeItem(foreign.string());
    ASSERT_TRUE(error) << foreign;
    EXPECT_EQ(*error->userInfo.find("Code"), PrefValue::integer(EPERM));
  }
  EXPECT_TRUE(exists(outside_ / "victim"));
  EXPECT_TRUE(exists(library_));
  EXPECT_TRUE(exists(sibling));
  EXPECT_TRUE(exists(library_ / "2" / "victim"));
}

// On a copy of the library, reached through the copy's folder, the walk and
// the removal work in the copy, while every path in and out, errors
// included, names the library itself.
TEST_F(PosixFileManagerTest, OnACopyItWorksInTheCopyAndNamesTheLibrary) {
  const fs::path copy = root_ / "copy" / "Library";
  const fs::path copyContainer = copy / "Mobile Documents" / "com~orvane~Lexicor";
  file(container_ / "PhraseLearning_ja_JP");
  file(copyContainer / "PhraseLearning_ja_JP");
  file(copyContainer / "sub" / "BigramLearning_ja_JP");
  const UniqueFd copyFolder = posixFileSystem().openFolder(copy.parent_path().string(), Follow::No);
  ASSERT_TRUE(copyFolder.valid());
  PosixFileManager files(posixFileSystem(), library_.string(), copyFolder.get(), "Library");

  EXPECT_EQ(files.userLibraryDirectory(), library_.string());
  Strings visited;
  files.enumerate(container_.string(), [&](const std::string& path) { visited.push_back(path); },
                  [](const FileError&) { return false; });
  std::sort(visited.begin(), visited.end());
  EXPECT_EQ(visited, (Strings{(container_ / "PhraseLearning_ja_JP").string(), (container_ / "sub").string(),
                              (container_ / "sub" / "BigramLearning_ja_JP").string()}));

  EXPECT_FALSE(files.removeItem((container_ / "PhraseLearning_ja_JP").string()));
  EXPECT_FALSE(files.removeItem((container_ / "sub").string()));
  EXPECT_EQ(files.removedPaths(),
            (Strings{(container_ / "PhraseLearning_ja_JP").string(), (container_ / "sub").string()}));
  EXPECT_FALSE(exists(copyContainer / "PhraseLearning_ja_JP"));
  EXPECT_FALSE(exists(copyContainer / "sub"));
  EXPECT_TRUE(exists(container_ / "PhraseLearning_ja_JP"));
  EXPECT_FALSE(files.flushRemovals());

  fs::remove_all(copyContainer);
  file(copyContainer);
  std::optional<FileError> error;
  files.enumerate(container_.string(), [](const std::string&) {}, [&](const FileError& e) {
    error = e;
    return false;
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(*error->userInfo.find("Path"), PrefValue(container_.string()));
}

TEST_F(PosixFileManagerTest, RemovalDoesNotFollowAFolderSwappedForALink) {
  file(outside_ / "a" / "PhraseLearning_ja_JP");
  link(outside_ / "a", container_ / "a");
  PosixFileManager files(posixFileSystem(), library_.string());

  const std::optional<FileError> error = files.removeItem((container_ / "a" / "PhraseLearning_ja_JP").string());

  ASSERT_TRUE(error);
  EXPECT_TRUE(exists(outside_ / "a" / "PhraseLearning_ja_JP"));
  EXPECT_TRUE(files.removedPaths().empty());
}

// Takes from the calling thread, for its lifetime, root's power to read any
// folder, so that folder permissions apply to it.
class FolderPermissionsApply {
 public:
  FolderPermissionsApply() {
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, lowered);
  }
  ~FolderPermissionsApply() { syscall(SYS_capset, &header_, saved_); }
  FolderPermissionsApply(const FolderPermissionsApply&) = delete;
  FolderPermissionsApply& operator=(const FolderPermissionsApply&) = delete;

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
};

std::string numbered(std::string name, int number) { return name.append(std::to_string(number)); }

// `count` folders "fI" of `count` folders "sJ" each below `top`, with files.
void manyFolders(const fs::path& top, int count) {
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      const fs::path folder = top / numbered("f", i) / numbered("s", j);
      fs::create_directories(folder);
      for (const fs::path& at : {folder, folder.parent_path()}) std::ofstream(at / numbered("file", j)) << "x";
    }
  }
}

std::string errorEvent(const FileError& error) { return "error " + PrefValue(error.userInfo).description(); }

// What a walk of `path` must report, by a plain recursive listing: every
// entry in listing order, a folder before its contents, and an error for a
// folder that cannot be opened.
void listByHand(const std::string& path, Strings& events) {
  DIR* dir = opendir(path.c_str());
  if (!dir) {
    events.push_back(errorEvent(FileError::fromErrno(path, errno, "enumerate")));
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    events.push_back(path + "/" + name);
    if (entry->d_type == DT_DIR) listByHand(path + "/" + name, events);
  }
  closedir(dir);
}

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Many folders, one of them unreadable.
class WalkOrderTest : public PosixFileManagerTest {
 protected:
  void SetUp() override {
    PosixFileManagerTest::SetUp();
    locked_ = container_ / "f5" / "s7";
    manyFolders(container_, 12);
    link(outside_, container_ / "f3" / "elsewhere");
    file(container_ / "f3" / ".hidden");
    fs::permissions(locked_, fs::perms::none);
    listByHand(container_.string(), expected_);
  }
  void TearDown() override {
    fs::permissions(locked_, fs::perms::owner_all);
    PosixFileManagerTest::TearDown();
  }

  // The visits and errors of a walk; `onError` answers `goOn`.
  Strings events(bool goOn) {
    PosixFileManager files(posixFileSystem(), library_.string());
    Strings seen;
    files.enumerate(
        container_.string(), [&](const std::string& path) { seen.push_back(path); },
        [&](const FileError& error) {
          seen.push_back(errorEvent(error));
          return goOn;
        });
    return seen;
  }

  const FolderPermissionsApply permissionsApply_;
  fs::path locked_;
  Strings expected_;
};

TEST_F(WalkOrderTest, EveryEntryAndErrorComesWhereAPlainListingHasIt) {
  const std::string lockedError = errorEvent(FileError::fromErrno(locked_.string(), EACCES, "enumerate"));
  ASSERT_EQ(std::count(expected_.begin(), expected_.end(), lockedError), 1);
  EXPECT_EQ(events(true), expected_);
}

TEST_F(WalkOrderTest, AWalkStoppedAtAnErrorLeavesNoFolderOpen) {
  const size_t before = openDescriptors();
  const std::string lockedError = errorEvent(FileError::fromErrno(locked_.string(), EACCES, "enumerate"));
  const Strings upToError(expected_.begin(), std::find(expected_.begin(), expected_.end(), lockedError) + 1);
  EXPECT_EQ(events(false), upToError);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(PosixFileManager, LibraryDirectory) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(PosixFileManager(posixFileSystem(), "~/Library").userLibraryDirectory(), std::string(home) + "/Library");
  EXPECT_EQ(PosixFileManager(posixFileSystem(), "/dev/x/Library/").userLibraryDirectory(), std::string("/dev/x/Library"));
  EXPECT_EQ(PosixFileManager(posixFileSystem(), "~other/Library").userLibraryDirectory(), std::string("~other/Library"));
  EXPECT_EQ(PosixFileManager(posixFileSystem(), "").userLibraryDirectory(), std::nullopt);
}

}  // namespace
}  // namespace kb
