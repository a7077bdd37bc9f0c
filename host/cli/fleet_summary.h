// What `kbmigrate batch` did to each device, as one line of its --json-lines
// file holds it, and the summary of many devices that `batch` prints at its
// end and `kbmigrate summarize` prints of such files.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kb::host {

// One device's run: {"path", "exitStatus", "report", "warnings", "error"},
// "path" in the form of byte_string_json.h.
struct DeviceOutcome {
  std::string path;
  // The run's exit status; 128 + N when it ended by signal N.
  int exitStatus = 0;
  // The run's JSON report; null when it printed none (an unusable device,
  // a crash).
  nlohmann::ordered_json report;
  std::vector<std::string> warnings;
  // Why the run failed, as printed after "kbmigrate: error: "; absent when
  // it did not.
  std::optional<std::string> error;
};

// The outcome as one line of JSON, with its line break.
std::string jsonLineOf(const DeviceOutcome& outcome);

// The outcome that a line of JSON holds. Throws std::runtime_error saying
// what is wrong when it holds no outcome.
DeviceOutcome outcomeOfJsonLine(const std::string& line);

// The summary of the outcomes added, the same whatever their order.
class FleetSummary {
 public:
  // Takes in what the summary needs of `outcome`. Throws std::runtime_error
  // when its report is not a run's JSON report.
  void add(const DeviceOutcome& outcome);
  bool anyFailed() const { return !failed_.empty(); }
  // Writes the summary as text.
  void write(std::ostream& out) const;

 private:
  struct KeyCounts {
    size_t added = 0, removed = 0, changed = 0;
  };
  size_t devices_ = 0, migrated_ = 0, alreadyMigrated_ = 0, failedCount_ = 0, dryRuns_ = 0, withWarnings_ = 0;
  // Paths by reason, as the summary shows it after the count (", exit 2:
  // WHY", ": unknownBuild"): of the failures, and of the updates not
  // recorded.
  std::map<std::string, std::vector<std::string>> failed_, notRecorded_;
  // Domain to key to counts.
  std::map<std::string, std::map<std::string, KeyCounts>> keys_;
  // (old list, new list), in compact JSON, null for none, to its count.
  std::map<std::pair<std::string, std::string>, size_t> rewrites_;
};

// The summary of the outcomes in the JSON lines of `files` (`kbmigrate
// summarize`); a device given in more than one line counts once, by its
// last line, with a warning. Answers whether any device failed. Throws
// HostError naming the file and line that cannot be read.
bool summarizeFiles(const std::vector<std::string>& files, std::ostream& out, std::ostream& err);

}  // namespace kb::host
