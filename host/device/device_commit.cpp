/*
 * Brings a command's preference edits, file removals and update record to a device behind a
 * journal, and completes such a journal when an earlier command left one. commitChanges writes the
 * journal when the edits and the record together count more than one, runs apply, then judges from
 * the store's replacement count whether the journal goes or stays. finishInterruptedCommand
 * refills a store from the journal and runs the same apply, so both routes write domains first,
 * make removals second and write the record last. Removals that fail travel through the outcome
 * into the record, where pendingRemovalsOf reads them back.
 */
#include "host/device/device_commit.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/common/host_error.h"
#include "host/common/preference_names.h"
#include "host/device/backup_manifest.h"
#include "host/device/backup_restore.h"
#include "host/device/device_journal.h"
#include "host/report/run_record.h"
#include "platform/values/escaped_text.h"
#include "platform/values/utf8.h"

namespace kb::host {
namespace {

std::string journalPath(const std::string& device) { return device + "/" + kJournalName; }

// Whether `path` (relative to the device) names an entry below the
// learning-file container.
bool isLearningEntry(const std::string& path) {
  // The added slash keeps a sibling whose name merely begins like the container's from matching.
  const std::string container = std::string(kLearningContainer) + "/";
  // The strict size test turns away the container's own name with nothing after the slash; what
  // remains must also split into entry components.
  return path.size() > container.size() && path.compare(0, container.size(), container) == 0 &&
         entryComponents(path).has_value();
}

// File names are plain bytes, so one that is not valid UTF-8 is stored as data instead of a
// string; pendingRemovalsOf accepts both forms.
PrefValue pathValue(const std::string& path) {
  if (utf8::validUtf8Length(path) == path.size()) return PrefValue(path);
  return PrefValue::data(PrefValue::Data(path.begin(), path.end()));
}

// Takes path and reason from the error's user info, with "?" for either one that is absent or not
// a string, so a sparse error still yields a line.
std::string reasonOf(const FileError& error) {
  const PrefValue* path = error.userInfo.find("Path");
  const PrefValue* reason = error.userInfo.find("Reason");
  return (path && path->isString() ? *path->asString() : std::string("?")) + " cannot be removed (" +
         (reason && reason->isString() ? *reason->asString() : std::string("?")) + ")";
}

// Writes what the store holds pending, makes the removals and writes the
// record, as commitChanges does once its journal is in place.
CommitOutcome apply(const CommitPlace& place, const CommitWriters& writers, const std::vector<std::string>& removals,
                    const std::optional<DomainEdit>& record) {
  CommitOutcome outcome;
  FilePreferenceStore& store = writers.store;
  // The domains go first: if they fail, the return below leaves every learning file in place and
  // the record unwritten.
  store.commitPendingWrites(CommitFlush::Once);
  if (store.failure()) {
    outcome.failure = store.failure();
    return outcome;
  }
  std::vector<std::string> made;
  if (writers.steps && !removals.empty()) writers.steps->stepStarts(kRetriedRemovalStep);
  for (const std::string& path : removals) {
    if (!isLearningEntry(path)) continue;
    // A failed removal is noted and the loop goes on, since it does not count as a failure of the
    // commit.
    if (std::optional<FileError> error = writers.remover.removeItem(place.device + "/" + path)) {
      outcome.pending.push_back({path, reasonOf(*error)});
    } else {
      made.push_back(path);
    }
  }
  // Removals whose folders could not be flushed may come back after a power
  // cut: they stay pending.
  if (std::optional<DurableFileError> error = writers.library.flushRemovals()) {
    // Only the removals that succeeded are added here; the failed ones are in the list already, so
    // no path appears twice.
    for (const std::string& path : made) outcome.pending.push_back({path, escaped(error->message())});
  }
  // Without a record the pending removals are reported in the outcome alone and are not stored by
  // this call.
  if (!record) return outcome;
  if (writers.steps) writers.steps->stepStarts(kRecordStep);
  // Deletions come before the sets, so a key listed in both ends with its new value.
  for (const std::string& key : record->deleted) writers.writes.setValue(key, std::nullopt, record->domain);
  for (const auto& entry : record->set) writers.writes.setValue(entry.key, entry.value, record->domain);
  OptionalValue pending;
  if (!outcome.pending.empty()) {
    PrefValue::Array paths;
    for (const FailedRemoval& removal : outcome.pending) paths.push_back(pathValue(removal.path));
    pending = PrefValue(std::move(paths));
  }
  // Set after the record's own keys, so this list wins over a value the record carries under the
  // same key. With nothing pending the value is empty, which clears the list an earlier run
  // stored.
  writers.writes.setValue(kPendingRemovalsKey, std::move(pending), record->domain);
  // A second commit, apart from the first, so the record reaches its file only after the domains
  // are written and the removals tried.
  store.commitPendingWrites(CommitFlush::Once);
  outcome.failure = store.failure();
  return outcome;
}

StoreFailure journalFailure(const std::string& device, const std::string& message, int code) {
  return {StoreFailure::Kind::WriteFailed, "", journalPath(device), code, message};
}

}  // namespace

std::vector<std::string> pendingRemovalsOf(PreferenceStore& store, const std::string& domain, WarningLog& warnings) {
  std::vector<std::string> paths;
  const OptionalValue recorded = store.copyValue(kPendingRemovalsKey, domain);
  if (!recorded) return paths;
  const auto refuse = [&](const std::string& what) {
    warnings.add(domain + " " + kPendingRemovalsKey + " holds " + what +
                 ", which names no learning file below " + kLearningContainer + "; it is left alone");
  };
  const PrefValue::Array* array = recorded->asArray();
  if (array == nullptr) {
    refuse(describe(recorded));
    return paths;
  }
  for (const PrefValue& element : *array) {
    // Stays empty for an element that is neither string nor data, which then fails isLearningEntry
    // and is warned about like a bad path.
    std::string path;
    if (const std::string* text = element.asString()) {
      path = *text;
    } else if (const PrefValue::Data* bytes = element.asData()) {
      path.assign(bytes->begin(), bytes->end());
    }
    if (isLearningEntry(path)) {
      paths.push_back(std::move(path));
    } else {
      refuse(describe(element));
    }
  }
  return paths;
}

CommitOutcome commitChanges(const CommitPlace& place, const CommitWriters& writers,
                            const std::vector<std::string>& removals, const std::optional<DomainEdit>& record) {
  FilePreferenceStore& store = writers.store;
  CommitOutcome outcome;
  // No value means the store could not work out its edits; nothing has been written yet, so its
  // failure is simply passed on.
  std::optional<std::vector<DomainEdit>> edits = store.pendingEdits();
  if (!edits) {
    outcome.failure = store.failure();
    return outcome;
  }
  // A commit of one file is all or nothing by its replacement alone.
  const bool journaled = !place.scratchCopy && edits->size() + (record ? 1 : 0) > 1;
  // One edit plus a record counts 2 and is journaled; one edit alone counts 1 and is not. Removals
  // do not enter the count.
  if (journaled) {
    const DeviceJournal journal{std::move(*edits), removals, record, {}};
    if (!store.announce(journal.domains) || (record && !store.announce({*record}))) {
      outcome.failure = store.failure();
      return outcome;
    }
    if (std::optional<DurableFileError> error = writeJournal(place.files, place.deviceFd, place.device, journal)) {
      outcome.failure = journalFailure(place.device, "cannot write the journal of the changes: " + escaped(error->message()),
                                       error->code);
      // Nothing of it may reach the device without its journal.
      store.dropPendingChanges();
      return outcome;
    }
  }
  // Read before apply, so that a difference afterwards means this very commit replaced a file.
  const size_t replacedBefore = store.replacementsMade();
  outcome = apply(place, writers, removals, record);
  if (journaled) {
    if (!outcome.failure || store.replacementsMade() == replacedBefore) {
      // Everything is durable, or nothing was changed.
      if (std::optional<std::string> problem = removeJournal(place.files, place.deviceFd, place.device)) {
        // A journal that cannot be removed becomes the outcome's failure only if there was none;
        // otherwise the earlier cause is kept.
        if (!outcome.failure) {
          outcome.failure = journalFailure(place.device, *problem, 0);
          outcome.journalKept = journalPath(place.device);
        }
      }
    } else {
      // Files were already replaced when the failure came, so the journal must stay: it is what
      // lets the next command complete the rest.
      outcome.journalKept = journalPath(place.device);
    }
  }
  return outcome;
}

void finishInterruptedCommand(FileSystem& files, int deviceFd, const std::string& device, bool scratchCopy,
                              WarningLog& warnings, std::chrono::milliseconds lockWait) {
  const std::string path = journalPath(device);
  const FoundJournal found = findJournal(files, deviceFd);
  switch (found.state) {
    case FoundJournal::State::None:
      return;
    case FoundJournal::State::Unusable:
      throw HostError(escaped(path) + " " + found.problem + "; remove it for kbmigrate to change the device; "
                      "nothing was changed");
    case FoundJournal::State::Torn: {
      // The torn files hold no complete journal, so there is nothing to apply and removing them is
      // the whole job.
      if (std::optional<std::string> problem = removeJournal(files, deviceFd, device, found.torn)) {
        throw std::runtime_error(*problem);
      }
      std::string names;
      for (const std::string& name : found.torn) names += (names.empty() ? "" : ", ") + device + "/" + name;
      warnings.add(device + ": dropped the journal of a command interrupted before it changed anything (" + names +
                   ")");
      return;
    }
    case FoundJournal::State::Complete:
      break;
  }
  const DeviceJournal& journal = found.journal;
  if (journal.restore) {
    if (scratchCopy) {
      throw HostError(device + " holds the journal of a restore from " + journal.restore->backup +
                      " that was interrupted, which a dry run cannot show (its copy holds no learning file's "
                      "content); the next command that writes to the device finishes it (kbmigrate restore " +
                      shellWord(device) + " " + shellWord(journal.restore->backup) + ")");
    }
    // Must return before the journal is removed below; if it throws, the journal remains and the
    // restore can be tried again.
    finishRestore(files, deviceFd, device, *journal.restore, lockWait);
    if (std::optional<std::string> problem = removeJournal(files, deviceFd, device, found.torn)) {
      throw std::runtime_error("the interrupted restore is finished, but " + *problem +
                               "; the next command finishes it again, which changes nothing more");
    }
    warnings.add(device + ": finished the restore from " + journal.restore->backup +
                 " of an interrupted command (journal " + path + ")");
    return;
  }
  FilePreferenceStore store(files, device, warnings);
  // The store works through the descriptor already open, and both settings are made before the
  // first write below.
  store.reachDeviceThrough(deviceFd);
  store.limitLockWaits(lockWait);
  // First every value the commit sets, then the whole edits, which delete
  // keys: a value that the commit moves is in its destination before its
  // source loses it, for another process that reads the files meanwhile.
  for (const DomainEdit& edit : journal.domains) {
    // For a key moving from domain A to B, this pass stores it in B and the commit below writes
    // it; the deletion from A waits for applyEdit.
    for (const auto& entry : edit.set) store.setValue(entry.key, entry.value, edit.domain);
  }
  store.commitPendingWrites(CommitFlush::Once);
  // These edits are only queued here; the first commit inside apply writes them.
  for (const DomainEdit& edit : journal.domains) store.applyEdit(edit);
  PosixFileManager library(files, device + "/Library", deviceFd, "Library");
  // The store serves as its own writer and the library as its own remover, with no observer,
  // because no wrapper follows the writes of a finished journal.
  const CommitOutcome outcome =
      apply(CommitPlace{files, deviceFd, device, scratchCopy}, CommitWriters{store, store, library, library},
            journal.removals, journal.record);
  // Throwing here skips removeJournal, so the journal survives for another attempt. Failed
  // removals do not come this way; they end as warnings below.
  if (outcome.failure) {
    throw std::runtime_error("the changes of an interrupted command could not be finished: " +
                             outcome.failure->message + "; the journal " + escaped(path) +
                             " keeps them for the next command");
  }
  if (std::optional<std::string> problem = removeJournal(files, deviceFd, device, found.torn)) {
    throw std::runtime_error("the changes of an interrupted command are finished, but " + *problem +
                             "; the next command finishes them again, which changes nothing more");
  }
  warnings.add(device + ": finished the changes of an interrupted command (journal " + path + ")");
  for (const FailedRemoval& removal : outcome.pending) {
    warnings.add(removal.problem + "; the next run tries again");
  }
}

}  // namespace kb::host
