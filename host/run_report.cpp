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
    case Reason::DryRun:
      return {"dryRun", "a dry run changes nothing"};
    case Reason::Incomplete:
      return {"incomplete", "the migration did not complete"};
    case Reason::DomainUnusable:
      return {"domainUnusable",
              "a preference domain the run needed is damaged or not a regular file (see the warning above), and "
              "what needed it waits for a later run"};
    case Reason::WriteFailed:
      return {"writeFailed", "writing it failed (see the warning above)"};
  }
  return {nullptr, ""};
}

std::string relativeToDevice(const std::string& path, const std::string& deviceDirectory) {
  std::string prefix = deviceDirectory;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  return path;
}

}  // namespace kb::host
