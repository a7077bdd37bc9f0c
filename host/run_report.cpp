/*
 * Works out what a run changed and why it stopped, from contents and flags handed in by the
 * caller. The functions share no state and write nothing.
 */
#include "host/run_report.h"

namespace kb::host {

DomainReport diffDomain(const std::string& domain, const PrefDict& before, const PrefDict& after) {
  DomainReport report{domain, {}, {}, {}};
  for (const auto& entry : after) {
    const PrefValue* old = before.find(entry.key);
    if (!old) {
      report.added.set(entry.key, entry.value);
    } else if (!identicalValues(*old, entry.value)) {
      report.changed.push_back({entry.key.str(), *old, entry.value});
    }
  }
  // Keys found in both dictionaries were compared above, so this pass picks up just those missing
  // from the new content.
  for (const auto& entry : before) {
    if (!after.contains(entry.key)) report.removed.set(entry.key, entry.value);
  }
  return report;
}

std::optional<std::string> failureOf(const RunReport& report) {
  constexpr const char* kLater = "nothing was written after it, so a later run can complete the migration";
  // A failed read wins over a failed write, and the bare flag comes last because it carries no
  // path or reason.
  if (report.failedRead) return *report.failedRead + "; " + kLater + " once the device can be read";
  if (report.failedWrite) return *report.failedWrite + "; " + kLater;
  if (!report.everyChangeWritten) {
    return std::string("a preference domain could not be written (see the warning above); ") + kLater;
  }
  return std::nullopt;
}

std::string relativeToDevice(const std::string& path, const std::string& deviceDirectory) {
  std::string prefix = deviceDirectory;
  // The closing slash keeps "/a/b" from matching "/a/bc/x"; the size test below returns "/a/b/"
  // itself unchanged rather than as an empty string.
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  return path;
}

}  // namespace kb::host
