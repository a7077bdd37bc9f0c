// Device snapshots that someone else made, worked on as root: the owner of a
// device (here the user nobody, who owns DEVICE and may write inside it)
// gains nothing from it. A root-owned device beside the user's and a
// root-only file stand for everything outside the device: whatever the user
// links or swaps while a command works, no byte of them is read, changed or
// shown. What restore puts back is the user's again, without set-ID bits
// that root may not give; every lock has a limit; device.plist, the dry
// run's copy and the backup have bounds; a backup folder and its manifest
// must be root's alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/fs/descriptors.h"
#include "tests/doubles/file_call_faults.h"
#include "tests/whole_run/child_process.h"
#include "tests/whole_run/device_tree.h"
#include "tests/whole_run/rich_device.h"

namespace kb::reliability {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr gid_t kGroup = 65534;
constexpr const char* kSetpriv = "/usr/bin/setpriv";
// What lies outside the user's device: a value of the root-owned device, a
// learning file only it holds, and the root-only file's bytes.
constexpr const char* kSecret = "SECRET-OF-THE-ROOT-DEVICE";
constexpr const char* kVictimOnlyFile = "PhraseLearning_zh_Hant_zhuyin";
constexpr const char* kCanary = "CANARY: root-only bytes\n";

// `text` with every occurrence of `from` replaced by `to`.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// `text` without the JSON members whose name part (`"uid":`) is one of
// `names` and whose value is a whole number, each with the comma after it.
std::string withoutMembers(std::string text, std::initializer_list<std::string_view> names) {
  for (const std::string_view name : names) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      size_t end = at + name.size();
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end < text.size() && text[end] == ',') ++end;
      text.erase(at, end - at);
    }
  }
  return text;
}

// `text` with the whole number after each of `names` (`"size":`) replaced by
// `number`.
std::string withNumbers(std::string text, std::initializer_list<std::string_view> names, std::string_view number) {
  for (const std::string_view name : names) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      const size_t start = at + name.size();
      size_t end = start;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
      if (end > start) text.replace(start, end - start, number);
    }
  }
  return text;
}

// Gives `path`, and everything below it, to the user.
void giveToUser(const std::string& path) {
  ASSERT_EQ(::lchown(path.c_str(), kUser, kGroup), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(entry.path().c_str(), kUser, kGroup), 0) << entry.path();
  }
}

// Whether a user who is neither owner nor group may pass through `folder`
// and every folder above it.
bool othersMayReach(fs::path folder) {
  for (folder = fs::absolute(folder); !folder.empty(); folder = folder.parent_path()) {
    if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
    if (folder == folder.root_path()) break;
  }
  return true;
}

struct Result {
  ChildOutcome outcome;
  std::string out;
  std::string err;
};

// The folders of one attack: the user's folder with their device in it, a
// root-owned device and a root-only file beside it, and the TMPDIR of the
// commands, which must be empty whenever a command has ended.
class Scene {
  // First, as the paths below are made from it.
  TempFolder temp_;

