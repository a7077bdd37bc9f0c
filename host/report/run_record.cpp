/*
 * Passes preference writes and file removals on to the store and the file manager and notes those
 * that had an effect. Each note carries the step last announced, so a step must be announced
 * before its calls. Domain differences come from comparing a snapshot, taken ahead of the first
 * change, with the stored content at the time of asking.
 */
#include "host/report/run_record.h"

#include <algorithm>

namespace kb::host {

void RunRecorder::setValue(const std::string& key, OptionalValue value, const std::string& domain) {
  // The store resolves the domain first in setValue as well, so looking at
  // it here changes nothing of what the store does.
  const bool resolves = store_.sharedDomainFor(domain).has_value();
  OptionalValue before = resolves ? store_.copyValue(key, domain) : std::nullopt;
  // Setting 1 over 1 or deleting an unset key is no change; the call is still passed on below,
  // only not recorded.
  const bool changes =
      resolves && !store_.failure() && (value ? !(before && identicalValues(*before, *value)) : before.has_value());
  if (changes && std::none_of(domains_.begin(), domains_.end(),
                              [&domain](const ChangedDomain& changed) { return changed.name == domain; })) {
    // Nothing of this domain was written yet: its file holds it as first read.
    domains_.push_back({domain, store_.storedContent(domain).value_or(PrefDict())});
  }
  // Copied here because the next call moves `value` away.
  OptionalValue after = changes ? value : std::nullopt;
  PreferenceStoreWrapper::setValue(key, std::move(value), domain);
  if (!changes) return;
  TraceRecord& record = records_.emplace_back();
  record.step = step_;
  record.action = after ? TraceRecord::Action::Write : TraceRecord::Action::Delete;
  record.domain = domain;
  record.key = key;
  record.before = std::move(before);
  record.after = std::move(after);
}

std::optional<FileError> RunRecorder::removeItem(const std::string& path) {
  const size_t listed = files_.removedPaths().size();
  std::optional<FileError> error = FileManagerWrapper::removeItem(path);
  const std::vector<std::string>& removed = files_.removedPaths();
  // One call can list several entries or none, so whatever was appended since `listed` is
  // recorded, even when the call returned an error.
  for (size_t i = listed; i < removed.size(); ++i) {
    TraceRecord& record = records_.emplace_back();
    record.step = step_;
    record.action = TraceRecord::Action::RemoveFile;
    record.path = relativeToDevice(removed[i], shownDevice_);
  }
  if (error) failedRemovals_.push_back(relativeToDevice(path, shownDevice_));
  return error;
}

std::vector<DomainReport> RunRecorder::domainChanges() const {
  std::vector<DomainReport> reports;
  for (const ChangedDomain& changed : domains_) {
    const PrefDict now = store_.storedContent(changed.name).value_or(PrefDict());
    if (!identicalValues(changed.firstRead, now)) reports.push_back(diffDomain(changed.name, changed.firstRead, now));
  }
  return reports;
}

// Reads the trace records, so it must be called before takeTrace, which empties them.
std::vector<std::string> RunRecorder::removedFiles() const {
  std::vector<std::string> paths;
  for (const TraceRecord& record : records_) {
    if (record.action == TraceRecord::Action::RemoveFile) paths.push_back(record.path);
  }
  return paths;
}

}  // namespace kb::host
