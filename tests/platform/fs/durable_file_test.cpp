/*
 * Checks the durable replacement of a file: new content goes to a temporary file beside the
 * target, is flushed, renamed over the target, and the folder is flushed last. Failures are
 * provoked at different points, by bad paths, a file-size limit, a writer that throws and a kill
 * before a chosen step. The target must then hold the whole old or the whole new content, and a
 * failure the process survives must leave no temporary file. Tests that need a limit, an
 * environment variable or a kill run in a forked child and read its wait status.
 */
#include "platform/fs/durable_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/fs/write_trace.h"
#include "tests/doubles/crash_points.h"
#include "tests/doubles/file_call_faults.h"
#include "tests/platform/store/file_store_fixture.h"

namespace kb {
namespace {

using testing::entriesOf;
using testing::flushedPaths;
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

  EXPECT_FALSE(replaceFileDurably(posixFileSystem(), target, "new content"));
  EXPECT_EQ(readBytes(target), "new content");
  // The new content arrives in a new file, so the old file's mode has to be carried over to it. A
  // target that did not exist gets 0600, as checked below.
  EXPECT_EQ(lstatOf(target).st_mode & 07777, 0640u);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"a.plist"});

  std::string fresh = dir.path() + "/b.plist";
  // Empty content is valid and creates an empty file.
  EXPECT_FALSE(replaceFileDurably(posixFileSystem(), fresh, ""));
  EXPECT_EQ(readBytes(fresh), "");
  EXPECT_EQ(lstatOf(fresh).st_mode & 0777, 0600u);
}

TEST(DurableFile, ErrorsAreTypedAndLeaveNoTemporaryFile) {
  ScratchDevice dir;
  writeBytes(dir.path() + "/plain", "x");
  std::filesystem::create_directories(dir.path() + "/occupied/inner");
  struct Case {
    std::string path;
    DurableFileError::Step step;
    int code;
  };
  // The first two fail before a temporary file can be made. The third gets as far as the rename,
  // which cannot put a file over a folder, so it is the case that shows the temporary file being
  // cleaned up.
  const Case cases[] = {
      {dir.path() + "/missing/a.plist", DurableFileError::Step::OpenFolder, ENOENT},
      {dir.path() + "/plain/a.plist", DurableFileError::Step::OpenFolder, ENOTDIR},
      {dir.path() + "/occupied", DurableFileError::Step::Rename, EISDIR},
  };
  for (const Case& c : cases) {
    std::optional<DurableFileError> error = replaceFileDurably(posixFileSystem(), c.path, "bytes");
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->step, c.step) << c.path;
    EXPECT_EQ(error->code, c.code) << c.path;
    // The message must name the folder: for ".../missing/a.plist" the part up to the last slash,
    // ".../missing".
    EXPECT_NE(error->message().find(c.path.substr(0, c.path.rfind('/'))), std::string::npos) << error->message();
  }
  EXPECT_EQ(entriesOf(dir.path()), (std::set<std::string>{"occupied", "plain"}));
  EXPECT_EQ(entriesOf(dir.path() + "/occupied"), std::set<std::string>{"inner"});
}

TEST(DurableFile, TemporaryNamesAreRecognisedAndNeverDomainFiles) {
  struct Case {
    const char* name;
    bool temporary;
  };
  // A temporary name has a leading dot and ends in ".tmp-" with exactly six letters or digits. The
  // rejected names each break one part of this: no dot, five characters, a "!" among them, or more
  // text after them.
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
  // 255 bytes is the longest file name Linux allows. A leading dot and ".tmp-" with six characters
  // would make it 267, so the temporary name cannot contain the whole target name.
  std::string name(255, 'n');
  std::string target = dir.path() + "/" + name;
  EXPECT_FALSE(replaceFileDurably(posixFileSystem(), target, "long"));
  EXPECT_EQ(readBytes(target), "long");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{name});
}

// Opens the folder of `target` for the streaming form.
struct FolderOf {
  explicit FolderOf(const std::string& target)
      : path(target.substr(0, target.rfind('/'))), fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~FolderOf() { ::close(fd); }
  // Must stay declared before `fd`: members are initialised in this order, and opening `fd` uses
  // `path`.
  std::string path;
  int fd;
};

// Content of a few megabytes, larger than the write buffer, given in pieces
// of every kind a sink takes.
std::string streamPieces(ByteSink& out) {
  std::string expected;
  // 3 MiB in one piece. With the 300000 rounds of 4 bytes below, the total is 3145728 + 1200000 =
  // 4345728 bytes, which the test with the file-size limit relies on.
  const std::string block(3 << 20, 'b');
  out.append(block);
  expected += block;
  for (int i = 0; i < 300000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    out.put(c);
    expected += c;
    // room() gives space to write into directly, and advance() then counts the bytes as written.
    // The two must name the same length here, or the output would differ from `expected`.
    char* at = out.room(3);
    std::memcpy(at, "xyz", 3);
    out.advance(3);
    expected += "xyz";
  }
  return expected;
}

TEST(DurableFile, StreamedContentLargerThanTheBufferArrivesWhole) {
  ScratchDevice dir;
  std::string target = dir.path() + "/s.plist";
  writeBytes(target, "old");
  FolderOf folder(target);
  std::string expected;
  EXPECT_FALSE(replaceFileDurably(posixFileSystem(), folder.fd, folder.path, "s.plist",
                                  [&](ByteSink& out) { expected = streamPieces(out); }));
  EXPECT_EQ(readBytes(target), expected);
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"s.plist"});
}

