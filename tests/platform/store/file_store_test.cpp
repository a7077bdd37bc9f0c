#include "platform/store/file_preference_store.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "tests/platform/store/file_store_fixture.h"

namespace kb {
namespace {

using testing::dictOf;
using testing::entriesOf;
using testing::lstatOf;
using testing::readBytes;
using testing::ScratchDevice;
using testing::writeBytes;

// Counts line ends, so a count of 1 means one finished warning; text without a closing newline
// would count as 0.
size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(FileStoreResolution, InvalidNamesNeverResolveAndTouchNothing) {
  const std::string names[] = {"", std::string(256, 'n'), ".", "..", "a/b", "../escape", "/abs",
                               std::string("a\0b", 3)};
  for (const std::string& name : names) {
    ScratchDevice dev;
    std::ostringstream warnings;
    {
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      EXPECT_FALSE(store.sharedDomainFor(name)) << name;
      store.setValue("K", PrefValue("v"), name);
      EXPECT_FALSE(store.copyValue("K", name)) << name;
      EXPECT_FALSE(store.copyKeyList(name)) << name;
      store.synchronize(name);
    }
    EXPECT_TRUE(entriesOf(dev.path()).empty()) << name;
    EXPECT_EQ(warnings.str(), "");
  }
}

TEST(FileStoreResolution, ValidNamesResolveAsEmptyDomainsWhenTheirFileIsAbsent) {
  const std::string names[] = {".GlobalPreferences", "com.orvane.keyboard.preferences", "with space", "...",
                               std::string(200, 'x')};
  for (const std::string& name : names) {
    ScratchDevice dev;
    std::ostringstream warnings;
    {
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      ASSERT_TRUE(store.sharedDomainFor(name)) << name;
      EXPECT_EQ(store.sharedDomainFor(name)->name(), name);
      EXPECT_EQ(store.copyKeyList(name), std::vector<std::string>{});
      store.setValue("K", PrefValue("v"), name);
    }
    ASSERT_TRUE(dev.read(name)) << name;
    EXPECT_EQ(*dev.read(name)->find("K"), PrefValue("v"));
    EXPECT_EQ(warnings.str(), "");
  }
}

// One way of spoiling a device, shared by three tables of cases. `make` gets the device and the
// path of the domain's file; a case that works on the folders above ignores the path.
struct DamageCase {
  const char* label;
  std::function<void(const ScratchDevice&, const std::string& path)> make;
};

TEST(FileStoreResolution, DamagedOrIrregularFilesAreRefusedLeftAsTheyWereAndWarnedOnce) {
  const std::string valid = encodePlist(PrefValue(dictOf({{"K", PrefValue("v")}})), PlistFormat::Binary);
  const DamageCase cases[] = {
      {"truncated binary", [&](auto&, const std::string& p) { writeBytes(p, valid.substr(0, valid.size() / 2)); }},
      {"random bytes", [](auto&, const std::string& p) { writeBytes(p, std::string("\x93\x01\xfe\x7f garbage\0x", 14)); }},
      {"empty file", [](auto&, const std::string& p) { writeBytes(p, ""); }},
      {"root is an array",
       [](auto&, const std::string& p) { writeBytes(p, encodePlist(stringArray({"a"}), PlistFormat::Binary)); }},
      {"root is a string in XML",
       [](auto&, const std::string& p) { writeBytes(p, encodePlist(PrefValue("s"), PlistFormat::Xml)); }},
      {"nested deeper than 512 levels",
       [](auto&, const std::string& p) {
         std::string deep;
         for (int i = 0; i < 600; ++i) deep += "<array>";
         for (int i = 0; i < 600; ++i) deep += "</array>";
         writeBytes(p, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>K</key>" +
                           deep + "</dict></plist>\n");
       }},
      {"symbolic link to a valid file",
       [&](const ScratchDevice& dev, const std::string& p) {
         writeBytes(dev.path() + "/elsewhere.plist", valid);
         std::filesystem::create_symlink(dev.path() + "/elsewhere.plist", p);
       }},
      {"folder",
       [](auto&, const std::string& p) {
         std::filesystem::create_directory(p);
         writeBytes(p + "/inside", "x");
       }},
      {"FIFO", [](auto&, const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
  };
  for (const DamageCase& c : cases) {
    ScratchDevice dev;
    dev.makePreferences();
    const std::string domain = "com.example.damaged";
    const std::string path = dev.file(domain);
    c.make(dev, path);
    struct stat before = lstatOf(path);
    std::string bytesBefore = S_ISREG(before.st_mode) ? readBytes(path) : "";
    std::string outsideBefore = readBytes(dev.path() + "/elsewhere.plist");

    std::ostringstream warnings;
    {
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      EXPECT_FALSE(store.sharedDomainFor(domain)) << c.label;
      EXPECT_FALSE(store.copyValue("K", domain)) << c.label;
      store.setValue("K", PrefValue("changed"), domain);
      EXPECT_FALSE(store.copyKeyList(domain)) << c.label;
      store.synchronize(domain);
      store.commitPendingWrites();
      // Nothing of it counts as stored.
      EXPECT_TRUE(store.storedContent(domain).value_or(PrefDict()).empty()) << c.label;
    }
    struct stat after = lstatOf(path);
    EXPECT_EQ(after.st_mode, before.st_mode) << c.label;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.label;
    if (S_ISREG(before.st_mode)) {
      EXPECT_EQ(readBytes(path), bytesBefore) << c.label;
    }
    EXPECT_EQ(readBytes(dev.path() + "/elsewhere.plist"), outsideBefore) << c.label;
    EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{domain + ".plist"}) << c.label;
    EXPECT_EQ(lineCount(warnings.str()), 1u) << c.label << ": " << warnings.str();
    EXPECT_EQ(warnings.str().rfind("preference domain " + domain + ": ", 0), 0u) << warnings.str();
    EXPECT_NE(warnings.str().find(domain), std::string::npos) << warnings.str();
    EXPECT_NE(warnings.str().find(path), std::string::npos) << warnings.str();
  }
}

TEST(FileStoreResolution, NoDomainResolvesWhenThePreferencesFolderIsNotAFolder) {
  const DamageCase cases[] = {
      {"Preferences is a file",
       [](const ScratchDevice& dev, auto&) {
         std::filesystem::create_directories(dev.path() + "/Library");
         writeBytes(dev.preferences(), "not a folder");
       }},
      {"Preferences is a link to a folder",
       [](const ScratchDevice& dev, auto&) {
         std::filesystem::create_directories(dev.path() + "/Library");
         std::filesystem::create_directories(dev.path() + "/real");
         writeBytes(dev.path() + "/real/d.plist",
                    encodePlist(PrefValue(dictOf({{"K", PrefValue("v")}})), PlistFormat::Binary));
         std::filesystem::create_directory_symlink(dev.path() + "/real", dev.preferences());
       }},
      {"Library is a link to a folder",
       [](const ScratchDevice& dev, auto&) {
         std::filesystem::create_directories(dev.path() + "/real/Preferences");
         writeBytes(dev.path() + "/real/Preferences/d.plist",
                    encodePlist(PrefValue(dictOf({{"K", PrefValue("v")}})), PlistFormat::Binary));
         std::filesystem::create_directory_symlink(dev.path() + "/real", dev.path() + "/Library");
       }},
  };
  for (const DamageCase& c : cases) {
    ScratchDevice dev;
    c.make(dev, "");
    std::string realBefore = readBytes(dev.path() + "/real/d.plist") + readBytes(dev.path() + "/real/Preferences/d.plist");
    std::set<std::string> entriesBefore = entriesOf(dev.path() + "/real");
    std::ostringstream warnings;
    {
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      for (const char* domain : {"d", "other"}) {
        EXPECT_FALSE(store.sharedDomainFor(domain)) << c.label;
        EXPECT_FALSE(store.copyValue("K", domain)) << c.label;
        store.setValue("K", PrefValue("changed"), domain);
        store.synchronize(domain);
      }
    }
    EXPECT_EQ(readBytes(dev.path() + "/real/d.plist") + readBytes(dev.path() + "/real/Preferences/d.plist"),
              realBefore)
        << c.label;
    EXPECT_EQ(entriesOf(dev.path() + "/real"), entriesBefore) << c.label;
    EXPECT_FALSE(std::filesystem::exists(dev.path() + "/real/Preferences/other.plist")) << c.label;
    EXPECT_EQ(lineCount(warnings.str()), 1u) << c.label << ": " << warnings.str();
  }
}

TEST(FileStoreWrite, KeepsTheFormOfTheFileAndWritesNewFilesInBinary) {
  struct Case {
    std::optional<PlistFormat> existing;
    std::string expectedStart;
  };
  const Case cases[] = {
      {PlistFormat::Xml, "<?xml"},
      {PlistFormat::Binary, "bplist00"},
      {std::nullopt, "bplist00"},
  };
  for (const Case& c : cases) {
    ScratchDevice dev;
    if (c.existing) dev.put("d", dictOf({{"Old", PrefValue("o")}}), *c.existing);
    {
      std::ostringstream warnings;
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      store.setValue("New", PrefValue("n"), "d");
      store.synchronize("d");
    }
    EXPECT_EQ(readBytes(dev.file("d")).substr(0, c.expectedStart.size()), c.expectedStart);
    ASSERT_TRUE(dev.read("d"));
    EXPECT_EQ(*dev.read("d")->find("New"), PrefValue("n"));
  }
}

TEST(FileStoreWrite, CreatesLibraryAndPreferencesOnlyWhenADomainIsWritten) {
  ScratchDevice dev;
  std::ostringstream warnings;
  {
    FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
    ASSERT_TRUE(store.sharedDomainFor("unused"));
    store.setValue("K", PrefValue("v"), "reverted");
    store.setValue("K", std::nullopt, "reverted");
    store.setValue("K", std::nullopt, "deleted-only");
    store.synchronize("reverted");
    store.commitPendingWrites();
    for (const char* domain : {"unused", "reverted", "deleted-only"}) {
      EXPECT_TRUE(store.storedContent(domain).value_or(PrefDict()).empty()) << domain;
    }
  }
  EXPECT_TRUE(entriesOf(dev.path()).empty());
  {
    FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
    store.setValue("K", PrefValue("v"), "written");
  }
  EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{"written.plist"});
  EXPECT_EQ(warnings.str(), "");
}

// Run by root on another user's device, the folders and files the store
// creates stay that user's.
TEST(FileStoreWrite, CreatedFoldersAndFilesTakeTheOwnerOfTheirFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give files to another user";
  constexpr uid_t kOwner = 4242;
  constexpr gid_t kGroup = 4343;
  ScratchDevice dev;
  ASSERT_EQ(::chown(dev.path().c_str(), kOwner, kGroup), 0);
  std::ostringstream warnings;
  {
    FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
    store.setValue("K", PrefValue("v"), "written");
  }
  for (const std::string& path : {dev.path() + "/Library", dev.preferences(), dev.file("written")}) {
    const struct stat st = lstatOf(path);
    EXPECT_EQ(st.st_uid, kOwner) << path;
    EXPECT_EQ(st.st_gid, kGroup) << path;
  }
  EXPECT_EQ(lstatOf(dev.file("written")).st_mode & 07777, 0600u);
  EXPECT_EQ(warnings.str(), "");
}

TEST(FileStoreWrite, UnchangedDomainsAreNotWrittenAgain) {
  ScratchDevice dev;
  dev.put("d", dictOf({{"S", PrefValue("s")}, {"I", PrefValue::integer(1)}}));
  const struct stat original = lstatOf(dev.file("d"));
  std::ostringstream warnings;
  FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
  store.setValue("S", PrefValue("s"), "d");
  store.setValue("I", PrefValue::integer(1), "d");
  store.setValue("Gone", std::nullopt, "d");
  store.setValue("S", PrefValue("t"), "d");
  store.setValue("S", PrefValue("s"), "d");
  store.synchronize("d");
  store.commitPendingWrites();
  struct stat now = lstatOf(dev.file("d"));
  EXPECT_EQ(now.st_ino, original.st_ino);
  EXPECT_EQ(now.st_mtim.tv_nsec, original.st_mtim.tv_nsec);
  EXPECT_EQ(now.st_mtim.tv_sec, original.st_mtim.tv_sec);
  EXPECT_EQ(store.storedContent("d"), dictOf({{"S", PrefValue("s")}, {"I", PrefValue::integer(1)}}));

  // A value of another type is a change, even when it is numerically equal.
  store.setValue("I", PrefValue::real(1.0), "d");
  store.commitPendingWrites();
  const struct stat written = lstatOf(dev.file("d"));
  EXPECT_NE(written.st_ino, original.st_ino);
  EXPECT_TRUE(dev.read("d")->find("I")->isReal());
  store.commitPendingWrites();
  EXPECT_EQ(lstatOf(dev.file("d")).st_ino, written.st_ino);
}

TEST(FileStoreWrite, ChangesPersistWithoutSynchronize) {
  ScratchDevice dev;
  std::ostringstream warnings;
  {
    FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
    store.setValue("A", PrefValue("a"), "one");
    store.setValue("B", PrefValue::integer(2), "two");
    // An ordering point only: nothing is written before the commit.
    store.synchronize("one");
    EXPECT_FALSE(std::filesystem::exists(dev.file("one")));
    store.commitPendingWrites();
    EXPECT_TRUE(dev.read("one"));
    store.setValue("C", PrefValue::boolean(true), "two");
  }
  FilePreferenceStore reopened(posixFileSystem(), dev.path(), warnings);
  EXPECT_EQ(reopened.copyValue("A", "one"), OptionalValue(PrefValue("a")));
  EXPECT_EQ(reopened.copyKeyList("two"), (std::vector<std::string>{"B", "C"}));
}

TEST(FileStoreWrite, KeepsKeyOrderReplacedKeysInPlaceNewKeysAtTheEnd) {
  ScratchDevice dev;
  dev.put("d", dictOf({{"c", PrefValue("1")}, {"a", PrefValue("2")}, {"b", PrefValue("3")}}), PlistFormat::Xml);
  std::ostringstream warnings;
  {
    FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
    store.setValue("a", PrefValue("replaced"), "d");
    store.setValue("z", PrefValue("new"), "d");
    store.setValue("b", std::nullopt, "d");
    store.setValue("m", PrefValue("newer"), "d");
    EXPECT_EQ(store.copyKeyList("d"), (std::vector<std::string>{"c", "a", "z", "m"}));
  }
  EXPECT_EQ(dev.read("d")->keys(), (std::vector<std::string>{"c", "a", "z", "m"}));
  EXPECT_EQ(*dev.read("d")->find("a"), PrefValue("replaced"));
}

TEST(FileStoreWrite, ValuesKeepTheirTypes) {
  PrefDict nested = dictOf({{"inner", PrefValue::integer(-5)}});
  PrefDict values = dictOf({
      {"string", PrefValue("text")},
      {"negative", PrefValue::integer(-42)},
      {"unsigned", PrefValue::unsignedInteger(18446744073709551615ull)},
      {"real", PrefValue::real(2.5)},
      {"true", PrefValue::boolean(true)},
      {"date", PrefValue::date(735000000)},
      {"data", PrefValue::data({0, 1, 255})},
      {"array", PrefValue(PrefValue::Array{PrefValue("x"), PrefValue::integer(1)})},
      {"dict", PrefValue(nested)},
  });
  for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
    ScratchDevice dev;
    dev.put("d", PrefDict(), format);
    std::ostringstream warnings;
    {
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      for (const auto& entry : values) store.setValue(entry.key, entry.value, "d");
    }
    FilePreferenceStore reopened(posixFileSystem(), dev.path(), warnings);
    for (const auto& entry : values) {
      OptionalValue read = reopened.copyValue(entry.key, "d");
      ASSERT_TRUE(read) << entry.key;
      EXPECT_EQ(read->type(), entry.value.type()) << entry.key;
      EXPECT_EQ(*read, entry.value) << entry.key;
    }
    EXPECT_TRUE(reopened.copyValue("unsigned", "d")->asInteger()->isUnsigned);
  }
}

TEST(FileStoreWrite, AFileSpoiltBeforeTheWriteIsLeftAloneAndWarnedOnce) {
  const DamageCase cases[] = {
      {"garbage", [](auto&, const std::string& p) { writeBytes(p, "garbage"); }},
      {"symbolic link",
       [](const ScratchDevice& dev, const std::string& p) {
         writeBytes(dev.path() + "/elsewhere.plist", "outside");
         std::filesystem::remove(p);
         std::filesystem::create_symlink(dev.path() + "/elsewhere.plist", p);
       }},
      {"folder",
       [](auto&, const std::string& p) {
         std::filesystem::remove(p);
         std::filesystem::create_directory(p);
       }},
  };
  for (const DamageCase& c : cases) {
    ScratchDevice dev;
    dev.put("d", dictOf({{"K", PrefValue("v")}}));
    std::ostringstream warnings;
    FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
    EXPECT_EQ(store.copyValue("K", "d"), OptionalValue(PrefValue("v")));
    c.make(dev, dev.file("d"));
    const struct stat spoilt = lstatOf(dev.file("d"));
    const std::string spoiltBytes = readBytes(dev.file("d"));
    store.setValue("K", PrefValue("w"), "d");
    store.synchronize("d");
    store.setValue("K", PrefValue("x"), "d");
    store.commitPendingWrites();
    EXPECT_EQ(lstatOf(dev.file("d")).st_ino, spoilt.st_ino) << c.label;
    EXPECT_EQ(readBytes(dev.file("d")), spoiltBytes) << c.label;
    EXPECT_EQ(readBytes(dev.path() + "/elsewhere.plist"), S_ISLNK(spoilt.st_mode) ? "outside" : "") << c.label;
    EXPECT_FALSE(store.sharedDomainFor("d")) << c.label;
    // One line for the domain; the store writes nothing more.
    EXPECT_EQ(lineCount(warnings.str()), 1u) << c.label << ": " << warnings.str();
    ASSERT_TRUE(store.failure()) << c.label;
    EXPECT_EQ(store.failure()->kind, StoreFailure::Kind::DomainRefused) << c.label;
    EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{"d.plist"}) << c.label;
  }
}

