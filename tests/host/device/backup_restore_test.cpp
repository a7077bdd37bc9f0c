// run --backup DIR, then kbmigrate restore DEVICE DIR: the device comes back
// byte for byte, modes included, learning files and the record of the
// update included, also after a run killed at any durable step; a restore
// that the backup cannot explain is refused with nothing changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>

#include "host/values/byte_string_json.h"
#include "platform/values/escaped_text.h"
#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kContainer = "/Library/Mobile Documents/com~orvane~Lexicor";

// Every entry below `root` with its content (treeSnapshot) and its mode.
std::map<std::string, std::string> snapshotWithModes(const std::string& root) {
  std::map<std::string, std::string> entries = treeSnapshot(root);
  for (auto& [relative, described] : entries) {
    struct stat st {};
    ::lstat((root + "/" + relative).c_str(), &st);
    if (!S_ISLNK(st.st_mode)) described += " mode " + std::to_string(st.st_mode & 07777);
  }
  return entries;
}

std::string modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return std::to_string(st.st_mode & 07777);
}

// A copy of the device as cp -a makes it, its FIFO included.
void copyDevice(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  const HostResult copied = runProgram("/bin/cp", {"-a", from, to});
  ASSERT_EQ(copied.exitCode, 0) << copied.err;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The small device with modes of its own, and a legacy learning folder that
// holds a file, a folder, a link and a FIFO.
class BackupTest : public SmallDeviceTest {
 protected:
  void SetUp() override {
    SmallDeviceTest::SetUp();
    backup_ = scratch_.path() + "/backup";
    ::chmod(domainPath(device_, ".GlobalPreferences").c_str(), 0640);
    const std::string learned = device_ + kContainer + "/sub/BigramLearning_ja_JP";
    writeFile(learned + "/deep/words", "deep\n");
    writeFile(learned + "/top", "top\n");
    ::chmod((learned + "/top").c_str(), 0604);
    fs::create_symlink("../../notes.txt", learned + "/link");
    ASSERT_EQ(::mkfifo((learned + "/pipe").c_str(), 0640), 0);
    ::chmod((learned + "/deep").c_str(), 0750);
    ::chmod(learned.c_str(), 0710);
    ::chmod((device_ + kContainer + "/PhraseLearning_ja_JP").c_str(), 0600);
    pristine_ = snapshotWithModes(device_);
  }

  HostResult runWithBackup(const Environment& environment = {}) {
    return runHost(backupArguments(), environment);
  }
  std::vector<std::string> backupArguments() const { return {"run", device_, "--backup", backup_, "--quiet"}; }

  std::string backup_;
  std::map<std::string, std::string> pristine_;
};

TEST_F(BackupTest, RestorePutsTheDeviceBackByteForByteAndAgainChangesNothing) {
  const HostResult run = runWithBackup();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("kbmigrate restore " + device_ + " " + backup_ + " puts them back"), std::string::npos);
  EXPECT_EQ(modeOf(backup_), "448");                // 0700
  EXPECT_EQ(modeOf(backup_ + "/manifest"), "384");  // 0600
  const auto migrated = snapshotWithModes(device_);
  ASSERT_NE(migrated, pristine_);
  ASSERT_FALSE(fs::exists(device_ + kContainer + "/sub/BigramLearning_ja_JP"));
  ASSERT_TRUE(readPref(device_, "com.orvane.migration", "KBMigrateLastBuildVersion"));

  const HostResult restore = runHost({"restore", device_, backup_});
  ASSERT_EQ(restore.exitCode, 0) << restore.err;
  EXPECT_EQ(snapshotWithModes(device_), pristine_);
  EXPECT_NE(restore.out.find("removed Library/Preferences/com.orvane.keyboard.preferences.plist\n"), std::string::npos)
      << restore.out;
  EXPECT_NE(restore.out.find("restored Library/Mobile Documents/com~orvane~Lexicor/sub/BigramLearning_ja_JP/pipe\n"),
            std::string::npos)
      << restore.out;

  const HostResult again = runHost({"restore", device_, backup_});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("nothing was changed"), std::string::npos) << again.out;
  EXPECT_EQ(snapshotWithModes(device_), pristine_);

  // The restored device migrates again, as before the run.
  const HostResult rerun = runHost({"run", device_, "--quiet"});
  EXPECT_EQ(rerun.exitCode, 0) << rerun.err;
  EXPECT_EQ(snapshotWithModes(device_), migrated);
}

