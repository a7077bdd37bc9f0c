// The trace of a run: every write and deletion that changed a value and every
// file removed, in order, each with the step that made it. The host gathers
// it where the plug-in reaches the platform: it installs the wrappers below
// in place of the store and the file manager, and the trace as the observer
// of the steps.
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

// The host's own step: its writes of the record of the update.
inline constexpr const char* kRecordStep = "record of the update";

class RunTrace : public StepObserver {
 public:
  // What follows belongs to the step `name`, until the next step starts.
  void stepStarts(std::string_view name) override { step_ = name; }
  // Adds, as the current step's, the change of `key` in `domain` from
  // `before` to `after` (a deletion when `after` is absent) ...
  void addChange(const std::string& domain, const std::string& key, OptionalValue before, OptionalValue after);
  // ... and the removal of `path`.
  void addRemoval(std::string path);
  // The records gathered, in order; the trace is empty afterwards.
  std::vector<TraceRecord> take() { return std::move(records_); }

 private:
  // A plug-in that names no step has its calls under this one.
  std::string step_ = "plug-in";
  std::vector<TraceRecord> records_;
};

// The store, with every setValue that changes a value of a resolved domain
// added to the trace: a write with the value before it (absent when the key
// was not set), a deletion with the value deleted. Once the store holds its
// writes after a failure, nothing more reaches the disk and nothing more is
// traced.
class TracingStore : public PreferenceStoreWrapper {
 public:
  TracingStore(FilePreferenceStore& store, RunTrace& trace) : PreferenceStoreWrapper(store), store_(store), trace_(trace) {}

  using PreferenceStore::setValue;
  void setValue(const std::string& key, OptionalValue value, const std::string& domain) override;

 private:
  FilePreferenceStore& store_;
  RunTrace& trace_;
};

// The file manager, with every entry it removes added to the trace, relative
// to `shownDevice`, as the report names removed files.
class TracingFileManager : public FileManagerWrapper {
 public:
  TracingFileManager(PosixFileManager& files, std::string shownDevice, RunTrace& trace)
      : FileManagerWrapper(files), files_(files), shownDevice_(std::move(shownDevice)), trace_(trace) {}

  std::optional<FileError> removeItem(const std::string& path) override;

 private:
  PosixFileManager& files_;
  std::string shownDevice_;
  RunTrace& trace_;
};

}  // namespace kb::host
