// Who may work on a device and how: one command at a time (the lock on the
// device folder), a dry run for anyone who may read the device, and files
// that stay the device owner's when another user, root typically, runs the
// command.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// An exclusive lock on the device folder, as a command working on it holds.
class HeldLock {
 public:
  // The descriptor exists for flock alone, so opening the folder read-only is enough. O_CLOEXEC
  // keeps it out of the programs the test starts: a copy inherited by one of them would hold the
  // lock on after the destructor had run.
  explicit HeldLock(const std::string& device) : fd_(::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // A failed open is caught here as well, since flock on descriptor -1 returns -1. It is an
    // EXPECT because gtest's ASSERT macros return from the function, which a constructor does not
    // allow.
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  // Closing the one descriptor of this open is what releases the lock; there is no explicit
  // unlock.
  ~HeldLock() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

class DeviceAccessTest : public SmallDeviceTest {};

TEST_F(DeviceAccessTest, NoWaitRefusesWhileAnotherCommandWorksOnTheDevice) {
  // Held to the end of the test, so each command below meets the lock, and the snapshots compare a
  // tree that no command was allowed to work on.
  const HeldLock held(device_);
  const auto before = treeSnapshot(scratch_.path());
  // The dry run and the test entry are included because they too must respect the lock, not just
  // the run that writes.
  const std::vector<std::string> commands[] = {
      {"run", device_, "--no-wait"},
      {"run", device_, "--dry-run", "--no-wait"},
      {"test-keyboards", device_, "--test-locale", "ja_JP", "--no-wait"},
  };
  for (const auto& args : commands) {
    const HostResult result = runHost(args);
    // args[2] tells the two "run" commands apart in a failure message: "--no-wait" for the first,
    // "--dry-run" for the second.
    EXPECT_EQ(result.exitCode, 2) << args[0] << " " << args[2];
    EXPECT_EQ(result.out, "");
    const std::vector<std::string> lines = result.errLines();
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_EQ(lines[0].rfind("kbmigrate: ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("another kbmigrate command is working on " + device_ +
                                   "; --no-wait does not wait for it"))
        << lines[0];
  }
  EXPECT_EQ(treeSnapshot(scratch_.path()), before);
}

TEST_F(DeviceAccessTest, ACommandWaitsForTheOneWorkingOnTheDevice) {
  // The optional lets the test drop the lock in the middle of its body, where a plain HeldLock
  // would last until the end of the scope.
  std::optional<HeldLock> held(std::in_place, device_);
  const auto before = treeSnapshot(scratch_.path());
  HostResult result;
  // runHost returns when the command has ended, and the command cannot end while the lock is held,
  // so it needs a thread of its own. `result` belongs to that thread until the join.
  std::thread run([&] { result = runHost({"run", device_, "--json"}); });
  // The pause gives a command that ignores the lock time to change something. A slow start cannot
  // make the test fail, as the tree is then unchanged too.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(treeSnapshot(scratch_.path()), before) << "the run did not wait";
  // The release must come before the join: the other way round, the join would wait for a command
  // that waits for this lock.
  held.reset();
  run.join();

  // The first ASSERT stands after the join, because returning earlier would destroy a thread still
  // joinable, which ends the whole test program.
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["record"]["status"], "recorded");
  EXPECT_NE(result.err.find("kbmigrate: warning: another kbmigrate command is working on " + device_ +
                            "; waiting for it\n"),
            std::string::npos)
      << result.err;
}

// Whether a user who is neither owner nor group may pass through `folder`
// and every folder above it, as the program and its libraries need.
bool othersMayReach(fs::path folder) {
  // For /opt/kb/bin this checks /opt/kb/bin, /opt/kb, /opt and then /. The path is made absolute
  // first, since a relative one would run out before its upper folders were checked.
  for (folder = fs::absolute(folder); !folder.empty(); folder = folder.parent_path()) {
    if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
    // The parent path of the root is the root itself, so without this break the loop would not
    // end.
    if (folder == folder.root_path()) break;
  }
  return true;
}

// As root the dry run is run as another user, who may read the device and
// nothing more; any other user runs it on a device made read-only.
TEST_F(DeviceAccessTest, ADryRunNeedsOnlyToReadTheDeviceAndNamesItsPaths) {
  const bool root = ::geteuid() == 0;
  constexpr const char* kSetpriv = "/usr/bin/setpriv";
  // Root passes over the permission bits, so run as root the test would prove nothing about a
  // device that may only be read.
  if (root && !fs::exists(kSetpriv)) GTEST_SKIP() << kSetpriv << " is needed to run as another user";
  if (root && !othersMayReach(fs::path(KB_HOST_PATH).parent_path())) {
    GTEST_SKIP() << "another user cannot reach the program's folder " << fs::path(KB_HOST_PATH).parent_path();
  }
  const std::string damaged = domainPath(device_, "com.orvane.keyboard.preferences");
  // The damage makes the dry run print a warning with a path in it, which must be that of the file
  // on the device and not one under TMPDIR.
  writeFile(damaged, "bplist00 damaged");
  ScratchDir tmp;
  // Open to every user, with the sticky bit, so that the other user may create its temporary files
  // here.
  fs::permissions(tmp.path(), fs::perms::all | fs::perms::sticky_bit);
  // Despite its name this holds the three write bits, the ones taken away from each path below.
  const fs::perms readOnly = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  // The other user has to pass through the scratch folder to reach the device, so it gets mode
  // 0755.
  fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
  std::vector<fs::path> tree{device_};
  for (const auto& entry : fs::recursive_directory_iterator(device_)) tree.push_back(entry.path());
  // A file of mode 0600 ends as 0444 and a folder of mode 0700 as 0555; a folder needs the execute
  // bits as well, or nothing below it could be reached.
  for (const fs::path& path : tree) {
    fs::permissions(path, readOnly, fs::perm_options::remove);
    fs::permissions(path, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
    if (fs::is_directory(path)) {
      fs::permissions(path, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
  }
  const auto before = treeSnapshot(device_);
  std::vector<std::string> command{KB_HOST_PATH, "run", device_, "--dry-run"};
  // setpriv becomes the program and the kbmigrate command its arguments. Clearing the groups
  // matters, as root's supplementary groups could otherwise still grant access.
  if (root) command.insert(command.begin(), {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"});

  const HostResult result =
      runProgram(command.front(), {command.begin() + 1, command.end()}, {{"TMPDIR", tmp.path()}});
  const auto after = treeSnapshot(device_);

  // Entries can be removed only from a folder that may be written, so the owner's write bit comes
  // back before the first ASSERT can leave the test. The snapshot after the run is already taken.
  for (const fs::path& path : tree) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("  x Library/Mobile Documents/com~orvane~Lexicor/PhraseLearning_ja_JP\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("preference domain com.orvane.keyboard.preferences: " + damaged + " is damaged"),
            std::string::npos)
      << result.err;
  EXPECT_EQ((result.out + result.err).find(tmp.path()), std::string::npos) << result.out << result.err;
  // Whatever the dry run puts into its temporary folder must be gone when it ends.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(after, before);
}

// What a command creates takes the owner and group of its folder and mode
// 0600; what it replaces keeps its own.
TEST_F(DeviceAccessTest, FilesACommandCreatesBelongToTheDeviceOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to another user";
  // Four different ids, none of them root's 0, show which source an owner or group was taken from:
  // the running user, the folder or the replaced file.
  constexpr uid_t kOwner = 4242;
  constexpr gid_t kGroup = 4343;
  constexpr uid_t kOtherOwner = 4545;
  constexpr gid_t kOtherGroup = 4646;
  // A null `created` or `replaced` means that the case has no such file to check.
  struct Case {
    std::vector<std::string> args;
    const char* created;
    const char* replaced;
  };
  const Case cases[] = {
      {{"run", device_}, "com.orvane.keyboard.preferences", "com.orvane.migration"},
      {{"prefs", "write", device_, "com.example.new", "Key", "1"}, "com.example.new", nullptr},
      {{"prefs", "write", device_, "com.orvane.migration", "Key", "1"}, nullptr, "com.orvane.migration"},
  };
  for (const Case& c : cases) {
    fs::remove_all(device_);
    makeSmallDevice(device_);
    ASSERT_EQ(::lchown(device_.c_str(), kOwner, kGroup), 0);
    // The iterator leaves out the folder it starts from, hence the separate lchown above. lchown
    // changes a link itself and not the file it points to.
    for (const auto& entry : fs::recursive_directory_iterator(device_)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kOwner, kGroup), 0);
    }
    const std::string replaced = c.replaced ? domainPath(device_, c.replaced) : "";
    if (c.replaced) {
      // Done after the whole tree was given to kOwner, so that the file differs from its folder in
      // owner, group and mode. A replacement treated like a new file would show 4242, 4343 and
      // 0600.
      ASSERT_EQ(::chown(replaced.c_str(), kOtherOwner, kOtherGroup), 0);
      ASSERT_EQ(::chmod(replaced.c_str(), 0644), 0);
    }

    const HostResult result = runHost(c.args);

    ASSERT_EQ(result.exitCode, 0) << c.args[0] << result.err;
    struct stat st {};
    if (c.created) {
      ASSERT_EQ(::stat(domainPath(device_, c.created).c_str(), &st), 0) << c.created;
      EXPECT_EQ(st.st_uid, kOwner) << c.created;
      EXPECT_EQ(st.st_gid, kGroup) << c.created;
      // The mask drops the file type, which st_mode holds beside the permission bits.
      EXPECT_EQ(st.st_mode & 07777, 0600u) << c.created;
    }
    if (c.replaced) {
      ASSERT_EQ(::stat(replaced.c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kOtherOwner) << c.replaced;
      EXPECT_EQ(st.st_gid, kOtherGroup) << c.replaced;
      EXPECT_EQ(st.st_mode & 07777, 0644u) << c.replaced;
    }
  }
}

}  // namespace
}  // namespace kb::testing
