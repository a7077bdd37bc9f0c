/*
 * Turns the raw results of a run into what the reports show: the difference between two contents
 * of a domain, the wording for an unrecorded update, the line that says why a run stopped, and
 * paths shortened to the device. The functions keep no state and depend only on their arguments.
 */
#include "host/report/run_report.h"

namespace kb::host {

// With {a: 1, b: 2} before and {a: 1, c: 3, b: 5} after, c is added, b is changed from 2 to 5 and
// a appears nowhere. A mere change of key order gives an empty report.
DomainReport diffDomain(const std::string& domain, const PrefDict& before, const PrefDict& after) {
  DomainReport report{domain, {}, {}, {}};
  for (const auto& entry : after) {
    const PrefValue* old = before.find(entry.key);
    if (!old) {
      report.added.set(entry.key, entry.value);
    } else if (!identicalValues(*old, entry.value)) {
      report.changed.push_back({entry.key, *old, entry.value});
    }
  }
  for (const auto& entry : before) {
    if (!after.contains(entry.key)) report.removed.set(entry.key, entry.value);
  }
  return report;
}

ReasonText describeReason(UpdateRecord::Reason reason) {
  using Reason = UpdateRecord::Reason;
  switch (reason) {
    case Reason::None:
      break;
    case Reason::TestKeyboards:
      return {"testKeyboards", "test-keyboards runs the test entry, not the migration"};
    case Reason::UnknownBuild:
      return {"unknownBuild", "the current build is not known (give --build, or \"BuildVersion\" in device.plist)"};
    case Reason::UnreadableBuild:
      return {"unreadableBuild",
              "the version number of the current build cannot be read (it does not begin with a number)"};
    case Reason::LaterRecorded:
      return {"laterRecorded",
              "the device is recorded as migrated to a later system version, which a record never lowers"};
    case Reason::DryRun:
      return {"dryRun", "a dry run changes nothing"};
    case Reason::Incomplete:
      return {"incomplete", "the migration did not complete"};
    case Reason::DomainUnusable:
      return {"domainUnusable",
              "a preference domain the run needed is damaged or not a regular file (see the warning above), and "
              "what needed it waits for a later run"};
    case Reason::WriteFailed:
      return {"writeFailed", "writing it failed"};
  }
  // Reached for None; callers must expect the null name.
  return {nullptr, ""};
}

// The order of the tests decides the message: a read failure wins over a kept journal, a kept
// journal over the plain write failure, and a failed flush is told only when the store itself did
// not fail.
std::optional<std::string> failureOf(const RunReport& report) {
  using Kind = StoreFailure::Kind;
  constexpr const char* kLater = "nothing was written after it, so a later run can complete the migration";
  const std::optional<StoreFailure>& failure = report.storeFailure;
  if (failure && failure->kind == Kind::ReadFailed) {
    return failure->message + "; " + kLater + " once the device can be read";
  }
  if (failure && report.journalKept) {
    return failure->message + "; the journal " + *report.journalKept +
           " keeps what was not written, and the next command that writes to the device completes it";
  }
  if (failure && failure->kind == Kind::WriteFailed) return failure->message + "; " + kLater;
  if (failure) return std::string("a preference domain could not be written (see the warning above); ") + kLater;
  if (report.failedFlush) {
    return "the removed files could not be made durable: " + report.failedFlush->message() +
           "; the update is not recorded, so a later run completes the migration";
  }
  return std::nullopt;
}

// The closing slash keeps "/a/dev2/x" from matching the directory "/a/dev", while "/a/dev/x"
// becomes "x". The directory itself comes back unchanged, never as an empty string.
std::string relativeToDevice(const std::string& path, const std::string& deviceDirectory) {
  std::string prefix = deviceDirectory;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  return path;
}

}  // namespace kb::host