TEST(DurableFile, AFailureWhileStreamingLeavesTheTargetAndNoTemporaryFile) {
  ScratchDevice dir;
  std::string target = dir.path() + "/f.plist";
  writeBytes(target, "old");

  // A write beyond the file-size limit fails part way through the content.
  pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // 4 MiB is 4194304 bytes, less than the 4345728 that streamPieces gives, so the large block
    // fits and a later write fails. As SIGXFSZ is ignored, that write answers EFBIG instead of
    // ending the process. The limit stays in the child.
    const rlimit limit{4 << 20, 4 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    FolderOf folder(target);
    std::optional<DurableFileError> error =
        replaceFileDurably(posixFileSystem(), folder.fd, folder.path, "f.plist", [](ByteSink& out) { streamPieces(out); });
    ::_exit(error && error->step == DurableFileError::Step::Write && error->code == EFBIG ? 0 : 1);
  }
  int status = waitFor(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(readBytes(target), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"f.plist"});

  // An exception from the writer passes through with the same guarantee.
  FolderOf folder(target);
  EXPECT_THROW(replaceFileDurably(posixFileSystem(), folder.fd, folder.path, "f.plist",
                                  [](ByteSink& out) {
                                    streamPieces(out);
                                    // Thrown after the content has been handed over, so there is a
                                    // partly written temporary file to clean up.
                                    throw std::runtime_error("encoding failed");
                                  }),
               std::runtime_error);
  EXPECT_EQ(readBytes(target), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::set<std::string>{"f.plist"});
}

// Runs `body` in a child process with `variable` set to `value` and answers
// the child's exit status.
template <typename Body>
int inChild(const char* variable, const std::string& value, Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setenv(variable, value.c_str(), 1);
    // The body may end the child itself with a status of its own. If it returns, the status is 0.
    body();
    ::_exit(0);
  }
  // This is the status as wait reports it, so callers test WIFEXITED before they read the exit
  // code.
  return waitFor(child);
}

TEST(DurableFile, WriteTraceRecordsEveryCompletedReplacement) {
  ScratchDevice dir;
  std::string trace = dir.path() + "/trace.log";
  std::string target = dir.path() + "/t.plist";
  WriteTrace traced(posixFileSystem(), trace);
  replaceFileDurably(traced, target, "12345");
  replaceFileDurably(traced, target, "123");
  // The folder is missing, so this replacement fails and must leave no line in the trace.
  replaceFileDurably(traced, dir.path() + "/missing/x", "lost");
  EXPECT_EQ(readBytes(trace), "replace " + target + " 5\nreplace " + target + " 3\n");
}

// The new content reaches the disk before it is renamed over the target, and
// the rename after it, by a flush of the folder: after a power cut the old
// content cannot come back.
TEST(DurableFile, FlushesTheContentAndThenTheFolder) {
  ScratchDevice dir;
  const std::string log = dir.path() + "/fsync.log";
  const std::string target = dir.path() + "/d.plist";
  writeBytes(target, "old");
  const int status =
      inChild("KBTEST_FSYNC_LOG", log, [&] { ::_exit(replaceFileDurably(posixFileSystem(), target, "new") ? 1 : 0); });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The temporary directory may be reached through a link, so the folder is resolved before it is
  // compared with the logged paths.
  const std::string folder = std::filesystem::canonical(dir.path()).string();
  const std::vector<std::string> flushed = flushedPaths(log);
  ASSERT_EQ(flushed.size(), 2u) << readBytes(log);
  // rfind with position 0 tests for a prefix. The characters after ".tmp-" differ from run to run
  // and are not compared.
  EXPECT_EQ(flushed[0].rfind(folder + "/.d.plist.tmp-", 0), 0u) << flushed[0];
  EXPECT_EQ(flushed[1], folder);
  EXPECT_EQ(readBytes(target), "new");
}

TEST(DurableFile, CrashPointsKillAtTheChosenStepAndNeverTearTheTarget) {
  // One replacement has three durable steps: flush the file, rename, flush
  // the folder. The kill comes just before the chosen step.
  struct Case {
    int step;
    bool killed;
    const char* expected;
  };
  // Steps 1 and 2 are killed before the rename, so the old content stays. At step 3 the rename is
  // done and only the folder's flush is missing, so the new content is seen. There is no step 4,
  // so that child ends normally.
  const Case cases[] = {{1, true, "old"}, {2, true, "old"}, {3, true, "new!"}, {4, false, "new!"}};
  for (const Case& c : cases) {
    ScratchDevice dir;
    std::string target = dir.path() + "/c.plist";
    writeBytes(target, "old");
    const pid_t child = ::fork();
    if (child == 0) {
      testing::CrashPoints crashing(posixFileSystem(), c.step);
      replaceFileDurably(crashing, target, "new!");
      ::_exit(0);
    }
    int status = waitFor(child);
    EXPECT_EQ(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL, c.killed) << c.step;
    // Only the target is compared, not the folder's entries, since a killed process cannot remove
    // its temporary file. The kernel's cached writes outlive the process, so this shows the order
    // of the steps, not what a power cut would leave.
    EXPECT_EQ(readBytes(target), c.expected) << c.step;
  }
}

}  // namespace
}  // namespace kb
