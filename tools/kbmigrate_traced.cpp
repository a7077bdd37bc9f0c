// kbmigrate with a trace of its durable replacements, for the benchmarks
// (bench/whole_run.sh, bench/batch_run.sh), which replay a run's writes:
//
//   KBMIGRATE_WRITE_TRACE=PATH kbmigrate_traced ARGUMENTS...
//
// runs `kbmigrate ARGUMENTS...` and appends "replace FILE SIZE" to PATH for
// every durable replacement it makes (platform/fs/write_trace.h); the runs
// of a batch, which are processes of this program, append theirs too.
// Without the variable it is kbmigrate itself.
#include <cstdlib>
#include <optional>

#include "host/commands/command_line.h"
#include "platform/fs/write_trace.h"

int main(int argc, char** argv) {
  std::optional<kb::WriteTrace> traced;
  if (const char* trace = std::getenv("KBMIGRATE_WRITE_TRACE"); trace && *trace) {
    traced.emplace(kb::posixFileSystem(), trace);
  }
  return kb::host::runCommandLine(argc, argv, traced ? static_cast<kb::FileSystem&>(*traced) : kb::posixFileSystem());
}
