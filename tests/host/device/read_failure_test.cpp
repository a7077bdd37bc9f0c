// A run during which a read of the device fails: it ends as a failed command
// (exit 1) with one line naming the file and the error, and writes nothing
// after the failure, so that nothing it could not read is taken for empty.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "host/device/device_inputs.h"
#include "host/common/host_error.h"
#include "host/device/migration_run.h"
#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

// Refuses, with EACCES, every open of the device directory or file `name`.
class RefusedOpen final : public FileSystemWrapper {
 public:
  explicit RefusedOpen(std::string name) : FileSystemWrapper(posixFileSystem()), name_(std::move(name)) {}

  UniqueFd openFolder(const std::string& path, Follow last) override {
    if (path == name_) return refuse();
    return FileSystemWrapper::openFolder(path, last);
  }
  UniqueFd openToReadAt(int folderFd, const std::string& name, ReadOpen how) override {
    if (name == name_) return refuse();
    return FileSystemWrapper::openToReadAt(folderFd, name, how);
  }

 private:
  static UniqueFd refuse() {
    errno = EACCES;
    return UniqueFd();
  }
  std::string name_;
};

// Migrates `device` in this process, reading it through `files`, and
// answers the message the command ends with: "" when it completed. The
// command line exits 1 for a std::runtime_error and 2 for a HostError.
std::string migrate(const std::string& device, FileSystem& files) {
  FileSystem& system = posixFileSystem();
  const host::PluginLibrary library(KB_PLUGIN_PATH);
  host::WarningLog warnings(&std::cerr);
  host::MigrationInputs inputs{host::loadDevicePlist(system, host::openDeviceDirectory(system, device), warnings), {},
                               host::loadInputModeData(system, host::bundledInputModesPath(system))};
  const host::RunReport report =
      host::migrateDevice(files, device, std::move(inputs), std::nullopt, library, std::nullopt, {std::cerr, warnings});
  std::ostringstream out;
  try {
    host::printReport(report, false, false, out);
  } catch (const host::HostError& e) {
    ADD_FAILURE() << "taken for a usage error: " << e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

class ReadFailureTest : public SmallDeviceTest {
 protected:
  void SetUp() override {
    SmallDeviceTest::SetUp();
    // Legacy emoji data for the import, and the user's own caps-lock choice,
    // not yet moved to the keyboard's domain.
    PrefDict global = *decodePlist(readFile(domainPath(device_, ".GlobalPreferences"))).value->asDict();
    PrefDict recents;
    recents.set("RecentsKey", stringArray({"\ue001"}));
    PrefDict emoji;
    emoji.set("EmojiRecentsDefaultsKey", PrefValue(recents));
    global.set("EmojiDefaultsKey", PrefValue(emoji));
    writePlist(domainPath(device_, ".GlobalPreferences"), PrefValue(global));
    PrefDict general = *decodePlist(readFile(domainPath(device_, "com.orvane.Preferences"))).value->asDict();
    general.set("HWKeyboardCapsLockRomanSwitch", PrefValue::boolean(false));
    writePlist(domainPath(device_, "com.orvane.Preferences"), PrefValue(general), PlistFormat::Xml);
    control_ = scratch_.path() + "/control";
    std::filesystem::copy(device_, control_, std::filesystem::copy_options::recursive);
  }

  OptionalValue stored(const std::string& device, const std::string& domain, const std::string& key) const {
    const PlistReadResult read = decodePlist(readFile(domainPath(device, domain)));
    if (!read.value) return std::nullopt;
    const PrefValue* value = read.value->asDict()->find(key);
    return value ? OptionalValue(*value) : std::nullopt;
  }

  // The message of a run whose opens of `name` fail.
  std::string failure(const std::string& name) const {
    RefusedOpen files(name);
    return migrate(device_, files);
  }

  std::string preferences() const { return device_ + "/Library/Preferences"; }

  // The same device, read without failures.
  std::string control_;
};

TEST_F(ReadFailureTest, AnUnreadableGlobalDomainLeavesTheEmojiImportForALaterRun) {
  ASSERT_EQ(migrate(control_, posixFileSystem()), "");
  ASSERT_EQ(describe(stored(control_, "com.orvane.EmojiPreferences", "DidMigrateToGLF")), "1");

  const auto before = treeSnapshot(preferences());
  const std::string message = failure(".GlobalPreferences.plist");

  EXPECT_EQ(message.rfind(domainPath(device_, ".GlobalPreferences") + " cannot be read (" + std::strerror(EACCES) +
                              "); nothing was written after it",
                          0),
            0u)
      << message;
  EXPECT_FALSE(stored(device_, "com.orvane.EmojiPreferences", "DidMigrateToGLF"));
  EXPECT_FALSE(std::filesystem::exists(domainPath(device_, "com.orvane.EmojiService")));
  // The keyboard settings moved before the global domain was first read.
  auto after = treeSnapshot(preferences());
  after.erase("com.orvane.keyboard.preferences.plist");
  auto unmoved = before;
  unmoved.erase("com.orvane.Preferences.plist");
  after.erase("com.orvane.Preferences.plist");
  EXPECT_EQ(after, unmoved);
}

TEST_F(ReadFailureTest, AnUnreadableSettingsDomainSeedsNoCapsLockDefault) {
  ASSERT_EQ(migrate(control_, posixFileSystem()), "");
  ASSERT_EQ(describe(stored(control_, "com.orvane.keyboard.preferences", "HWKeyboardCapsLockRomanSwitch")), "0");

  const auto before = treeSnapshot(preferences());
  const std::string message = failure("com.orvane.Preferences.plist");

  EXPECT_EQ(message.rfind(domainPath(device_, "com.orvane.Preferences") + " cannot be read", 0), 0u) << message;
  EXPECT_EQ(treeSnapshot(preferences()), before);
}

TEST_F(ReadFailureTest, AnUnreadableDeviceIsNotMigratedAtAll) {
  const auto before = treeSnapshot(device_);
  const std::string message = failure(device_);

  EXPECT_EQ(message.rfind(device_ + " cannot be opened (" + std::strerror(EACCES) + ")", 0), 0u) << message;
  EXPECT_EQ(treeSnapshot(device_), before);
}

}  // namespace
}  // namespace kb::testing