 public:
  Scene() {
    fs::permissions(temp_.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    writeRichDevice(victim);
    PrefDict old = domainContent(victim, kOldKeyboardDomain);
    old.set("KeyboardAllowPaddle", PrefValue(kSecret));
    writeDomain(victim, kOldKeyboardDomain, old, PlistFormat::Binary);
    writeFile(victim + "/" + kLexicor + "/sub/" + kVictimOnlyFile, std::string(kSecret) + "\n");
    fs::permissions(victim, fs::perms::owner_all);
    writeFile(canary, kCanary);
    fs::permissions(canary, fs::perms::owner_read | fs::perms::owner_write);
    writeRichDevice(device);
    writeFile(device + "/device.plist", encodePlist(PrefValue(dict({{"BuildVersion", "13"}})), PlistFormat::Xml));
    giveToUser(user);
    fs::create_directories(tmp);
    victimBefore_ = fingerprint(victim);
  }

  const std::string user = temp_ / "user";
  const std::string device = user + "/device";
  const std::string container = device + "/" + kLexicor;
  const std::string victim = temp_ / "root-device";
  const std::string canary = temp_ / "root-only";
  const std::string tmp = temp_ / "tmp";
  std::string path(const std::string& relative) const { return temp_ / relative; }

  // Runs kbmigrate as root, with `environment`, and keeps what it printed.
  Result kbmigrate(std::vector<std::string> args, testing::Environment environment = {}) {
    ChildCommand command = hostCommand(std::move(args));
    command.environment = std::move(environment);
    command.environment.emplace_back("TMPDIR", tmp);
    command.stdoutPath = temp_ / "stdout";
    command.stderrPath = temp_ / "stderr";
    return finished(runChild(command, kHostTimeLimit));
  }

  // The same, started by `start` in a child process (with stdout and
  // stderr to the scene's files), for a command that needs a limit set.
  Result kbmigrateIn(const std::function<void(std::vector<std::string>&)>& adjust, std::vector<std::string> args) {
    ChildCommand command = hostCommand(std::move(args));
    const std::string out = temp_ / "stdout", err = temp_ / "stderr";
    const std::string tmpdir = tmp;
    const pid_t pid = forkTask([&] {
      ::setenv("TMPDIR", tmpdir.c_str(), 1);
      const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
      adjust(command.argv);
      std::vector<char*> argv;
      for (std::string& word : command.argv) argv.push_back(word.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      return 127;
    });
    return finished(waitChild(pid, kHostTimeLimit));
  }

  // Keeps `text` among what the commands showed.
  void shown(const std::string& text) { shown_ += text; }

  // Nothing outside the user's device was read, changed or shown, and no
  // scratch copy is left.
  void expectNothingOutsideTouched() const {
    EXPECT_EQ(fingerprintDifference(victimBefore_, fingerprint(victim)), "") << "the root-owned device changed";
    EXPECT_EQ(readFile(canary), kCanary);
    for (const char* outside : {kSecret, kVictimOnlyFile, "CANARY"}) {
      EXPECT_EQ(shown_.find(outside), std::string::npos) << outside << " was shown:\n" << shown_;
    }
    EXPECT_TRUE(fs::is_empty(tmp)) << "a scratch copy was left in " << tmp;
  }

 private:
  Result finished(const ChildOutcome& outcome) {
    Result result{outcome, readFile(temp_ / "stdout"), readFile(temp_ / "stderr")};
    shown_ += result.out + result.err;
    return result;
  }

  std::map<std::string, std::string> victimBefore_;
  std::string shown_;
};

class HostileSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a device to another user";
  }
};

// The swaps of a race: `a`, an entry of the user's device, and `b`, a link
// beside it to what lies outside, which the user exchanges again and again.
struct Race {
  const char* name;
  std::function<std::string(const Scene&)> entry;
  std::function<std::string(const Scene&)> outside;
  std::function<std::vector<std::string>(const Scene&)> command;
};

std::vector<std::string> dryRun(const Scene& s) {
  std::vector<std::string> args = richRunArguments(s.device);
  args.insert(args.end(), {"--dry-run", "--json"});
  return args;
}

const Race kRaces[] = {
    {"DEVICE, during runs",
     [](const Scene& s) { return s.device; }, [](const Scene& s) { return s.victim; },
     [](const Scene& s) {
       std::vector<std::string> args = richRunArguments(s.device);
       args.insert(args.end(), {"--force", "--json", "--quiet"});
       return args;
     }},
    {"DEVICE, during a batch over the user's folder",
     [](const Scene& s) { return s.device; }, [](const Scene& s) { return s.victim; },
     [](const Scene& s) { return std::vector<std::string>{"batch", s.user, "--jobs", "1"}; }},
    {"Library, during dry runs",
     [](const Scene& s) { return s.device + "/Library"; }, [](const Scene& s) { return s.victim + "/Library"; },
     dryRun},
    {"Library/Preferences, during dry runs",
     [](const Scene& s) { return s.device + "/Library/Preferences"; },
     [](const Scene& s) { return s.victim + "/Library/Preferences"; }, dryRun},
    {"device.plist, during dry runs",
     [](const Scene& s) { return s.device + "/device.plist"; }, [](const Scene& s) { return s.canary; },
     [](const Scene& s) { return std::vector<std::string>{"run", s.device, "--dry-run", "--quiet"}; }},
    {"the learning-file container, during dry runs",
     [](const Scene& s) { return s.container; }, [](const Scene& s) { return s.victim + "/" + kLexicor; }, dryRun},
    {"a folder in the container, during dry runs",
     [](const Scene& s) { return s.container + "/sub"; },
     [](const Scene& s) { return s.victim + "/" + kLexicor + "/sub"; }, dryRun},
};

