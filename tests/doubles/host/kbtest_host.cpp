// kbmigrate for the tests that crash it or trace its writes: the command
// line of kbmigrate, run through wrappers of the system's file system that
// its environment asks for:
//   KBTEST_CRASH_AT=N      CrashPoints: killed with SIGKILL just before its
//                          N-th durable step (every flush and every rename),
//                          counted from 1 in every process of it.
//   KBTEST_WRITE_TRACE=PATH WriteTrace: "replace FILE SIZE" appended to PATH
//                          for every durable replacement.
// The runs of a batch are processes of this program, and so take the same.
#include <cstdlib>
#include <optional>
#include <string>

#include "host/commands/command_line.h"
#include "platform/fs/write_trace.h"
#include "tests/doubles/crash_points.h"

int main(int argc, char** argv) {
  kb::FileSystem* files = &kb::posixFileSystem();
  std::optional<kb::WriteTrace> traced;
  if (const char* trace = std::getenv("KBTEST_WRITE_TRACE"); trace && *trace) files = &traced.emplace(*files, trace);
  std::optional<kb::testing::CrashPoints> crashing;
  if (const char* at = std::getenv("KBTEST_CRASH_AT"); at && *at) {
    files = &crashing.emplace(*files, std::stoull(at));
  }
  return kb::host::runCommandLine(argc, argv, *files);
}
