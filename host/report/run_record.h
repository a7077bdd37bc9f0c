// The record of what a run did, which its report and its trace are built
// from: every write and deletion that changed a value and every file
// removed, in order, each with the step that made it, and every domain it
// changed, in the order of its first change, with its content as first read.
//
// The host keeps it where the plug-in reaches the platform: the recorder
// stands in for the store and the file manager, passes every call on, and
// follows the steps as their observer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/report/run_report.h"
#include "platform/files/posix_file_manager.h"
#include "platform/interfaces/file_manager.h"
#include "platform/interfaces/preference_store.h"
#include "platform/interfaces/step_observer.h"
#include "platform/store/file_preference_store.h"

namespace kb::host {

// The host's own steps: the removals of learning files that the plug-in's
// step could not make, tried once more before the update is recorded, and
// its writes of the record of the update.
inline constexpr const char* kRetriedRemovalStep = "learning-file removal, tried again";
inline constexpr const char* kRecordStep = "record of the update";

class RunRecorder final : public PreferenceStoreWrapper, public FileManagerWrapper, public StepObserver {
 public:
  // Records what goes to `store` and `files`; removed files are named
  // relative to `shownDevice`, as the report names them.
  RunRecorder(FilePreferenceStore& store, PosixFileManager& files, std::string shownDevice)
      : PreferenceStoreWrapper(store), FileManagerWrapper(files), store_(store), files_(files),
        shownDevice_(std::move(shownDevice)) {}

  // What follows belongs to the step `name`, until the next step starts.
  void stepStarts(std::string_view name) override { step_ = name; }

  // Every setValue that changes a value of a resolved domain is recorded: a
  // write with the value before it (absent when the key was not set), a
  // deletion with the value deleted. Once the store holds its writes after
  // a failure, nothing more reaches the disk and nothing more is recorded.
  using PreferenceStore::setValue;
  void setValue(const std::string& key, OptionalValue value, const std::string& domain) override;

  // Every entry removed is recorded; one that was already gone is not: it
  // went with a folder removed before it. A removal that failed is kept
  // (failedRemovals).
  std::optional<FileError> removeItem(const std::string& path) override;

  // What the run changed in each domain: its content as first read against
  // what its file holds now, in the order of the domains' first changes; a
  // domain that holds what it held is left out. Asked once the store has
  // committed its writes, it is what reached the disk.
  std::vector<DomainReport> domainChanges() const;
  // The files and folders removed, relative to the device, in order.
  std::vector<std::string> removedFiles() const;
  // The records, in order; the recorder holds none afterwards.
  std::vector<TraceRecord> takeTrace() { return std::move(records_); }
  // The paths given to removeItem whose removal failed, relative to the
  // device, in order.
  const std::vector<std::string>& failedRemovals() const { return failedRemovals_; }

 private:
  struct ChangedDomain {
    std::string name;
    PrefDict firstRead;
  };

  FilePreferenceStore& store_;
  PosixFileManager& files_;
  std::string shownDevice_;
  // A plug-in that names no step has its calls under this one.
  std::string step_ = "plug-in";
  std::vector<TraceRecord> records_;
  std::vector<ChangedDomain> domains_;
  std::vector<std::string> failedRemovals_;
};

}  // namespace kb::host
