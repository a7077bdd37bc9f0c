#include "host/device/migration_run.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/report/report_json.h"
#include "host/report/report_text.h"
#include "host/device/device_backup.h"
#include "host/device/device_commit.h"
#include "host/device/device_inputs.h"
#include "host/device/device_lock.h"
#include "host/common/host_error.h"
#include "host/common/preference_names.h"
#include "host/common/resource_paths.h"
#include "host/report/run_record.h"
#include "host/device/scratch_copy.h"
#include "platform/files/posix_file_manager.h"
#include "platform/interfaces/migration_host.h"
#include "platform/services/emoji_service_store.h"
#include "platform/services/softbank_transform.h"
#include "platform/services/stderr_log.h"
#include "platform/services/store_locale_service.h"
#include "platform/fs/durable_file.h"
#include "platform/store/file_preference_store.h"
#include "platform/values/escaped_text.h"

namespace kb::host {

std::string bundledInputModesPath(FileSystem& files) { return resourceFolder(files, "data") + "/input-modes.plist"; }

namespace {

using Reason = UpdateRecord::Reason;

// The current build, absent when it is not known or empty.
std::optional<std::string> knownBuild(DeviceFacts& facts) {
  std::optional<std::string> build = facts.currentBuildVersionString();
  if (build && build->empty()) return std::nullopt;
  return build;
}

// The version number of a build, as the plug-in's gates read it.
int64_t versionNumberOf(const std::string& build) { return PrefValue(build).integerValue(); }

// The keys of the record of the update in the host's domain.
constexpr const char* kRecordKeys[] = {kLastSystemVersionKey, kMigratedBuildKey, kPendingRemovalsKey};

// The record's keys as the host's domain holds them.
PrefDict recordKeys(FilePreferenceStore& store) {
  PrefDict keys;
  for (const char* key : kRecordKeys) {
    if (OptionalValue value = store.copyValue(key, std::string(kMigrationDomain))) keys.set(key, std::move(*value));
  }
  return keys;
}

bool recordedAsMigratedTo(FilePreferenceStore& store, const std::string& build) {
  const PrefDict keys = recordKeys(store);
  const PrefValue* recorded = keys.find(kMigratedBuildKey);
  const PrefValue* version = keys.find(kLastSystemVersionKey);
  return recorded && recorded->isString() && *recorded->asString() == build && version &&
         version->integerValue() == versionNumberOf(build);
}

// Why the update cannot be recorded after the plug-in's run, before anything
// is committed; Reason::None when it can.
Reason whyNotRecorded(FilePreferenceStore& store, bool scratchCopy, const RunReport& report) {
  if (!report.record.build) return Reason::UnknownBuild;
  if (!hasLeadingInteger(*report.record.build)) return Reason::UnreadableBuild;
  const OptionalValue recorded = store.copyValue(kLastSystemVersionKey, std::string(kMigrationDomain));
  if (recorded && recorded->integerValue() > versionNumberOf(*report.record.build)) return Reason::LaterRecorded;
  if (scratchCopy) return Reason::DryRun;
  if (store.failure() || report.failedFlush) return Reason::Incomplete;
  if (!report.everyDomainResolved || !store.sharedDomainFor(kMigrationDomain)) return Reason::DomainUnusable;
  return Reason::None;
}

// The record of the update to `build`: "LastSystemVersion" in the form the
// device keeps it, and the exact build.
DomainEdit recordOf(FilePreferenceStore& store, const std::string& build) {
  DomainEdit record{kMigrationDomain, {}, {}};
  const OptionalValue stored = store.copyValue(kLastSystemVersionKey, std::string(kMigrationDomain));
  record.set.set(kLastSystemVersionKey, stored && stored->isString() ? PrefValue(build)
                                                                     : PrefValue::integer(versionNumberOf(build)));
  record.set.set(kMigratedBuildKey, PrefValue(build));
  return record;
}

// The plug-in's changes without the record's own keys, which the report
// shows apart.
std::vector<DomainReport> withoutRecordKeys(std::vector<DomainReport> domains) {
  for (DomainReport& domain : domains) {
    if (domain.domain != kMigrationDomain) continue;
    for (const char* key : kRecordKeys) {
      domain.added.erase(key);
      domain.removed.erase(key);
      std::erase_if(domain.changed, [key](const ChangedKey& change) { return change.key == key; });
    }
  }
  std::erase_if(domains, [](const DomainReport& domain) {
    return domain.added.empty() && domain.removed.empty() && domain.changed.empty();
  });
  return domains;
}

// Lists the removals asked of it and makes none.
class RemovalList final : public FileManagerWrapper {
 public:
  using FileManagerWrapper::FileManagerWrapper;

