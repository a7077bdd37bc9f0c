// The run frame seen from outside: the internal change report on stderr, and
// the learning-file removal with links, failures and its "[system]" line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;

// This is relative to the device folder, so it builds absolute paths in inContainer and is also
// the prefix that the paths in the report's "removedFiles" carry.
constexpr const char* kContainer = "Library/Mobile Documents/com~orvane~Lexicor";
// The tests append the whole "{Path = ...; Operation = ...; Code = ...; Reason = ...;}" part and
// compare complete lines, so a change of wording or of field order in the log fails them.
constexpr const char* kFailurePrefix = "[system] Failed removing legacy ubiquitous files from container, error: ";

// The stderr lines that belong to the change report.
Strings reportLines(const HostResult& result) {
  Strings out;
  for (const std::string& line : result.errLines()) {
    // Either phrase is enough: the first marks a changed value, the second the closing line. Other
    // stderr output is dropped, so a test can expect an exact number of lines.
    if (line.find(" has been changed to ") != std::string::npos ||
        line.find("] Keyboard migration complete.") != std::string::npos) {
      out.push_back(line);
    }
  }
  return out;
}

// The search from position 0 backwards can match only at the start of the line, so a line that
// quotes the tag further on is not counted.
Strings systemLines(const HostResult& result) {
  Strings out;
  for (const std::string& line : result.errLines()) {
    if (line.rfind("[system] ", 0) == 0) out.push_back(line);
  }
  return out;
}

class FrameEndToEnd : public SmallDeviceTest {
 protected:
  // The base class must run first, because scratch_ and device_ are used from here on. The outside
  // folder is a sibling of the device, so anything that changes in it was reached through a link.
  void SetUp() override {
    SmallDeviceTest::SetUp();
    outside_ = scratch_.path() + "/outside";
    fs::create_directories(outside_);
  }
  std::string inContainer(const std::string& relative) const { return device_ + "/" + kContainer + "/" + relative; }

  std::string outside_;
};

TEST_F(FrameEndToEnd, ChangeReportOnlyOnInternalSystems) {
  // The text stops at the opening parenthesis of the new list: this test pins the old value and
  // the order of its entries, and leaves the new list open.
  const std::string keyboards =
      "[com.orvane.keyboard:KeyboardMigrator] OrvaneKeyboards was (ja_JP-Kana@sw=Kana, en_US@sw=QWERTY) and has been "
      "changed to (";
  struct Case {
    const char* name;
    Strings flags;
    OptionalValue storedVersion;  // "LastSystemVersion" as stored
    const char* completion;       // absent: no report at all
  };
  // The third case shows that versions appear as they are given, "12.4" and "13A5", and not cut to
  // 12 and 13. The other cases pass no "--build" and still expect 13, so there the number does not
  // come from these flags.
  const Case cases[] = {
      {"not internal", {}, PrefValue::integer(12), nullptr},
      {"internal", {"--internal"}, PrefValue::integer(12), "Keyboard migration complete. (12 to 13)"},
      {"raw versions", {"--internal", "--build", "13A5"}, PrefValue("12.4"),
       "Keyboard migration complete. (12.4 to 13A5)"},
      {"no previous version", {"--internal"}, std::nullopt, "Keyboard migration complete. (n/a to 13)"},
  };
  for (const Case& c : cases) {
    // A run changes the device, so each case starts from a freshly made one; otherwise the second
    // case would find the keyboards already migrated.
    fs::remove_all(device_);
    makeSmallDevice(device_);
    // The whole domain file is replaced. Without a stored version it becomes an empty dictionary,
    // which is the "n/a" case.
    PrefDict migration;
    if (c.storedVersion) migration.set("LastSystemVersion", *c.storedVersion);
    writePlist(domainPath(device_, "com.orvane.migration"), PrefValue(migration));
    Strings args = {"run", device_, "--json"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());

    const HostResult result = runHost(args);

    ASSERT_EQ(result.exitCode, 0) << c.name << result.err;
    const Strings lines = reportLines(result);
    if (!c.completion) {
      EXPECT_EQ(lines, Strings{}) << c.name;
      continue;
    }
    // This must be an ASSERT, since the next checks index both lines. The order counts too: the
    // change comes first and the completion last.
    ASSERT_EQ(lines.size(), 2u) << c.name << result.err;
    EXPECT_EQ(lines[0].rfind(keyboards, 0), 0u) << c.name << lines[0];
    EXPECT_EQ(lines[1], std::string("[com.orvane.keyboard:KeyboardMigrator] ") + c.completion) << c.name;
  }
}

