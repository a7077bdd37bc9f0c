/*
 * Runs the file manager's walk, removal and library path against real folders in a temporary
 * directory. The tests mostly build a tree with the fixture's helpers, call enumerate or
 * removeItem on it, and check both the paths reported and what is left on disk. Some change the
 * tree from inside the visit callback, to catch the walk between seeing an entry and using it. The
 * order of a walk is compared with a listing made by hand, under lowered privileges, so that a
 * locked folder fails to open even for root.
 */
#include "platform/files/posix_file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/platform/files/library_folder.h"

namespace kb {
namespace {

namespace fs = std::filesystem;
using testing::nestedFolders;
using Strings = std::vector<std::string>;

class PosixFileManagerTest : public testing::LibraryFolderTest {};

TEST_F(PosixFileManagerTest, WalksFoldersBeforeTheirContentsWithoutFollowingLinks) {
  file(container_ / "a" / "b" / "c");
  file(container_ / ".hidden");
  file(outside_ / "secret");
  link(outside_, container_ / "a" / "elsewhere");

  const Strings visited = walk(container_);

  const std::string c = container_.string();
  // Siblings come in the order the file system lists them, so the paths are compared sorted, and
  // order is checked just between a folder and its contents.
  Strings sorted = visited;
  std::sort(sorted.begin(), sorted.end());
  // The link is visited as an entry of its own. Had it been followed, a/elsewhere/secret would be
  // here too.
  EXPECT_EQ(sorted, (Strings{c + "/.hidden", c + "/a", c + "/a/b", c + "/a/b/c", c + "/a/elsewhere"}));
  // A path that was not visited gets the position visited.size(), behind the real ones.
  auto at = [&](const std::string& p) { return std::find(visited.begin(), visited.end(), p) - visited.begin(); };
  EXPECT_LT(at(c + "/a"), at(c + "/a/b"));
  EXPECT_LT(at(c + "/a/b"), at(c + "/a/b/c"));
}

TEST_F(PosixFileManagerTest, DoesNotEnterAFolderSwappedForALinkDuringTheWalk) {
  file(container_ / "a" / "PhraseLearning_ja_JP");
  file(outside_ / "PhraseLearning_zh_Hans");
  const std::string swapped = (container_ / "a").string();

  // A folder is reported before it is opened, so the swap falls between the two: what was listed
  // as a folder is a link to `outside_` when the walk comes to enter it.
  const Strings visited = walk(container_, [&](const std::string& path) {
    if (path != swapped) return;
    fs::remove_all(swapped);
    fs::create_symlink(outside_, swapped);
  });

  // The walk helper drops errors, so the check rests on the visits: neither the old content of the
  // folder nor PhraseLearning_zh_Hans behind the link may appear.
  EXPECT_EQ(visited, Strings{swapped});
}

TEST_F(PosixFileManagerTest, ADeepWalkStopsWhenAFolderItLeftWasMovedAway) {
  const fs::path deepFile = nestedFolders(container_, "d", 300, "PhraseLearning_ja_JP");
  fs::path moved = container_;
  // `moved` is the tenth of the 300 nested folders, so 290 more lie below it when it is taken
  // away.
  for (int i = 0; i < 10; ++i) moved /= "d";
  PosixFileManager files(posixFileSystem(), library_.string());
  std::vector<FileError> errors;

  files.enumerate(
      container_.string(),
      [&](const std::string& path) {
        // The rename waits for the deepest file. By then there is nothing further down to read,
        // and the walk meets the missing folder on its way back up.
        if (path == deepFile.string()) fs::rename(moved, outside_ / "moved");
      },
      [&](const FileError& error) {
        errors.push_back(error);
        return false;
      });

  // The error callback answers false, which ends the walk, so a second error would mean that it
  // went on.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].userInfo.find("Code"), PrefValue::integer(ENOENT));
  // The error names the place where the folder used to be, not the one it was moved to.
  EXPECT_EQ(*errors[0].userInfo.find("Path"), PrefValue(moved.string()));
}

TEST_F(PosixFileManagerTest, RemovalOfGoneAndForeignEntries) {
  file(container_ / "folder" / "PhraseLearning_ja_JP");
  PosixFileManager files(posixFileSystem(), library_.string());

  EXPECT_FALSE(files.removeItem((container_ / "folder").string()));
  EXPECT_FALSE(files.removeItem((container_ / "folder" / "PhraseLearning_ja_JP").string()));
  EXPECT_FALSE(files.removeItem((container_ / "never" / "there").string()));
  // Removing an entry that is already gone, or whose parent never existed, counts as success but
  // is not recorded. The list holds just the folder that was really taken away, without the file
  // inside it.
  EXPECT_EQ(files.removedPaths(), Strings{(container_ / "folder").string()});

  file(outside_ / "victim");
  // A sibling whose name starts with the library's, and what its path would
  // name below the library were it read as a continuation of the library's.
  const fs::path sibling = root_ / "device" / "Library2" / "victim";
  file(sibling);
  file(library_ / "2" / "victim");
  // Four ways to miss the library: a path beside the device, one that starts in the library and
  // leaves it through "..", the library folder itself, and a sibling that shares its leading
  // characters. Each must be refused with EPERM.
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
  // The manager is handed a bare descriptor while `copyFolder` keeps ownership. Being declared
  // first, `copyFolder` is destroyed last, so the descriptor stays open as long as the manager
  // exists.
  const UniqueFd copyFolder = posixFileSystem().openFolder(copy.parent_path().string(), Follow::No);
  ASSERT_TRUE(copyFolder.valid());
  PosixFileManager files(posixFileSystem(), library_.string(), copyFolder.get(), "Library");

  EXPECT_EQ(files.userLibraryDirectory(), library_.string());
  Strings visited;
  files.enumerate(container_.string(), [&](const std::string& path) { visited.push_back(path); },
                  [](const FileError&) { return false; });
  std::sort(visited.begin(), visited.end());
  // The folder "sub" exists only in the copy, so finding it shows that the copy was read, although
  // the paths carry the library's prefix.
  EXPECT_EQ(visited, (Strings{(container_ / "PhraseLearning_ja_JP").string(), (container_ / "sub").string(),
                              (container_ / "sub" / "BigramLearning_ja_JP").string()}));

  EXPECT_FALSE(files.removeItem((container_ / "PhraseLearning_ja_JP").string()));
  EXPECT_FALSE(files.removeItem((container_ / "sub").string()));
  EXPECT_EQ(files.removedPaths(),
            (Strings{(container_ / "PhraseLearning_ja_JP").string(), (container_ / "sub").string()}));
  EXPECT_FALSE(exists(copyContainer / "PhraseLearning_ja_JP"));
  EXPECT_FALSE(exists(copyContainer / "sub"));
  // The library holds a file of the same name as the one removed from the copy. It must still be
  // there.
  EXPECT_TRUE(exists(container_ / "PhraseLearning_ja_JP"));
  EXPECT_FALSE(files.flushRemovals());

  // A plain file takes the place of the copy's container, so the walk cannot open it as a folder.
  // The library's own container is still a folder, so an error can only come from the copy, yet it
  // must name the library's path.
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
  // The link is in the middle of the path to be removed. O_NOFOLLOW guards just the last component
  // of a path, so removing by the full path in one call would pass through the link and delete the
  // file outside.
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
    // Keeps the present capabilities in `saved_`, for the destructor to put back.
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32, so they lie in the first of the two words. Only the
    // effective set is lowered: the permitted set keeps them, without which the destructor could
    // not raise them again. For an ordinary user the bits are already clear and nothing changes.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    syscall(SYS_capset, &header_, lowered);
  }
  ~FolderPermissionsApply() { syscall(SYS_capset, &header_, saved_); }
  FolderPermissionsApply(const FolderPermissionsApply&) = delete;
  FolderPermissionsApply& operator=(const FolderPermissionsApply&) = delete;

