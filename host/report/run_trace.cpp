#include "host/report/run_trace.h"

namespace kb::host {

void RunTrace::addChange(const std::string& domain, const std::string& key, OptionalValue before,
                         OptionalValue after) {
  TraceRecord& record = records_.emplace_back();
  record.step = step_;
  record.action = after ? TraceRecord::Action::Write : TraceRecord::Action::Delete;
  record.domain = domain;
  record.key = key;
  record.before = std::move(before);
  record.after = std::move(after);
}

void RunTrace::addRemoval(std::string path) {
  TraceRecord& record = records_.emplace_back();
  record.step = step_;
  record.action = TraceRecord::Action::RemoveFile;
  record.path = std::move(path);
}

void TracingStore::setValue(const std::string& key, OptionalValue value, const std::string& domain) {
  // The store resolves the domain first in setValue as well, so looking at
  // it here changes nothing of what the store does.
  const bool resolves = store_.sharedDomainFor(domain).has_value();
  OptionalValue before = resolves ? store_.copyValue(key, domain) : std::nullopt;
  const bool changes = resolves && (value ? !(before && identicalValues(*before, *value)) : before.has_value());
  OptionalValue after = changes ? value : std::nullopt;
  store_.setValue(key, std::move(value), domain);
  if (!changes || !store_.everyWriteSucceeded()) return;
  trace_.addChange(domain, key, std::move(before), std::move(after));
}

std::optional<FileError> TracingFileManager::removeItem(const std::string& path) {
  // An entry that was already gone counts as removed but is not listed: it
  // went with a folder removed before it.
  const size_t listed = files_.removedPaths().size();
  std::optional<FileError> error = FileManagerWrapper::removeItem(path);
  const std::vector<std::string>& removed = files_.removedPaths();
  for (size_t i = listed; i < removed.size(); ++i) {
    trace_.addRemoval(relativeToDevice(removed[i], shownDevice_));
  }
  return error;
}

}  // namespace kb::host