TEST_F(FrameEndToEnd, LinksInTheContainerAreRemovedAsLinksAndTheirTargetsSurvive) {
  writeFile(outside_ + "/PhraseLearning_zh_Hans", "outside file\n");
  writeFile(outside_ + "/folder/BigramLearning_ja_JP", "outside folder\n");
  fs::create_symlink(outside_ + "/PhraseLearning_zh_Hans", inContainer("PhraseLearning_zh_Hans"));
  fs::create_directories(inContainer("sub"));
  fs::create_symlink(outside_ + "/folder", inContainer("sub/PhraseLearning_zh_Hant_zhuyin"));
  // The link is resolved from the container, where it lies: four steps up pass "Mobile Documents",
  // "Library" and the device and end in the scratch folder, next to which "outside/folder" is
  // found.
  fs::create_symlink("../../../../outside/folder", inContainer("relative"));
  const auto outsideBefore = treeSnapshot(outside_);

  const HostResult result = runHost({"run", device_, "--json"});

  ASSERT_EQ(result.exitCode, 0) << result.err;
  // The order in which a folder's entries are listed is not fixed, so the paths are sorted before
  // they are compared.
  Strings removed = Json::parse(result.out)["removedFiles"].get<Strings>();
  std::sort(removed.begin(), removed.end());
  const std::string c = std::string(kContainer) + "/";
  // A link is judged by its own name. "relative" does not match and is not entered either, so the
  // BigramLearning_ja_JP behind it is missing from this list.
  EXPECT_EQ(removed, (Strings{c + "PhraseLearning_ja_JP", c + "PhraseLearning_zh_Hans",
                              c + "sub/PhraseLearning_zh_Hant_zhuyin"}));
  // symlink_status looks at the link itself, where a plain exists would follow it to the target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(inContainer("PhraseLearning_zh_Hans"))));
  EXPECT_TRUE(fs::is_symlink(inContainer("relative")));
  EXPECT_EQ(treeSnapshot(outside_), outsideBefore);
  EXPECT_EQ(systemLines(result), Strings{});
}

TEST_F(FrameEndToEnd, AContainerThatIsALinkIsAFailureAndNothingIsRemoved) {
  // The real container has to go first, because a link cannot be created under a name that is
  // taken.
  fs::remove_all(device_ + "/" + kContainer);
  writeFile(outside_ + "/container/PhraseLearning_ja_JP", "outside\n");
  fs::create_symlink(outside_ + "/container", device_ + "/" + kContainer);

  const HostResult result = runHost({"run", device_, "--json"});

  // The failure is only logged: the run still exits with 0 and reports an empty list of removed
  // files.
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Json::parse(result.out)["removedFiles"], Json::array());
  EXPECT_TRUE(fs::exists(outside_ + "/container/PhraseLearning_ja_JP"));
  // Code 20 with this reason is ENOTDIR: the link is not followed, so listing it fails as it would
  // for something that is no folder.
  EXPECT_EQ(systemLines(result), Strings{kFailurePrefix + std::string("{Path = ") + device_ + "/" + kContainer +
                                         "; Operation = enumerate; Code = 20; Reason = Not a directory;}"});
}

// The host with every creation and removal in `folder` refused, as in a
// folder marked immutable.
HostResult runWithImmutableFolder(const Strings& args, const std::string& folder) {
  return runHost(args, withFileCallFaults({{"KBTEST_IMMUTABLE_FOLDER", folder}}));
}

TEST_F(FrameEndToEnd, AFailedRemovalIsReportedOnTheSystemLog) {
  // The file lies in a folder of its own, so that the refusal hits this one removal and leaves the
  // rest of the container removable.
  writeFile(inContainer("locked/PhraseLearning_zh_Hans"), "locked\n");

  const HostResult result = runWithImmutableFolder({"run", device_, "--json"}, inContainer("locked"));

  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(fs::exists(inContainer("locked/PhraseLearning_zh_Hans")));
  // The path named is that of the file and not of the refused folder, and the comparison with a
  // single string also rules out a second failure line.
  EXPECT_EQ(systemLines(result),
            Strings{kFailurePrefix + std::string("{Path = ") + inContainer("locked/PhraseLearning_zh_Hans") +
                    "; Operation = remove; Code = 1; Reason = Operation not permitted;}"});
}

// A preferences folder that refuses every write: the run says that it did not
// complete, and every file stays as it was, so that nothing in flight is lost.
TEST_F(FrameEndToEnd, ARunThatCannotWriteFailsAndChangesNothing) {
  const std::string preferences = device_ + "/Library/Preferences";
  const auto before = treeSnapshot(preferences);

  const HostResult result = runWithImmutableFolder({"run", device_}, preferences);

  EXPECT_EQ(result.exitCode, 1) << result.err;
  // One line names the write that failed; no warning repeats it.
  const Strings own = result.ownLines();
  ASSERT_EQ(own.size(), 1u) << result.err;
  // The domain's name is left open between the two checks, so the test does not depend on which
  // domain is written first.
  EXPECT_EQ(own[0].rfind("kbmigrate: error: preference domain ", 0), 0u) << own[0];
  EXPECT_NE(own[0].find(preferences + "/"), std::string::npos) << own[0];
  EXPECT_TRUE(own[0].ends_with("; nothing was written after it, so a later run can complete the migration")) << own[0];
  // The snapshot covers the whole folder, so a leftover temporary file would fail here just as a
  // changed domain would.
  EXPECT_EQ(treeSnapshot(preferences), before);
}

}  // namespace
}  // namespace kb::testing