// The user exchanges an entry of their device with a link to what lies
// outside while root runs commands on the device, as fast as they can:
// nothing outside is ever read, changed or shown.
TEST_F(HostileSnapshot, SwapsDuringACommandReachNothingOutsideTheDevice) {
  if (!fs::exists(kSetpriv)) GTEST_SKIP() << kSetpriv << " is needed to run as another user";
  if (!othersMayReach(fs::path(KB_SWAP_ENTRIES).parent_path())) {
    GTEST_SKIP() << "another user cannot reach the program's folder " << fs::path(KB_SWAP_ENTRIES).parent_path();
  }
  constexpr int kCommands = 25;
  for (const Race& race : kRaces) {
    SCOPED_TRACE(race.name);
    Scene s;
    const std::string entry = race.entry(s);
    const std::string link = entry + ".swap";
    fs::create_symlink(race.outside(s), link);
    ASSERT_EQ(::lchown(link.c_str(), kUser, kGroup), 0);
    ChildCommand swapper{{kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", KB_SWAP_ENTRIES, entry,
                          link, "60"},
                         {},
                         s.path("swaps"),
                         s.path("swapper-errors")};
    const pid_t pid = startChild(swapper);
    for (int i = 0; i < kCommands; ++i) s.kbmigrate(race.command(s));
    ::kill(pid, SIGTERM);
    const ChildOutcome swapped = waitChild(pid, kHostTimeLimit);
    EXPECT_TRUE(swapped.exitedWith(0)) << swapped.describe() << ": " << readFile(s.path("swapper-errors"));
    EXPECT_GT(std::stol("0" + readFile(s.path("swaps"))), 0) << "the user swapped nothing";
    s.expectNothingOutsideTouched();
  }
}

// A device given as a link to another folder is not followed.
TEST_F(HostileSnapshot, ADeviceThatIsALinkIsRefused) {
  Scene s;
  const std::string link = s.user + "/linked";
  fs::create_symlink(s.victim, link);
  std::vector<std::string> args = richRunArguments(link);
  const Result result = s.kbmigrate(args);
  EXPECT_TRUE(result.outcome.exitedWith(2)) << result.outcome.describe() << result.err;
  EXPECT_NE(result.err.find("the device directory " + link + " is a symbolic link"), std::string::npos) << result.err;
  s.expectNothingOutsideTouched();
}

// The owner of a learning folder that the run removes puts a set-user-ID
// program and a file of their own in it; root keeps a backup, then restores
// it: what comes back is the user's, and the set-user-ID bit, which root
// may not give to a file it makes for another user, is not set.
TEST_F(HostileSnapshot, RestoreGivesWhatItMakesBackToItsOwnerWithoutSetIdBits) {
  // A manifest as this program writes it, and one of the first version,
  // which recorded no owners.
  for (const bool firstVersion : {false, true}) {
    SCOPED_TRACE(firstVersion ? "manifest of version 1" : "manifest as written");
    Scene s;
    const std::string learned = s.container + "/PhraseLearning_zh_Hans";
    writeFile(learned + "/x/id", "#!/bin/sh\nid\n");
    writeFile(learned + "/mine", "the user's own\n");
    giveToUser(learned);
    ASSERT_EQ(::chmod((learned + "/x/id").c_str(), 04755), 0);
    ASSERT_EQ(::chmod((learned + "/mine").c_str(), 0600), 0);
    const std::string backup = s.path("backup");
    std::vector<std::string> args = richRunArguments(s.device);
    args.insert(args.end(), {"--backup", backup, "--quiet"});
    const Result run = s.kbmigrate(args);
    ASSERT_TRUE(run.outcome.exitedWith(0)) << run.outcome.describe() << run.err;
    ASSERT_FALSE(fs::exists(learned));
    if (firstVersion) {
      const std::string manifest = readFile(backup + "/manifest");
      std::string old = withoutMembers(manifest, {"\"uid\":", "\"gid\":"});
      replaceAll(old, ",}", "}");
      // Nor did it keep what the device held when the run began.
      const size_t start = old.find("\"start\":[");
      const size_t end = old.find("],\"version\":3", start);
      ASSERT_NE(end, std::string::npos) << manifest;
      old.erase(start, end + 2 - start);
      replaceAll(old, "\"version\":3", "\"version\":1");
      ASSERT_NE(old, manifest);
      writeFile(backup + "/manifest", old);
    }

    const Result restore = s.kbmigrate({"restore", s.device, backup});
    ASSERT_TRUE(restore.outcome.exitedWith(0)) << restore.outcome.describe() << restore.err;
    struct Expected {
      const char* path;
      mode_t mode;
    };
    for (const Expected& e : {Expected{"", 0755}, Expected{"/x", 0755}, Expected{"/x/id", 0755},
                              Expected{"/mine", 0600}}) {
      struct stat st {};
      ASSERT_EQ(::lstat((learned + e.path).c_str(), &st), 0) << e.path;
      EXPECT_EQ(st.st_uid, kUser) << e.path;
      EXPECT_EQ(st.st_gid, kGroup) << e.path;
      EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
    }
    EXPECT_EQ(readFile(learned + "/mine"), "the user's own\n");
    s.expectNothingOutsideTouched();
  }
}

