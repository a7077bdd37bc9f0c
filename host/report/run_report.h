// What one run changed: per changed domain the keys added, removed and
// changed, the files and folders removed, and the record of the update.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/store/store_failure.h"
#include "platform/values/pref_value.h"

namespace kb::host {

struct ChangedKey {
  std::string key;
  PrefValue before;
  PrefValue after;
};

struct DomainReport {
  std::string domain;
  PrefDict added;    // in the order of the domain's new content
  PrefDict removed;  // in the order of the domain's old content
  std::vector<ChangedKey> changed;  // in the order of the domain's new content
};

// What became of the record of the update in the host's domain
// "com.orvane.migration" (platform/interfaces/migration_host.h).
struct UpdateRecord {
  enum class Status {
    Recorded,         // the run completed and the update is recorded
    AlreadyMigrated,  // the update was recorded before: nothing was done
    NotRecorded,      // for `reason`
  };
  enum class Reason {
    None,
    TestKeyboards,   // the test entry ran, not the migration
    UnknownBuild,    // no current build is known
    UnreadableBuild,  // the build's version number cannot be read
    LaterRecorded,   // the device is recorded as migrated to a later version
    DryRun,          // the run worked on a scratch copy
    Incomplete,      // a write or a read of the device failed
    DomainUnusable,  // a domain the run needed does not resolve
    WriteFailed,     // the record itself could not be written
  };
  Status status = Status::NotRecorded;
  Reason reason = Reason::None;
  // The current build, when it is known.
  std::optional<std::string> build;
  // The keys the record changed in the host's domain, apart from the
  // migration's own changes.
  DomainReport changes;
  // The learning files and folders that could not be removed, relative to
  // the device, which the record keeps pending: the update is complete once
  // a later run has removed them.
  std::vector<std::string> pendingRemovals;
};

// One write, deletion or removed file of a run, with the step that made it.
struct TraceRecord {
  enum class Action {
    Write,       // `key` of `domain` set to `after`, from `before` (absent when it was not set)
    Delete,      // `key` of `domain` deleted; it held `before`
    RemoveFile,  // the file or folder `path` removed
  };
  std::string step;
  Action action = Action::Write;
  std::string domain;
  std::string key;
  OptionalValue before;
  OptionalValue after;
  // Relative to the device directory.
  std::string path;
};

struct ReasonText {
  // In the JSON report: "testKeyboards", "unknownBuild", ...; null for None.
  const char* name;
  // Why the update is not recorded, for the text report and the warnings.
  std::string phrase;
};
ReasonText describeReason(UpdateRecord::Reason reason);

struct RunReport {
  std::vector<DomainReport> domains;
  // Relative to the device directory, in the order of removal.
  std::vector<std::string> removedFiles;
  // What made the store stop writing (a read of the device or a write that
  // failed, or a domain refused when it was to be written), when something
  // did: then not every change was written.
  std::optional<StoreFailure> storeFailure;
  // False when a domain that the run needed was set aside (damaged, or not a
  // regular file): what needed it waits for a later run.
  bool everyDomainResolved = true;
  // Why the removals could not be made durable, when they could not.
  std::optional<DurableFileError> failedFlush;
  // The journal that holds what the commit could not write, when a write
  // failed after others had reached the device; the next command that
  // writes to the device completes it.
  std::optional<std::string> journalKept;
  UpdateRecord record;
  // Every write and deletion of the run that changed a value, and every
  // removed file, in the order they were made, the record of the update's
  // own writes last.
  std::vector<TraceRecord> trace;
  // The device directory the command was given (absolute), whether the work
  // was done on a scratch copy of it, and the command's warnings, as they
  // follow "kbmigrate: warning: ".
  std::string device;
  bool dryRun = false;
  std::vector<std::string> warnings;
};

// Why the run did not complete, in one line; absent when it did.
std::optional<std::string> failureOf(const RunReport& report);

// The difference between a domain's content before and after the run. A key
// counts as changed when its value differs in type or value (1 and 1.0
// differ, as they do in the file).
DomainReport diffDomain(const std::string& domain, const PrefDict& before, const PrefDict& after);

// `path` relative to `deviceDirectory`, or unchanged when it lies elsewhere.
std::string relativeToDevice(const std::string& path, const std::string& deviceDirectory);

}  // namespace kb::host
