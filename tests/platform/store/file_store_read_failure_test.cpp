// A read of the device that fails for another reason than absence stops the
// store's writes, as a failed write does, and is named once; a file that
// does not parse stays a damaged domain, and the writes go on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/store/file_preference_store.h"
#include "tests/platform/store/file_store_fixture.h"

namespace kb::testing {
namespace {

// Makes one kind of call on one name fail with `error` while armed: the
// open of the device directory, or the look at, open, look at the open file
// or read of the folder or file `name`.
class FailingReads final : public FileSystemWrapper {
 public:
  enum class Call { OpenFolder, StatAt, OpenAt, StatOpen, Read };

  FailingReads(Call call, std::string name, int error)
      : FileSystemWrapper(posixFileSystem()), call_(call), name_(std::move(name)), error_(error) {}

  bool armed = true;

  UniqueFd openFolder(const std::string& path, Follow last) override {
    if (failing(Call::OpenFolder, path)) return UniqueFd(fail());
    return FileSystemWrapper::openFolder(path, last);
  }
  int statAt(int folderFd, const std::string& name, struct stat& st, Follow follow) override {
    if (failing(Call::StatAt, name)) return fail();
    return FileSystemWrapper::statAt(folderFd, name, st, follow);
  }
  UniqueFd openFolderAt(int folderFd, const std::string& name) override {
    if (failing(Call::OpenAt, name)) return UniqueFd(fail());
    return FileSystemWrapper::openFolderAt(folderFd, name);
  }
  UniqueFd openToReadAt(int folderFd, const std::string& name, ReadOpen how) override {
    if (failing(Call::OpenAt, name)) return UniqueFd(fail());
    UniqueFd fd = FileSystemWrapper::openToReadAt(folderFd, name, how);
    if (name_ == name) opened_ = fd.get();
    return fd;
  }
  int statOpen(int fd, struct stat& st) override {
    if (fd == opened_ && failing(Call::StatOpen, name_)) return fail();
    return FileSystemWrapper::statOpen(fd, st);
  }
  ssize_t read(int fd, void* buffer, size_t size) override {
    if (fd == opened_ && failing(Call::Read, name_)) return fail();
    return FileSystemWrapper::read(fd, buffer, size);
  }

 private:
  bool failing(Call call, const std::string& name) const { return armed && call == call_ && name == name_; }
  int fail() const {
    errno = error_;
    return -1;
  }

  Call call_;
  std::string name_;
  int error_;
  int opened_ = -1;
};

using Call = FailingReads::Call;

TEST(FileStoreReadFailure, AFailedReadOfTheDeviceStopsEveryWriteAndIsNamed) {
  ScratchDevice device;
  const std::string domainFile = "dom.plist";
  struct Case {
    const char* name;
    Call call;
    std::string target;  // the name the failing call is given
    int error;
    std::string named;   // the path in the failure
  };
  const Case cases[] = {
      {"device directory", Call::OpenFolder, device.path(), EACCES, device.path() + " cannot be opened"},
      {"Library", Call::OpenAt, "Library", EIO, device.path() + "/Library cannot be opened"},
      {"Preferences", Call::OpenAt, "Preferences", EACCES, device.preferences() + " cannot be opened"},
      {"look at the domain file", Call::StatAt, domainFile, EACCES, device.file("dom") + " cannot be read"},
      {"open the domain file", Call::OpenAt, domainFile, EACCES, device.file("dom") + " cannot be read"},
      {"look at the open file", Call::StatOpen, domainFile, EIO, device.file("dom") + " cannot be read"},
      {"read the domain file", Call::Read, domainFile, EIO, device.file("dom") + " cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device.put("dom", dictOf({{"Key", PrefValue("value")}}));
    device.put("other", dictOf({{"Key", PrefValue::integer(1)}}));
    const std::string before = readBytes(device.file("other"));
    FailingReads reads(c.call, c.target, c.error);
    std::ostringstream warnings;
    {
      FilePreferenceStore store(reads, device.path(), warnings);
      EXPECT_FALSE(store.sharedDomainFor("dom"));
      ASSERT_TRUE(store.failure());
      EXPECT_EQ(store.failure()->kind, StoreFailure::Kind::ReadFailed);
      EXPECT_EQ(store.failure()->code, c.error);
      EXPECT_EQ(store.failure()->message, c.named + " (" + std::strerror(c.error) + ")");
      // The device reads again, but what may depend on the failed read is
      // never written.
      reads.armed = false;
      store.setValue("Key", PrefValue::integer(2), std::string("other"));
      store.setValue("Key", PrefValue("new"), std::string("third"));
      store.commitPendingWrites();
      // Nothing counts as stored but what the files held.
      const PrefDict other = dictOf({{"Key", PrefValue::integer(1)}});
      EXPECT_EQ(store.storedContent("other").value_or(other), other);
      EXPECT_TRUE(store.storedContent("third").value_or(PrefDict()).empty());
    }
    EXPECT_EQ(readBytes(device.file("other")), before);
    EXPECT_FALSE(std::filesystem::exists(device.file("third")));
    EXPECT_EQ(warnings.str(), "");
  }
}

TEST(FileStoreReadFailure, ChangesMadeBeforeAFailedReadAreNotWrittenAfterIt) {
  ScratchDevice device;
  device.put("dom", dictOf({{"Key", PrefValue("value")}}));
  device.put("source", dictOf({{"Moved", PrefValue("kept")}}));
  FailingReads reads(Call::Read, "dom.plist", EIO);
  reads.armed = false;
  std::ostringstream warnings;
  {
    FilePreferenceStore store(reads, device.path(), warnings);
    ASSERT_TRUE(store.sharedDomainFor("dom"));
    store.setValue("Moved", PrefValue("kept"), std::string("dom"));
    store.setValue("Moved", std::nullopt, std::string("source"));
    // Another process changes the file; reading it again under the lock
    // fails.
    device.put("dom", dictOf({{"Key", PrefValue("changed elsewhere")}}));
    reads.armed = true;
    store.synchronize("dom");
    store.commitPendingWrites();
    ASSERT_TRUE(store.failure());
    EXPECT_EQ(store.failure()->kind, StoreFailure::Kind::ReadFailed);
    EXPECT_EQ(store.failure()->message, device.file("dom") + " cannot be read (" + std::strerror(EIO) + ")");
  }
  EXPECT_EQ(describe(OptionalValue(PrefValue(*device.read("dom")))), "{Key = changed elsewhere;}");
  EXPECT_EQ(describe(OptionalValue(PrefValue(*device.read("source")))), "{Moved = kept;}");
}

TEST(FileStoreReadFailure, ADamagedFileIsADamagedDomainAndTheWritesGoOn) {
  ScratchDevice device;
  device.makePreferences();
  writeBytes(device.file("dom"), "bplist00 not a property list");
  std::ostringstream warnings;
  {
    FilePreferenceStore store(posixFileSystem(), device.path(), warnings);
    EXPECT_FALSE(store.sharedDomainFor("dom"));
    store.setValue("Key", PrefValue::integer(1), std::string("other"));
    store.commitPendingWrites();
    EXPECT_FALSE(store.failure());
  }
  EXPECT_TRUE(device.read("other"));
  EXPECT_NE(warnings.str().find(device.file("dom") + " is damaged"), std::string::npos) << warnings.str();
}

}  // namespace
}  // namespace kb::testing