TEST(FileStoreWrite, MergesItsChangesIntoWhatAnotherWriterStoredMeanwhile) {
  ScratchDevice dev;
  dev.put("d", dictOf({{"shared", PrefValue("0")}, {"mine", PrefValue("0")}, {"theirs", PrefValue("0")}}));
  std::ostringstream warnings;
  FilePreferenceStore mine(posixFileSystem(), dev.path(), warnings);
  FilePreferenceStore theirs(posixFileSystem(), dev.path(), warnings);
  ASSERT_TRUE(mine.sharedDomainFor("d"));
  theirs.setValue("theirs", PrefValue("t"), "d");
  theirs.setValue("added by them", PrefValue("t"), "d");
  theirs.commitPendingWrites();

  mine.setValue("mine", std::nullopt, "d");
  mine.setValue("added by me", PrefValue("m"), "d");
  mine.commitPendingWrites();
  PrefDict expected = dictOf({{"shared", PrefValue("0")},
                              {"theirs", PrefValue("t")},
                              {"added by them", PrefValue("t")},
                              {"added by me", PrefValue("m")}});
  ASSERT_TRUE(dev.read("d"));
  EXPECT_EQ(dev.read("d")->keys(), expected.keys());
  EXPECT_EQ(*dev.read("d"), expected);
  EXPECT_EQ(mine.copyValue("theirs", "d"), OptionalValue(PrefValue("t")));
  EXPECT_EQ(warnings.str(), "");
}

