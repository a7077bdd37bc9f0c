// What `kbmigrate batch` did to each device, as one line of its --json-lines
// file holds it, and the summary of many devices that `batch` prints at its
// end and `kbmigrate summarize` prints of such files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/fs/file_system.h"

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

// The outcome that a line of JSON holds, for FleetSummary: its report keeps
// "record", "dryRun" and "domains", and of the changes in "domains" the
// keys, their values null but the keyboard list's. Throws
// std::runtime_error saying what is wrong when it holds no outcome.
DeviceOutcome outcomeOfJsonLine(const std::string& line);

// Where an outcome was read: the file's place among the files given (from
// 0) and the line's number in it (from 1).
struct LineOrigin {
  uint32_t file = 0;
  uint64_t line = 0;
};

// How much of each list the figures of a fleet take: the largest groups,
// domains, keys and rewrites, and the first paths of each group.
struct FigureLimits {
  size_t groups = 20;
  size_t pathsPerGroup = 20;
  size_t domains = 30;
  size_t keysPerDomain = 50;
  size_t rewrites = 10;
};

// The figures of a fleet, within FigureLimits: what its page shows.
struct FleetFigures {
  size_t devices = 0, migrated = 0, alreadyMigrated = 0, failed = 0, notRecorded = 0, dryRuns = 0,
         withWarnings = 0;
  // Devices that failed for one reason, or whose update was not recorded
  // for one reason.
  struct Group {
    // The run's exit status, of a failure.
    std::optional<int> exitStatus;
    // The error line, with the device's path written as DEVICE; or the
    // reason the update was not recorded ("unknownBuild").
    std::string reason;
    size_t devices = 0;
    // The first paths of the group, in path order.
    std::vector<std::string> firstPaths;
  };
  // The largest groups first; of equal ones, in the order of the text.
  std::vector<Group> failures, notRecordedReasons;
  // How many groups there are, shown or not.
  size_t failureGroups = 0, notRecordedGroups = 0;
  struct Key {
    std::string name;
    size_t added = 0, removed = 0, changed = 0;
  };
  struct Domain {
    std::string name;
    // The keys changed on the most devices, in name order.
    std::vector<Key> keys;
    size_t keyCount = 0;
  };
  // The domains with the most changes, in name order.
  std::vector<Domain> domains;
  size_t domainCount = 0;
  struct Rewrite {
    size_t devices = 0;
    // The lists as the text shows them; "(none)" where there was none.
    std::string from, to;
  };
  // The most frequent keyboard-list rewrites first.
  std::vector<Rewrite> rewrites;
  size_t rewriteCount = 0;
};

// The summary of the outcomes added, the same whatever their order. It
// keeps a small record of each device (its path and the numbers of its
// groups and changes) and the counts; what many devices share (reasons,
// keys, sets of changes, keyboard lists) it keeps once.
class FleetSummary {
 public:
  // Takes in what the summary needs of `outcome`, read at `origin`. An
  // outcome of a device added before replaces that one, and the answer is
  // where that one was read. Throws std::runtime_error, with the summary
  // unchanged, when its report is not a run's JSON report.
  std::optional<LineOrigin> add(const DeviceOutcome& outcome, LineOrigin origin = {});
  bool anyFailed() const { return failedCount_ > 0; }
  size_t devices() const { return devices_.size(); }
  // Writes the summary as text.
  void write(std::ostream& out) const;
  FleetFigures figures(const FigureLimits& limits) const;

 private:
  // A reason shared by the devices of one group.
  struct Reason {
    std::optional<int> exitStatus;
    std::string text;
    size_t devices = 0;
  };
  struct KeyCounts {
    size_t added = 0, removed = 0, changed = 0;
  };
  // The changes of a device: each key as its number times 3 plus 0 for
  // added, 1 for removed, 2 for changed; and its keyboard-list rewrites.
  struct ChangeSet {
    std::vector<uint32_t> keys;
    std::vector<uint32_t> rewrites;
    bool operator<(const ChangeSet& other) const {
      return std::tie(keys, rewrites) < std::tie(other.keys, other.rewrites);
    }
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  enum Flag : uint8_t { kMigrated = 1, kAlreadyMigrated = 2, kFailed = 4, kDryRun = 8, kWarnings = 16 };
  struct DeviceRecord {
    LineOrigin origin;
    uint32_t failure = kNone, notRecorded = kNone, changes = kNone;
    uint8_t flags = 0;
  };

  // The record of `outcome`, whose names are taken into the tables.
  DeviceRecord recordOf(const DeviceOutcome& outcome);
  // Adds the record's counts to the figures (`sign` 1) or takes them away
  // (-1).
  void count(const DeviceRecord& record, int sign);
  // A rewrite seen on some devices: their count and the lists.
  using Rewrite = std::pair<size_t, const std::pair<std::string, std::string>*>;
  // The rewrites seen, the most frequent first; of as frequent ones, in the
  // order of their lists.
  std::vector<Rewrite> rewritesByCount() const;
  // The paths of each group of `group` (the failure or the reason not
  // recorded), sorted, by group number; at most `limit` of each.
  std::vector<std::vector<const std::string*>> pathsByGroup(uint32_t DeviceRecord::*group, size_t groups,
                                                            size_t limit) const;

  std::unordered_map<std::string, DeviceRecord> devices_;
  size_t migrated_ = 0, alreadyMigrated_ = 0, failedCount_ = 0, dryRuns_ = 0, withWarnings_ = 0;
  // Reasons by the text that the summary shows after the count (", exit 2:
  // WHY", ": unknownBuild"), with their numbers: of the failures, and of the
  // updates not recorded.
  std::map<std::string, uint32_t> failureNumbers_, notRecordedNumbers_;
  std::vector<Reason> failures_, notRecorded_;
  // Keys by (domain, key), with their numbers, and their counts by number.
  std::map<std::pair<std::string, std::string>, uint32_t> keyNumbers_;
  std::vector<KeyCounts> keyCounts_;
  // Rewrites by (old list, new list), in compact JSON, null for none, with
  // their numbers, and their counts by number.
  std::map<std::pair<std::string, std::string>, uint32_t> rewriteNumbers_;
  std::vector<size_t> rewriteCounts_;
  std::map<ChangeSet, uint32_t> changeSetNumbers_;
  std::vector<const ChangeSet*> changeSets_;
};

// The summary of the outcomes in the JSON lines of `files` (`kbmigrate
// summarize`), each file read once, from its start to its end, so that a
// pipe or a FIFO serves as well as a file; a device given in more than one
// line counts once, by its last line, with a warning on `err`. With
// `progress`, a line on `err` (a terminal) shows the lines read so far.
// The files are read through `system`. Returns the summary; throws
// HostError naming the file and line that cannot be read.
FleetSummary summarizeFiles(FileSystem& system, const std::vector<std::string>& files, std::ostream& err,
                            bool progress);

}  // namespace kb::host