// Each original is on the disk before its file changes: the originals of
// the preference files are kept before the journal of the changes is
// written, so the journal's flush follows a flush of the manifest, and every
// replacement of a preference file (seen as the flush of its temporary
// file) comes after the journal.
TEST_F(BackupTest, EachOriginalIsDurableBeforeItsFileChanges) {
  const std::string log = scratch_.path() + "/fsync.log";
  const HostResult run = runWithBackup(withFileCallFaults({{"KBTEST_FSYNC_LOG", log}}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string temporaries = fs::canonical(device_).string() + "/Library/Preferences/.";
  const std::string journal = fs::canonical(device_).string() + "/..kbmigrate-journal.tmp-";
  const std::string manifest = fs::canonical(backup_).string() + "/manifest";
  std::set<std::string> replaced;
  bool kept = false;
  bool journaled = false;
  for (const std::string& path : flushedPaths(log)) {
    if (path.rfind(journal, 0) == 0) {
      EXPECT_TRUE(kept) << readFile(log);
      journaled = true;
    }
    kept = path == manifest;
    if (path.rfind(temporaries, 0) == 0) {
      const std::string target = path.substr(temporaries.size(), path.rfind(".tmp-") - temporaries.size());
      if (replaced.insert(target).second) {
        EXPECT_TRUE(journaled) << target << "\n" << readFile(log);
      }
    }
  }
  EXPECT_TRUE(replaced.count("com.orvane.migration.plist")) << readFile(log);
}

TEST_F(BackupTest, BackupsThatWouldMixOrCannotHoldAnythingAreUsageErrors) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const std::string& device, const std::string& scratch)> arguments;
    const char* message;
  };
  const Case cases[] = {
      {"with a dry run",
       [](const std::string& device, const std::string& scratch) {
         return std::vector<std::string>{"run", device, "--dry-run", "--backup", scratch + "/new"};
       },
       "a dry run changes nothing in DEVICE"},
      {"into a folder that is not empty",
       [](const std::string& device, const std::string& scratch) {
         writeFile(scratch + "/full/other", "x");
         return std::vector<std::string>{"run", device, "--backup", scratch + "/full"};
       },
       "is not empty"},
      {"inside the device",
       [](const std::string& device, const std::string&) {
         return std::vector<std::string>{"run", device, "--backup", device + "/Library/backup"};
       },
       "lies inside the device"},
      {"through a link",
       [](const std::string& device, const std::string& scratch) {
         fs::create_directory(scratch + "/empty");
         fs::create_directory_symlink(scratch + "/empty", scratch + "/link");
         return std::vector<std::string>{"run", device, "--backup", scratch + "/link"};
       },
       "is a symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HostResult result = runHost(c.arguments(device_, scratch_.path()));
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(snapshotWithModes(device_), pristine_);
  }
  EXPECT_FALSE(fs::exists(scratch_.path() + "/new"));
  EXPECT_FALSE(fs::exists(scratch_.path() + "/empty/manifest"));
}