TEST(FileStoreWrite, PicksUpAPreferencesFolderThatAnotherWriterCreated) {
  ScratchDevice dev;
  std::ostringstream warnings;
  FilePreferenceStore mine(posixFileSystem(), dev.path(), warnings);
  ASSERT_TRUE(mine.sharedDomainFor("early"));
  {
    FilePreferenceStore theirs(posixFileSystem(), dev.path(), warnings);
    theirs.setValue("T", PrefValue("t"), "early");
    theirs.setValue("T", PrefValue("t"), "late");
  }
  EXPECT_EQ(mine.copyValue("T", "late"), OptionalValue(PrefValue("t")));
  mine.setValue("M", PrefValue("m"), "early");
  mine.commitPendingWrites();
  EXPECT_EQ(dev.read("early")->keys(), (std::vector<std::string>{"T", "M"}));
}

TEST(FileStoreWrite, LeftoverTemporaryFilesAreRemovedWhenTheFolderIsOpened) {
  ScratchDevice dev;
  dev.put("d", dictOf({{"K", PrefValue("v")}}));
  for (const char* name : {".d.plist.tmp-a1B2c3", "..GlobalPreferences.plist.tmp-zzzzzz"}) {
    writeBytes(dev.preferences() + "/" + name, "partial");
  }
  const std::string longLeftover = "." + std::string(243, 'n') + ".tmp-Zz0000";
  writeBytes(dev.preferences() + "/" + longLeftover, "partial");
  for (const char* name : {"notes.tmp", ".hidden", "keep.plist.tmp-abc", ".other.tmp-abcdef"}) {
    writeBytes(dev.preferences() + "/" + name, "x");
  }
  std::ostringstream warnings;
  FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
  EXPECT_EQ(store.copyValue("K", "d"), OptionalValue(PrefValue("v")));
  EXPECT_EQ(entriesOf(dev.preferences()),
            (std::set<std::string>{"d.plist", "notes.tmp", ".hidden", "keep.plist.tmp-abc", ".other.tmp-abcdef"}));
}

