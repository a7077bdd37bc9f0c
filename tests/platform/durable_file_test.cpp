/*
 * Tests replaceFileDurably and the names of its temporary files on a real scratch folder. The call
 * answers an optional error, so EXPECT_FALSE on it means that the replacement succeeded. The tests
 * that set environment switches do the replacement in a forked child, because neither the variable
 * nor a kill may reach the test process; the parent then judges by the exit status and the files
 * left behind.
 */
#include "platform/durable_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>

#include <cstdlib>

#include "tests/platform/file_store_fixture.h"

namespace kb {
namespace {

using testing::entriesOf;
using testing::lstatOf;
using testing::readBytes;
using testing::ScratchDevice;
using testing::waitFor;
using testing::writeBytes;

TEST(DurableFile, ReplacesTheContentAndLeavesOnlyTheTarget) {
  ScratchDevice dir;
  std::string target = dir.path() + "/a.plist";
  writeBytes(target, "old");
  ::chmod(target.c_str(), 0640);

  EXPECT_FALSE(replaceFileDurably(target, "new content"));
  EXPECT_EQ(readBytes(target), "new content");
  // An existing target keeps its mode, here 0640, while the new file below gets 0600. The mask
  // 07777 also catches stray setuid, setgid or sticky bits.
  EXPECT_EQ(lstatOf(target).st_mode & 07777, 0640u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"a.plist"});

  std::string fresh = dir.path() + "/b.plist";
  EXPECT_FALSE(replaceFileDurably(fresh, ""));
  EXPECT_EQ(readBytes(fresh), "");
  EXPECT_EQ(lstatOf(fresh).st_mode & 0777, 0600u);
}

// The first two rows fail before a temporary file can exist. The third gets as far as the rename,
// which cannot put a file over a folder, so the listings at the end prove that the temporary file
// was cleaned up.
TEST(DurableFile, ErrorsAreTypedAndLeaveNoTemporaryFile) {
  ScratchDevice dir;
  writeBytes(dir.path() + "/plain", "x");
  std::filesystem::create_directories(dir.path() + "/occupied/inner");
  struct Case {
    std::string path;
    DurableFileError::Step step;
    int code;
  };
  const Case cases[] = {
      {dir.path() + "/missing/a.plist", DurableFileError::Step::OpenFolder, ENOENT},
      {dir.path() + "/plain/a.plist", DurableFileError::Step::OpenFolder, ENOTDIR},
      {dir.path() + "/occupied", DurableFileError::Step::Rename, EISDIR},
  };
  for (const Case& c : cases) {
    std::optional<DurableFileError> error = replaceFileDurably(c.path, "bytes");
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->step, c.step) << c.path;
    EXPECT_EQ(error->code, c.code) << c.path;
    // The part before the last slash is the parent folder, which the message has to contain
    // whichever step failed.
    EXPECT_NE(error->message().find(c.path.substr(0, c.path.rfind('/'))), std::string::npos) << error->message();
  }
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"occupied", "plain"}));
  EXPECT_EQ(entriesOf(dir.path() + "/occupied"), std::set<std::string>{"inner"});
}

// A temporary name needs the leading dot and must end in ".tmp-" plus exactly six letters or
// digits. Five characters, a "!" or a further ".plist" after them disqualify it.
TEST(DurableFile, TemporaryNamesAreRecognisedAndNeverDomainFiles) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".a.plist.tmp-Ab3xYz", true},
      {"..GlobalPreferences.plist.tmp-000000", true},
      {"a.plist", false},
      {".a.plist", false},
      {"a.plist.tmp-abcdef", false},
      {".a.plist.tmp-abcde", false},
      {".a.plist.tmp-abcd!f", false},
      {".a.plist.tmp-abcdef.plist", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDurableTemporaryName(c.name), c.temporary) << c.name;
}

TEST(DurableFile, LongTargetNamesGetTemporaryNamesWithinTheLimit) {
  ScratchDevice dir;
  // 255 bytes is the usual limit for one file name on Linux. A dot in front and ".tmp-" with six
  // characters behind would make 267, so the temporary name cannot contain the whole target name.
  std::string name(255, 'n');
  std::string target = dir.path() + "/" + name;
  EXPECT_FALSE(replaceFileDurably(target, "long"));
  EXPECT_EQ(readBytes(target), "long");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{name});
}

// Runs `body` in a child process with `variable` set to `value` and answers
// the child's exit status.
template <typename Body>
int inChild(const char* variable, const std::string& value, Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv(variable, value.c_str(), 1);
    // The body works on the child's copy of memory, so what it does can reach the parent only
    // through files and the exit status.
    body();
    ::_exit(0);
  }
  return waitFor(child);
}

TEST(DurableFile, WriteTraceRecordsEveryCompletedReplacement) {
  ScratchDevice dir;
  std::string trace = dir.path() + "/trace.log";
  std::string target = dir.path() + "/t.plist";
  int status = inChild("KBMIGRATE_WRITE_TRACE", trace, [&] {
    replaceFileDurably(target, "12345");
    replaceFileDurably(target, "123");
    // This replacement fails at its missing folder and must add no line to the trace; the numbers
    // 5 and 3 in the trace are the content lengths of the two that succeeded.
    replaceFileDurably(dir.path() + "/missing/x", "lost");
  });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(readBytes(trace), "replace " + target + " 5\nreplace " + target + " 3\n");
}

TEST(DurableFile, CrashSwitchKillsAtTheChosenStepAndNeverTearsTheTarget) {
  // One replacement has three durable steps: flush the file, rename, flush
  // the folder. The kill comes just before the chosen step.
  struct Case {
    int step;
    bool killed;
    const char* expected;
  };
  // A kill before step 3 comes after the rename, so the new content is already visible. Step 4 is
  // not reached by a single replacement, so that child exits normally.
  const Case cases[] = {{1, true, "old"}, {2, true, "old"}, {3, true, "new!"}, {4, false, "new!"}};
  for (const Case& c : cases) {
    ScratchDevice dir;
    std::string target = dir.path() + "/c.plist";
    writeBytes(target, "old");
    int status = inChild("KBMIGRATE_CRASH_AT", std::to_string(c.step), [&] { replaceFileDurably(target, "new!"); });
    EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, c.killed) << c.step;
    EXPECT_EQ(readBytes(target), c.expected) << c.step;
  }
}

}  // namespace
}  // namespace kb
