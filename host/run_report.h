// What one run changed: per changed domain the keys added, removed and
// changed, and the files and folders removed.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/pref_value.h"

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

struct RunReport {
  std::vector<DomainReport> domains;
  // Relative to the device directory, in the order of removal.
  std::vector<std::string> removedFiles;
  // False when the store stopped writing after a write or a read that
  // failed.
  bool everyChangeWritten = true;
  // The read of the device that failed, "PATH cannot be read (REASON)",
  // when one did.
  std::optional<std::string> failedRead;
  // The write that failed and stopped the store, when one did.
  std::optional<std::string> failedWrite;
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
