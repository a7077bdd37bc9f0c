// kbmigrate for the tests that crash it or trace its writes: the command
// line of kbmigrate, run through wrappers of the system's file system that
// its environment asks for:
//   KBTEST_CRASH_AT=N      CrashPoints: killed with SIGKILL just before its
//                          N-th step (every flush and rename; with
//                          KBTEST_CRASH_STEPS=all also every write and
//                          removal), counted from 1 in every process of it.
//   KBTEST_POWER_CUT_AT=N  PowerCut: the power lost just before its N-th
//                          flush, counted from 1 in every process of it:
//                          what was not flushed is undone and the process
//                          killed with SIGKILL; a command that ends before
//                          has what it left unflushed undone as it ends.
//   KBTEST_WRITE_TRACE=PATH WriteTrace: "replace FILE SIZE" appended to PATH
//                          for every durable replacement.
// The runs of a batch are processes of this program, and so take the same.
#include <cstdlib>
#include <optional>
#include <string>

#include "host/commands/command_line.h"
#include "platform/fs/write_trace.h"
#include "tests/doubles/crash_points.h"
#include "tests/doubles/power_cut.h"

int main(int argc, char** argv) {
  kb::FileSystem* files = &kb::posixFileSystem();
  std::optional<kb::WriteTrace> traced;
  if (const char* trace = std::getenv("KBTEST_WRITE_TRACE"); trace && *trace) files = &traced.emplace(*files, trace);
  std::optional<kb::testing::CrashPoints> crashing;
  if (const char* at = std::getenv("KBTEST_CRASH_AT"); at && *at) {
    const char* steps = std::getenv("KBTEST_CRASH_STEPS");
    files = &crashing.emplace(*files, std::stoull(at),
                              steps && std::string(steps) == "all" ? kb::testing::CrashPoints::Steps::All
                                                                   : kb::testing::CrashPoints::Steps::Durable);
  }
  std::optional<kb::testing::PowerCut> cut;
  if (const char* at = std::getenv("KBTEST_POWER_CUT_AT"); at && *at) files = &cut.emplace(*files, std::stoull(at));
  const int status = kb::host::runCommandLine(argc, argv, *files);
  if (cut) cut->cutNow();
  return status;
}