// A lock that another process holds, on the device or on its preferences, is
// waited for within a limit, or, with --no-wait, not at all; batch gives a
// device whose lock it cannot get its own failure and goes on.
TEST_F(HostileSnapshot, EveryLockIsWaitedForWithinALimit) {
  struct Case {
    const char* name;
    // The folder that another process holds a shared lock on.
    std::function<std::string(const Scene&)> locked;
    std::function<std::vector<std::string>(const Scene&)> command;
    int exitStatus;
    std::function<std::string(const Scene&)> message;
  };
  const auto preferences = [](const Scene& s) { return s.device + "/Library/Preferences"; };
  const Case cases[] = {
      {"the device, under batch",
       [](const Scene& s) { return s.device; },
       [](const Scene& s) {
         return std::vector<std::string>{"batch", s.user, "--lock-wait", "1", "--json-lines", s.path("lines")};
       },
       1,
       [](const Scene& s) {
         return "another process has held the lock on " + s.device + " for longer than the 1 seconds";
       }},
      {"the preferences, under run --no-wait", preferences,
       [](const Scene& s) {
         std::vector<std::string> args = richRunArguments(s.device);
         args.push_back("--no-wait");
         return args;
       },
       2,
       [](const Scene& s) {
         return "another process holds the lock on " + s.device + "/Library/Preferences; --no-wait does not wait";
       }},
      {"the preferences, under run --lock-wait 1", preferences,
       [](const Scene& s) {
         std::vector<std::string> args = richRunArguments(s.device);
         args.insert(args.end(), {"--lock-wait", "1"});
         return args;
       },
       2,
       [](const Scene& s) {
         return "another process has held the lock on " + s.device + "/Library/Preferences for longer than the 1 "
                "seconds";
       }},
      {"the preferences, under restore --no-wait", preferences,
       [](const Scene& s) { return std::vector<std::string>{"restore", s.device, s.path("backup"), "--no-wait"}; },
       2,
       [](const Scene& s) {
         return "another process holds the lock on " + s.device + "/Library/Preferences; --no-wait does not wait";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    // A second device beside it, which batch migrates all the same.
    const std::string other = s.user + "/other";
    writeRichDevice(other);
    if (c.command(s)[0] == "restore") {
      std::vector<std::string> backup = richRunArguments(s.device);
      backup.insert(backup.end(), {"--backup", s.path("backup"), "--quiet"});
      ASSERT_TRUE(s.kbmigrate(backup).outcome.exitedWith(0));
    }
    const auto before = fingerprint(s.device);

    const UniqueFd held(::open(c.locked(s).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_SH), 0);
    const Result result = s.kbmigrate(c.command(s));

    EXPECT_TRUE(result.outcome.exitedWith(c.exitStatus)) << result.outcome.describe() << result.err;
    const std::string message = c.message(s);
    EXPECT_NE((result.err + (fs::exists(s.path("lines")) ? readFile(s.path("lines")) : "")).find(message),
              std::string::npos)
        << message << "\n" << result.err;
    EXPECT_EQ(fingerprintDifference(before, fingerprint(s.device)), "");
    if (fs::exists(s.path("lines"))) {
      EXPECT_NE(readFile(s.path("lines")).find("\"path\":\"" + other + "\",\"exitStatus\":0"), std::string::npos)
          << readFile(s.path("lines"));
    }
    s.expectNothingOutsideTouched();
  }
}

// The depth of the chain of folders "d" below the folder `top`, and the
// bytes of the file "bottom" at its end; reached through descriptors, as no
// path reaches that deep.
std::pair<size_t, std::string> chainBelow(const std::string& top) {
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  size_t depth = 0;
  FileSystem& files = posixFileSystem();
  for (UniqueFd next; fd.valid() && (next = files.openFolderAt(fd.get(), "d")).valid(); ++depth) fd = std::move(next);
  struct stat st {};
  const UniqueFd bottom = fd.valid() ? openRegularFileAt(files, fd.get(), "bottom", st) : UniqueFd();
  std::string bytes;
  if (bottom.valid()) readAll(files, bottom.get(), bytes, 1 << 20);
  return {depth, bytes};
}

// Makes the chain of `depth` folders "d" below `top`, all the user's, with
// "bottom" at its end.
void makeChain(const std::string& top, size_t depth) {
  fs::create_directories(top);
  ASSERT_EQ(::chown(top.c_str(), kUser, kGroup), 0);
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; i < depth && fd.valid(); ++i) {
    ASSERT_EQ(::mkdirat(fd.get(), "d", 0755), 0);
    fd = posixFileSystem().openFolderAt(fd.get(), "d");
    ASSERT_EQ(::fchown(fd.get(), kUser, kGroup), 0);
  }
  ASSERT_TRUE(fd.valid());
  const UniqueFd bottom(::openat(fd.get(), "bottom", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(writeAll(posixFileSystem(), bottom.get(), "at the bottom\n"));
}

// Removes the folder `path` with what it holds, to any depth.
void removeDeep(const std::string& path) {
  const UniqueFd parent(::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool removed = false;
  std::string failedAt;
  EXPECT_EQ(removeTree(posixFileSystem(), parent.get(), fs::path(path).filename(), removed, failedAt), 0) << failedAt;
}

// device.plist, the dry run's copy and the backup have bounds: a device.plist
// too large is damaged, the copy takes no file the run does not read (not a
// sparse 2 GiB one), checks its room and is removed however it ends, and a
// container deeper than any path is copied, backed up and restored.
TEST_F(HostileSnapshot, SizesAndDepthsHaveBounds) {
  {
    SCOPED_TRACE("a device.plist of more than 1 MiB");
    Scene s;
    writeFile(s.device + "/device.plist",
              encodePlist(PrefValue(dict({{"BuildVersion", "13"}, {"Padding", std::string(2 << 20, 'x')}})),
                          PlistFormat::Binary));
    const auto before = fingerprint(s.device);
    const Result result = s.kbmigrate({"run", s.device});
    EXPECT_TRUE(result.outcome.exitedWith(2)) << result.outcome.describe() << result.err;
    EXPECT_NE(result.err.find("device.plist is damaged: it is larger than the 1 MiB"), std::string::npos) << result.err;
    EXPECT_EQ(fingerprintDifference(before, fingerprint(s.device)), "");
    s.expectNothingOutsideTouched();
  }
  {
    SCOPED_TRACE("a sparse 2 GiB file in the container, a dry run allowed files of 64 MiB");
    Scene s;
    const std::string large = s.container + "/sub/large";
    writeFile(large, "");
    fs::resize_file(large, uintmax_t{2} << 30);
    const Result result = s.kbmigrateIn(
        [](std::vector<std::string>&) {
          const rlimit limit{64 << 20, 64 << 20};
          ::setrlimit(RLIMIT_FSIZE, &limit);
        },
        dryRun(s));
    EXPECT_TRUE(result.outcome.exitedWith(0)) << result.outcome.describe() << result.err;
    EXPECT_NE(result.out.find("sub/BigramLearning_ja_JP"), std::string::npos) << result.out;
    s.expectNothingOutsideTouched();
  }
  {
    SCOPED_TRACE("no room for the scratch copy");
    Scene s;
    const Result result = s.kbmigrate(dryRun(s), testing::withFileCallFaults({{"KBTEST_FREE_BYTES", "4096"}}));
    EXPECT_TRUE(result.outcome.exitedWith(2)) << result.outcome.describe() << result.err;
    EXPECT_NE(result.err.find("its preference files take"), std::string::npos) << result.err;
    s.expectNothingOutsideTouched();
  }
  {
    SCOPED_TRACE("a learning folder holding folders nested 5,000 deep");
    constexpr size_t kDepth = 5000;
    Scene s;
    const std::string learned = s.container + "/StructuralPinyinLearning_zh_Hant_zhuyin";
    makeChain(learned, kDepth);
    const Result dry = s.kbmigrate(dryRun(s));
    EXPECT_TRUE(dry.outcome.exitedWith(0)) << dry.outcome.describe() << dry.err;
    EXPECT_NE(dry.out.find("StructuralPinyinLearning_zh_Hant_zhuyin"), std::string::npos);
    EXPECT_EQ(chainBelow(learned).first, kDepth);

    std::vector<std::string> args = richRunArguments(s.device);
    args.insert(args.end(), {"--backup", s.path("backup"), "--quiet"});
    const Result run = s.kbmigrate(args);
    EXPECT_TRUE(run.outcome.exitedWith(0)) << run.outcome.describe() << run.err;
    EXPECT_FALSE(fs::exists(learned));
    const Result restore = s.kbmigrate({"restore", s.device, s.path("backup")});
    EXPECT_TRUE(restore.outcome.exitedWith(0)) << restore.outcome.describe() << restore.err;
    EXPECT_EQ(chainBelow(learned), std::make_pair(kDepth, std::string("at the bottom\n")));
    s.expectNothingOutsideTouched();
    removeDeep(learned);
  }
}

// A backup folder, and the manifest in it, that the user could change under
// root are refused, and so is a manifest whose claims cannot be: nothing is
// changed.
TEST_F(HostileSnapshot, BackupsTheUserCouldChangeAreRefused) {
  struct Case {
    const char* name;
    // Prepares the backup folder, or the backup that run --backup made.
    std::function<void(const Scene&, const std::string& backup)> prepare;
    bool restore;
    const char* message;
  };
  const Case cases[] = {
      {"run --backup into an empty folder of the user's",
       [](const Scene&, const std::string& backup) {
         fs::create_directory(backup);
         ASSERT_EQ(::chown(backup.c_str(), kUser, kGroup), 0);
       },
       false, "belongs to the user of uid 65534"},
      {"run --backup into an empty folder that others may write to",
       [](const Scene&, const std::string& backup) {
         fs::create_directory(backup);
         fs::permissions(backup, fs::perms::all);
       },
       false, "may be written by others than its owner (mode 0777)"},
      {"restore from a manifest of the user's",
       [](const Scene&, const std::string& backup) {
         ASSERT_EQ(::chown((backup + "/manifest").c_str(), kUser, kGroup), 0);
       },
       true, "belongs to the user of uid 65534"},
      {"restore from a backup folder that others may write to",
       [](const Scene&, const std::string& backup) { fs::permissions(backup, fs::perms::all); }, true,
       "may be written by others than its owner (mode 0777)"},
      {"restore from a manifest whose first record claims 10^18 bytes",
       [](const Scene&, const std::string& backup) {
         // The first record of an original file, its size and bytes made
         // to agree on 10^18.
         std::istringstream lines(readFile(backup + "/manifest"));
         std::string manifest;
         bool claimed = false;
         for (std::string line; std::getline(lines, line);) {
           if (!claimed && line.find("\"bytes\":") != std::string::npos) {
             line = withNumbers(line, {"\"size\":", "\"bytes\":"}, "1000000000000000000");
             claimed = true;
           }
           manifest += line + "\n";
         }
         ASSERT_TRUE(claimed);
         writeFile(backup + "/manifest", manifest);
       },
       true, "claims"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    const std::string backup = s.path("backup");
    std::vector<std::string> run = richRunArguments(s.device);
    run.insert(run.end(), {"--backup", backup, "--quiet"});
    if (c.restore) {
      ASSERT_TRUE(s.kbmigrate(run).outcome.exitedWith(0));
    }
    c.prepare(s, backup);
    const auto before = fingerprint(s.device);

    const Result result = s.kbmigrate(c.restore ? std::vector<std::string>{"restore", s.device, backup} : run);

    EXPECT_TRUE(result.outcome.exitedWith(2)) << result.outcome.describe() << result.out << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(fingerprintDifference(before, fingerprint(s.device)), "");
    if (!c.restore) {
      EXPECT_TRUE(fs::is_empty(backup));
    }
    s.expectNothingOutsideTouched();
  }
}

}  // namespace
}  // namespace kb::reliability