  std::optional<FileError> removeItem(const std::string& path) override {
    paths.push_back(path);
    return std::nullopt;
  }

  std::vector<std::string> paths;
};

// A system log that keeps nothing.
class SilentSystemLog final : public SystemLog {
 public:
  void write(const std::string&) override {}
};

// Every learning file and folder that the plug-in's removal step means to
// remove on the device as its files hold it (nothing of the run is
// committed yet), relative to the device: the migration run once more in
// memory, on a store of its own whose changes are dropped, with a file
// manager that lists each removal and makes none, its log and its system log
// silent. For a run whose removal step stopped at a removal that failed, so
// that the removals it did not come to are made, or kept pending, too.
std::vector<std::string> intendedRemovals(FileSystem& files, const std::string& device, int deviceFd,
                                          DeviceFacts& facts, InputModeData inputModes,
                                          const std::optional<std::string>& locale, const PluginLibrary& library) {
  DiscardingStream discarded;
  FilePreferenceStore store(files, device, discarded);
  if (deviceFd >= 0) store.reachDeviceThrough(deviceFd);
  PosixFileManager fileManager = deviceFd >= 0 ? PosixFileManager(files, device + "/Library", deviceFd, "Library")
                                               : PosixFileManager(files, device + "/Library");
  RemovalList removals(fileManager);
  StoreLocaleService localeService(store, locale);
  DataInputModes modes(std::move(inputModes), store, localeService);
  StoreEmojiService emoji(store);
  SoftbankSmsTransform transform;
  StderrLogFacility log(discarded);
  SilentSystemLog systemLog;
  Platform services = platformOf(store, facts, localeService, modes, emoji, transform, removals, log, systemLog);
  library.installPlatform(&services);
  library.performMigration();
  library.installPlatform(nullptr);
  store.dropPendingChanges();
  std::vector<std::string> paths;
  for (const std::string& path : removals.paths) paths.push_back(relativeToDevice(path, device));
  return paths;
}

}  // namespace

RunReport migrateDevice(FileSystem& files, const std::string& device, MigrationInputs inputs,
                        const std::optional<std::string>& locale, const PluginLibrary& library,
                        const std::optional<std::string>& testLocale, const RunMessages& messages,
                        const MigrationSettings& settings) {
  UniqueFd opened;
  int deviceFd = settings.deviceFd;
  if (deviceFd < 0) {
    opened = files.openFolder(device, Follow::Yes);
    deviceFd = opened.get();
  }
  RunReport report;
  // What an interrupted command left is finished first, so that the run
  // starts from the device as that command would have left it.
  if (deviceFd >= 0) {
    finishInterruptedCommand(files, deviceFd, device, settings.scratchCopy, messages.warnings, settings.lockWait);
  }
  FilePreferenceStore store(files, device, messages.warnings);
  if (deviceFd >= 0) store.reachDeviceThrough(deviceFd);
  store.limitLockWaits(settings.lockWait);
  store.open();
  if (store.failure()) {
    // Every domain would seem empty to the migration.
    report.storeFailure = store.failure();
    report.record.reason = testLocale ? Reason::TestKeyboards : Reason::Incomplete;
    return report;
  }
  DeviceFacts facts(inputs.devicePlist, inputs.overrides);
  report.record.build = knownBuild(facts);
  // The removals that an earlier run of this update could not make.
  std::vector<std::string> removals;
  bool onlyRemovals = false;
  if (testLocale) {
    report.record.reason = Reason::TestKeyboards;
  } else {
    removals = pendingRemovalsOf(store, kMigrationDomain, messages.warnings);
    if (report.record.build && !settings.force && recordedAsMigratedTo(store, *report.record.build)) {
      if (removals.empty()) {
        report.record.status = UpdateRecord::Status::AlreadyMigrated;
        return report;
      }
      // The preferences are migrated: only the removals are left to make.
      onlyRemovals = true;
    }
  }
  // Everything the plug-in and its services write, and every file they
  // remove, goes through the recorder. The plug-in sees the device's own
  // library directory, also on a scratch copy, which it works in.
  PosixFileManager fileManager = deviceFd >= 0 ? PosixFileManager(files, device + "/Library", deviceFd, "Library")
                                               : PosixFileManager(files, device + "/Library");
  RunRecorder recorder(store, fileManager, device);
  // Kept for a second pass that lists the removals (intendedRemovals).
  const InputModeData inputModeData = inputs.inputModes;
  if (!onlyRemovals) {
    StoreLocaleService localeService(recorder, locale);
    DataInputModes inputModes(std::move(inputs.inputModes), recorder, localeService);
    StoreEmojiService emoji(recorder);
    SoftbankSmsTransform transform;
    StderrLogFacility log(messages.log);
    StderrSystemLog systemLog(messages.log);

    Platform services =
        platformOf(recorder, facts, localeService, inputModes, emoji, transform, recorder, log, systemLog);
    services.steps = &recorder;

    library.installPlatform(&services);
    if (testLocale) {
      library.runTestEntry(Locale(*testLocale));
    } else {
      library.performMigration();
    }
    library.installPlatform(nullptr);
  }

  report.everyDomainResolved = store.refusals().empty();
  // The removals are durable before the commit, which may record them.
  if (!settings.scratchCopy) report.failedFlush = fileManager.flushRemovals();
  std::optional<DomainEdit> record;
  if (!testLocale) {
    report.record.reason = whyNotRecorded(store, settings.scratchCopy, report);
    if (report.record.reason == Reason::None) record = recordOf(store, *report.record.build);
    // The removal step stops at the first removal that fails: the ones it
    // did not come to are made by the commit, or kept pending with it.
    std::vector<std::string> missed = recorder.failedRemovals();
    if (!missed.empty()) {
      const std::vector<std::string> removed = recorder.removedFiles();
      for (std::string& path :
           intendedRemovals(files, device, deviceFd, facts, inputModeData, locale, library)) {
        if (std::find(removed.begin(), removed.end(), path) == removed.end()) missed.push_back(std::move(path));
      }
    }
    for (std::string& path : missed) {
      if (std::find(removals.begin(), removals.end(), path) == removals.end()) removals.push_back(std::move(path));
    }
  }
  const PrefDict recordBefore = recordKeys(store);
  // What could not be made durable is not committed: the next run does it
  // all again.
  if (report.failedFlush) {
    store.dropPendingChanges();
  } else {
    const CommitOutcome outcome =
        commitChanges(CommitPlace{files, deviceFd, device, settings.scratchCopy},
                      CommitWriters{store, recorder, recorder, fileManager, &recorder}, removals, record);
    report.storeFailure = outcome.failure;
    report.journalKept = outcome.journalKept;
    for (const FailedRemoval& removal : outcome.pending) {
      messages.warnings.add(removal.problem + "; the next run tries again");
      report.record.pendingRemovals.push_back(removal.path);
    }
    if (record && !outcome.failure) {
      report.record.status = UpdateRecord::Status::Recorded;
      report.record.changes = diffDomain(kMigrationDomain, recordBefore, recordKeys(store));
    } else if (record) {
      report.record.reason =
          outcome.failure->domain == kMigrationDomain ? Reason::WriteFailed : Reason::Incomplete;
    }
  }
  report.domains = withoutRecordKeys(recorder.domainChanges());
  report.removedFiles = recorder.removedFiles();
  if (!report.storeFailure) report.storeFailure = store.failure();
  report.trace = recorder.takeTrace();
  const UpdateRecord& recorded = report.record;
  if (recorded.reason == Reason::UnknownBuild || recorded.reason == Reason::UnreadableBuild ||
      recorded.reason == Reason::LaterRecorded || recorded.reason == Reason::DomainUnusable) {
    messages.warnings.add("the update is not recorded: " + describeReason(recorded.reason).phrase +
                          "; a second run migrates the device again");
  }
  return report;
}

void printReport(const RunReport& report, bool json, bool explain, std::ostream& out) {
  if (json) {
    writeReportJson(report, out);
  } else {
    writeReportText(report, out);
    // A device already migrated has nothing to explain.
    if (explain && report.record.status != UpdateRecord::Status::AlreadyMigrated) writeTraceText(report, out);
  }
  // The report shows what reached the disk; a run that could not write all of
  // it did not complete.
  if (const std::optional<std::string> failure = failureOf(report)) throw std::runtime_error(*failure);
}

namespace {

// Keeps `report` until the process ends and answers it. A run's report holds
// the values of every domain it changed, hundreds of thousands of them on a
// device with much emoji history; freeing them one by one just before the
// process exits would cost more than printing them, so they are left to the
// operating system.
const RunReport& keptUntilExit(RunReport report) {
  static auto* const kept = new std::vector<std::unique_ptr<RunReport>>();
  kept->push_back(std::make_unique<RunReport>(std::move(report)));
  return *kept->back();
}

// The line after the report that names the backup and the command that puts
// it back; a folder whose name begins with "-" is written "./-..." there, so
// that restore does not take it for an option.
void describeBackup(const DeviceBackup& backup, const std::string& device, std::ostream& out) {
  const std::string& folder = backup.folder();
  out << "Backup: the originals of the " << backup.keptCount() << " paths the run changed are kept in "
      << escaped(folder) << "; kbmigrate restore " << shellWord(device) << " "
      << shellWord(folder.starts_with('-') ? "./" + folder : folder) << " puts them back.\n";
}

}  // namespace

void runMigrationCommand(FileSystem& files, const RunOptions& options, std::ostream& out) {
  if (options.backup && options.dryRun) {
    throw UsageError("--backup keeps what a run changes, and a dry run changes nothing in DEVICE: give one of them");
  }
  const std::optional<FileIdentity> identity =
      options.deviceIdentity ? std::optional<FileIdentity>(parseDeviceIdentity(*options.deviceIdentity)) : std::nullopt;
  const DeviceFolder device = openDeviceDirectory(files, options.device, PreferencesFolder::Required, identity);
  DeviceFactOverrides overrides = parseFactFlags(options.facts);
  WarningLog warnings(&std::cerr);
  MigrationInputs inputs{
      loadDevicePlist(files, device, warnings), std::move(overrides),
      loadInputModeData(files, options.inputModes ? *options.inputModes : bundledInputModesPath(files))};
  // Loading the plug-in is the last check before the device is touched.
  const PluginLibrary library(options.plugin);
  DiscardingStream discarded;
  const RunMessages messages{options.quiet ? static_cast<std::ostream&>(discarded) : std::cerr, warnings};
  const std::chrono::milliseconds lockWait = options.noWait ? std::chrono::milliseconds(0) : options.lockWait;
  MigrationSettings settings;
  settings.force = options.force;
  settings.lockWait = lockWait;
  // The device's path names it in every message, and names a scratch copy of
  // it too; the run reaches either through `settings.deviceFd`.
  const auto migrate = [&](FileSystem& through) {
    RunReport report = migrateDevice(through, device.path, std::move(inputs), options.locale, library,
                                     options.testLocale, messages, settings);
    report.device = device.path;
    report.dryRun = options.dryRun;
    report.warnings = warnings.lines();
    return report;
  };

  if (!options.dryRun) {
    const RunReport* report = nullptr;
    std::optional<DeviceBackup> backup;
    {
      const DeviceLock lock(files, device, DeviceLock::Mode::Exclusive, lockWait);
      // A run whose writes would wait for another process's lock refuses
      // before it changes anything.
      { const PreferencesLock free(files, device, lockWait); }
      // With a backup, every change goes through it first.
      if (options.backup) backup.emplace(files, *options.backup, device);
      settings.deviceFd = device.fd.get();
      RunReport migrated = migrate(backup ? static_cast<FileSystem&>(*backup) : files);
      if (backup) {
        if (const std::optional<std::string>& failure = backup->failure()) {
          warnings.add("backup " + backup->folder() + ": " + *failure + "; nothing was changed after it");
        }
        if (const std::optional<std::string> problem = backup->finish()) {
          warnings.add("backup " + backup->folder() + ": " + *problem +
                       "; kbmigrate restore puts the originals back without checking what the run left");
        }
        migrated.warnings = warnings.lines();
      }
      report = &keptUntilExit(std::move(migrated));
    }
    try {
      printReport(*report, options.json, options.explain, out);
    } catch (const std::runtime_error&) {
      if (backup && !options.json) describeBackup(*backup, device.path, out);
      throw;
    }
    if (backup && !options.json) describeBackup(*backup, device.path, out);
    return;
  }
  ScratchFolder scratch(files, "kbmigrate-dry-run");
  scratch.removeWhenTheCommandEnds();
  UniqueFd copy;
  {
    const DeviceLock lock(files, device, DeviceLock::Mode::Shared, lockWait);
    copy = copyDevice(files, device.fd.get(), device.path, scratch, "device", CopyScope::WhatARunReads);
  }
  settings.deviceFd = copy.get();
  settings.scratchCopy = true;
  UnflushedFiles unflushed(files);
  printReport(migrate(unflushed), options.json, options.explain, out);
  if (!options.json) {
    out << "Dry run: the changes above were made on a scratch copy; " << escaped(device.path) << " is unchanged.\n";
  }
}

FileIdentity parseDeviceIdentity(const std::string& text) {
  FileIdentity identity;
  const size_t colon = text.find(':');
  unsigned long long device = 0, inode = 0;
  const auto number = [](std::string_view digits, unsigned long long& value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  };
  const std::string_view whole(text);
  if (colon == std::string::npos || !number(whole.substr(0, colon), device) || !number(whole.substr(colon + 1), inode)) {
    throw UsageError("--device-identity takes DEV:INO, the device and inode numbers of DEVICE's folder, not " +
                     quotedExcerpt(text));
  }
  identity.device = static_cast<dev_t>(device);
  identity.inode = static_cast<ino_t>(inode);
  return identity;
}

}  // namespace kb::host