 private:
  // Version 3 of the interface passes capabilities as two 32-bit halves, hence the arrays of two.
  // The pid 0 means the calling thread.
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
      // Each "sJ" gets one file and its parent gets one for each J. With a count of 12, every "fI"
      // holds twelve folders and twelve files, so the walk has to go on with a folder's listing
      // after coming back from a subfolder.
      for (const fs::path& at : {folder, folder.parent_path()}) std::ofstream(at / numbered("file", j)) << "x";
    }
  }
}

// Turns an error into a string, so that visits and errors can be compared as one ordered sequence.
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
    // A link has the type DT_LNK, not DT_DIR, so f3/elsewhere is listed but not entered, as the
    // walk must do.
    if (entry->d_type == DT_DIR) listByHand(path + "/" + name, events);
  }
  closedir(dir);
}

size_t openDescriptors() {
  // The iterator over /proc/self/fd holds a descriptor itself, which is counted too. That adds the
  // same to each call, so two results can be compared with each other.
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
    // Listed after the last change to the tree: a later entry would be missing here or could alter
    // the listing order, and the locked folder must already fail to open.
    listByHand(container_.string(), expected_);
  }
  void TearDown() override {
    // Without its permissions back, the folder could not be listed and emptied by the base class's
    // remove_all, as the privileges are still lowered at this point.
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

  // A member, so it is in force before SetUp lists the tree and until after TearDown. The listing
  // by hand and the walk thus see the same permissions.
  const FolderPermissionsApply permissionsApply_;
  fs::path locked_;
  Strings expected_;
};

TEST_F(WalkOrderTest, EveryEntryAndErrorComesWhereAPlainListingHasIt) {
  const std::string lockedError = errorEvent(FileError::fromErrno(locked_.string(), EACCES, "enumerate"));
  // Makes sure that the locked folder really failed to open. Otherwise the comparison below could
  // pass without any error in it.
  ASSERT_EQ(std::count(expected_.begin(), expected_.end(), lockedError), 1);
  EXPECT_EQ(events(true), expected_);
}

TEST_F(WalkOrderTest, AWalkStoppedAtAnErrorLeavesNoFolderOpen) {
  const size_t before = openDescriptors();
  const std::string lockedError = errorEvent(FileError::fromErrno(locked_.string(), EACCES, "enumerate"));
  // The + 1 keeps the error itself in the range: the walk must report it and then nothing more.
  const Strings upToError(expected_.begin(), std::find(expected_.begin(), expected_.end(), lockedError) + 1);
  EXPECT_EQ(events(false), upToError);
  // The manager inside events() is gone by now, so a higher count would mean that the stopped walk
  // left the folders above the locked one open.
  EXPECT_EQ(openDescriptors(), before);
}

// A leading "~/" is replaced with HOME and a trailing slash is cut, while "~other" stays as
// written. An empty path gives no directory at all, not an empty string.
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