TEST_F(BackupTest, RestoreRefusesWhatTheBackupCannotExplainAndChangesNothing) {
  const std::string pristineCopy = scratch_.path() + "/pristine";
  copyDevice(device_, pristineCopy);
  const HostResult run = runWithBackup();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string manifest = readFile(backup_ + "/manifest");
  const std::string preferences = "\"path\":\"Library/Preferences/com.orvane.Preferences.plist\"";

  struct Case {
    const char* name;
    std::function<void(const std::string& device, const std::string& backup)> change;
    const char* message;
    // The device restored, when not the one backed up.
    const char* device = nullptr;
  };
  const Case cases[] = {
      {"another device", [](const std::string&, const std::string&) {}, "belongs to the device", "pristine"},
      {"a domain written since",
       [](const std::string& device, const std::string&) {
         writePref(device, "com.orvane.Preferences", "RingerTone", "Bell");
       },
       "has changed since the run"},
      {"a learning file put back by hand with other content",
       [](const std::string& device, const std::string&) {
         writeFile(device + kContainer + "/PhraseLearning_ja_JP", "other\n");
       },
       "has changed since the run"},
      {"a folder on the way swapped for a link",
       [](const std::string& device, const std::string&) {
         fs::rename(device + kContainer + "/sub", device + "/moved");
         fs::create_directory_symlink(device + "/moved", device + kContainer + "/sub");
       },
       "lies behind a symbolic link"},
      {"an entry with ..",
       [&](const std::string&, const std::string& backup) {
         writeFile(backup + "/manifest", replaced(manifest, preferences, "\"path\":\"Library/../../outside.plist\""));
       },
       "leads out of the device"},
      {"an absolute entry",
       [&](const std::string&, const std::string& backup) {
         writeFile(backup + "/manifest", replaced(manifest, preferences, "\"path\":\"/tmp/outside.plist\""));
       },
       "leads out of the device"},
      {"a manifest that is a link",
       [&](const std::string&, const std::string& backup) {
         writeFile(backup + "/elsewhere", manifest);
         fs::remove(backup + "/manifest");
         fs::create_symlink("elsewhere", backup + "/manifest");
       },
       "is a symbolic link"},
      {"a record damaged before the last",
       [&](const std::string&, const std::string& backup) {
         writeFile(backup + "/manifest", replaced(manifest, "\"change\":\"replaced\"", "\"change\":\"replaced\"}"));
       },
       "is damaged at byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = scratch_.path() + "/case";
    const std::string backup = scratch_.path() + "/case-backup";
    copyDevice(c.device ? pristineCopy : device_, device);
    copyDevice(backup_, backup);
    // The copy is another folder: its backup is the original's with the
    // copy's identity.
    struct stat st {};
    ::stat((c.device ? device_ : device).c_str(), &st);
    const std::string identity =
        "\"deviceNumber\":" + std::to_string(st.st_dev) + ",\"inode\":" + std::to_string(st.st_ino);
    struct stat original {};
    ::stat(device_.c_str(), &original);
    writeFile(backup + "/manifest", replaced(manifest,
                                             "\"deviceNumber\":" + std::to_string(original.st_dev) +
                                                 ",\"inode\":" + std::to_string(original.st_ino),
                                             identity));
    c.change(device, backup);
    const auto before = snapshotWithModes(device);
    const HostResult result = runHost({"restore", device, backup});
    EXPECT_EQ(result.exitCode, 2) << result.out << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(snapshotWithModes(device), before);
  }
}

// A device path or a container folder whose name is not UTF-8 is kept as it
// is, in the JSON report and in the backup, and the restore command that the
// report suggests, pasted into a shell where the run was made, restores the
// device, for a backup folder whose name holds a space, quotes and a line
// break, or begins with "-".
TEST_F(BackupTest, NamesThatAreNotUtf8AndTheSuggestedRestoreCommandWorkThroughAShell) {
  struct Case {
    const char* name;
    std::string device;
    // A folder in the container that holds a learning file; none when empty.
    std::string folder;
    // The backup folder, relative to the scratch folder.
    std::string backup;
  };
  const Case cases[] = {
      {"a device path that is not UTF-8", "my phone \xff", "", "it's a \"backup\"\nof it"},
      {"a container folder that is not UTF-8", "phone", "old\xff" "dir", "-backup"},
  };
  const Environment host = {{"KB", KB_HOST_PATH}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = scratch_.path() + "/" + c.device;
    copyDevice(device_, device);
    const std::string learned = std::string(kContainer).substr(1) + "/" + c.folder + "/PhraseLearning_zh_Hans";
    if (!c.folder.empty()) writeFile(device + "/" + learned, "learned\n");
    const auto before = snapshotWithModes(device);

    const HostResult dry = runHost({"run", device, "--dry-run", "--json"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    const nlohmann::json report = nlohmann::json::parse(dry.out);
    EXPECT_EQ(host::bytesFromJson(report["device"]), device) << report["device"];
    if (!c.folder.empty()) {
      bool listed = false;
      for (const auto& removed : report["removedFiles"]) listed = listed || host::bytesFromJson(removed) == learned;
      EXPECT_TRUE(listed) << report["removedFiles"];
    }

    // The words go to the shell as its parameters, as they are.
    const std::string runThere = "cd \"$1\" && \"$KB\" run \"$2\" --backup=\"$3\" --quiet";
    const HostResult run = runProgram("/bin/sh", {"-c", runThere, "sh", scratch_.path(), device, c.backup}, host);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    if (!c.folder.empty()) {
      ASSERT_FALSE(fs::exists(device + "/" + learned));
    }
    const size_t at = run.out.rfind("; kbmigrate restore ");
    const size_t end = run.out.rfind(" puts them back.\n");
    ASSERT_TRUE(at != std::string::npos && end != std::string::npos && at < end) << run.out;
    const std::string command = run.out.substr(at + 2, end - at - 2);
    EXPECT_EQ(escaped(command), command) << "not one line of text as it is";
    const std::string pasteThere = "cd \"$1\" && kbmigrate() { \"$KB\" \"$@\"; } && " + command;
    const HostResult pasted = runProgram("/bin/sh", {"-c", pasteThere, "sh", scratch_.path()}, host);
    EXPECT_EQ(pasted.exitCode, 0) << command << ": " << pasted.err;
    EXPECT_EQ(snapshotWithModes(device), before);
  }
}

// Kills the run, and then the restore, at each durable step in turn until
// one completes: a restore after the killed run, and a second restore after
// the killed one, give the device as it was.
TEST_F(BackupTest, ARunOrARestoreKilledAtAnyDurableStepStillRestores) {
  const std::string pristineCopy = scratch_.path() + "/pristine";
  copyDevice(device_, pristineCopy);
  for (const bool killRestore : {false, true}) {
    bool completed = false;
    int kills = 0;
    for (int step = 1; step < 200 && !completed; ++step) {
      SCOPED_TRACE(std::string(killRestore ? "restore" : "run") + " killed at durable step " + std::to_string(step));
      fs::remove_all(backup_);
      copyDevice(pristineCopy, device_);
      const Environment crash = {{"KBTEST_CRASH_AT", std::to_string(step)}};
      const HostResult run = killRestore ? runWithBackup() : runTestHost(backupArguments(), crash);
      if (!killRestore && run.exitCode != 0) {
        // A write that the kill cut short leaves a torn last record.
        writeFile(backup_ + "/manifest", readFile(backup_ + "/manifest") + "{\"path\":\"Library/Pref");
      }
      const HostResult restore =
          killRestore ? runTestHost({"restore", device_, backup_}, crash) : runHost({"restore", device_, backup_});
      const HostResult& crashed = killRestore ? restore : run;
      completed = crashed.exitCode == 0;
      if (!completed) {
        ASSERT_EQ(crashed.exitCode, 128 + SIGKILL) << crashed.err;
        ++kills;
      }
      const HostResult finished = killRestore && !completed ? runHost({"restore", device_, backup_}) : restore;
      ASSERT_EQ(finished.exitCode, 0) << finished.err;
      ASSERT_EQ(snapshotWithModes(device_), pristine_);
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(kills, 3);
  }
}

}  // namespace
}  // namespace kb::testing
