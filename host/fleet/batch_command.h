// `kbmigrate batch`: migrates every device directory under a set of folders,
// each in a `kbmigrate run DEVICE --json` process of its own, and sums up
// what the runs did; `kbmigrate summarize` sums up the lines that batches
// wrote.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/fs/file_system.h"

namespace kb::host {

struct BatchOptions {
  std::vector<std::string> roots;
  // How many runs at a time, as given; the number of processors the command
  // may use when absent.
  std::optional<std::string> jobs;
  bool dryRun = false;
  // Where each device's outcome goes, one line of JSON each.
  std::optional<std::string> jsonLines;
  // "I/N": the I-th of N shards of the devices found.
  std::optional<std::string> shard;
  // Where the page of the fleet goes (--html OUT).
  std::optional<std::string> html;
  // How long each run waits for a lock on its device (run --lock-wait), as
  // given; the run's own limit when absent.
  std::optional<std::string> lockWait;
  std::string plugin;
};

// Runs the batch, prints the summary to `out`, writes the page of the fleet
// when asked and answers the exit status: 0 when every device was migrated
// or found migrated already, 1 when a run failed, a folder could not be
// searched or a line or the page could not be written. The warnings of each
// run go on to stderr as it ends, each after the path of its device ("PATH:
// WARNING"). Throws UsageError or HostError, before any device is touched,
// when an option, the plug-in or a root cannot be used. When the command is
// interrupted (SIGINT, SIGTERM, SIGHUP), the signal goes on to the runs, no
// other run starts, the summary of the runs that ended is printed, and the
// command then ends by the same signal. Files are reached through `files`;
// the runs are processes of the running program.
int runBatch(FileSystem& files, const BatchOptions& options, std::ostream& out);

// Prints the summary of the --json-lines files `inputs`, writes the page of
// the fleet to `html` when given, and answers the exit status: 0, or 1 when
// a device in them failed or the page could not be written. Throws
// HostError, before anything is written, when a file cannot be read or
// holds a line that is no device's, or `html` cannot be used.
int runSummarize(FileSystem& files, const std::vector<std::string>& inputs, const std::optional<std::string>& html,
                 std::ostream& out);

}  // namespace kb::host