TEST(FileStoreWrite, AFailedWriteIsNamedAndLeavesNoTemporaryFile) {
  // The file name of a 250-byte domain name is one byte too long for the file system.
  ScratchDevice dev;
  dev.makePreferences();
  const std::string domain(250, 'd');
  std::ostringstream warnings;
  {
    FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
    ASSERT_TRUE(store.sharedDomainFor(domain));
    store.setValue("K", PrefValue("v"), domain);
    store.commitPendingWrites();
    EXPECT_EQ(store.copyValue("K", domain), OptionalValue(PrefValue("v")));
    // The failure is the caller's to report, in one line: no warning.
    ASSERT_TRUE(store.failure());
    const StoreFailure& failure = *store.failure();
    EXPECT_EQ(failure.kind, StoreFailure::Kind::WriteFailed);
    EXPECT_EQ(failure.domain, domain);
    EXPECT_EQ(failure.code, ENAMETOOLONG);
    EXPECT_EQ(failure.message.rfind("preference domain " + domain + ": cannot ", 0), 0u) << failure.message;
    EXPECT_NE(failure.message.find(std::strerror(ENAMETOOLONG)), std::string::npos) << failure.message;
  }
  EXPECT_TRUE(entriesOf(dev.preferences()).empty());
  EXPECT_EQ(warnings.str(), "");
}

}  // namespace
}  // namespace kb
