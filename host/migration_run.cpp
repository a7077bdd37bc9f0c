#include "host/migration_run.h"

#include <iostream>
#include <memory>
#include <stdexcept>
#include <vector>

#include "host/device_inputs.h"
#include "host/report_json.h"
#include "host/report_text.h"
#include "host/resource_paths.h"
#include "host/scratch_copy.h"
#include "platform/emoji_service_store.h"
#include "platform/file_preference_store.h"
#include "platform/posix_file_manager.h"
#include "platform/softbank_transform.h"
#include "platform/stderr_log.h"
#include "platform/store_locale_service.h"

namespace kb::host {

std::string bundledInputModesPath() { return resourceFolder("data") + "/input-modes.plist"; }

RunReport migrateDevice(const std::string& device, MigrationInputs inputs, const std::optional<std::string>& locale,
                        const PluginLibrary& library, const std::optional<std::string>& testLocale,
                        const RunMessages& messages, FileReads& reads) {
  FilePreferenceStore store(device, messages.warnings, reads);
  RunReport report;
  store.open();
  if (store.failedRead()) {
    // Every domain would seem empty to the migration.
    report.everyChangeWritten = false;
    report.failedRead = store.failedRead();
    return report;
  }
  DeviceFacts facts(inputs.devicePlist, inputs.overrides);
  StoreLocaleService localeService(store, locale);
  DataInputModes inputModes(std::move(inputs.inputModes), store, localeService);
  StoreEmojiService emoji(store);
  SoftbankSmsTransform transform;
  PosixFileManager files(device + "/Library");
  StderrLogFacility log(messages.log);
  StderrSystemLog systemLog(messages.log);

  Platform services;
  services.store = &store;
  services.deviceProperties = &facts;
  services.systemVariant = &facts;
  services.host = &facts;
  services.locale = &localeService;
  services.inputModeController = &inputModes;
  services.inputModeLibrary = &inputModes;
  services.preferencesController = &inputModes;
  services.emojiService = &emoji;
  services.stringTransform = &transform;
  services.fileManager = &files;
  services.log = &log;
  services.systemLog = &systemLog;

  library.installPlatform(&services);
  if (testLocale) {
    library.runTestEntry(Locale(*testLocale));
  } else {
    library.performMigration();
  }
  library.installPlatform(nullptr);
  store.commitPendingWrites();

  for (const auto& change : store.changes()) {
    report.domains.push_back(diffDomain(change.domain, change.before, change.after));
  }
  for (const std::string& path : files.removedPaths()) report.removedFiles.push_back(relativeToDevice(path, device));
  report.everyChangeWritten = store.everyWriteSucceeded();
  report.failedRead = store.failedRead();
  report.failedWrite = store.failedWrite();
  return report;
}

void printReport(const RunReport& report, bool json, std::ostream& out) {
  if (json) {
    writeReportJson(report, out);
  } else {
    writeReportText(report, out);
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

}  // namespace

void runMigrationCommand(const RunOptions& options, std::ostream& out) {
  DeviceFactOverrides overrides = parseFactFlags(options.facts);
  const std::string device = checkDeviceDirectory(options.device);
  WarningLog warnings(&std::cerr);
  MigrationInputs inputs{loadDevicePlist(device, warnings), std::move(overrides),
                         loadInputModeData(options.inputModes ? *options.inputModes : bundledInputModesPath())};
  // Loading the plug-in is the last check before the device is touched.
  const PluginLibrary library(options.plugin);
  DiscardingStream discarded;
  const RunMessages messages{options.quiet ? static_cast<std::ostream&>(discarded) : std::cerr, warnings};
  const auto migrate = [&](const std::string& where) {
    RunReport report = migrateDevice(where, std::move(inputs), options.locale, library, options.testLocale, messages);
    report.device = device;
    report.dryRun = options.dryRun;
    report.warnings = warnings.lines();
    return report;
  };

  if (!options.dryRun) {
    printReport(keptUntilExit(migrate(device)), options.json, out);
    return;
  }
  ScratchFolder scratch("kbmigrate-dry-run");
  const std::string copy = scratch.path() + "/device";
  copyTree(device, copy);
  printReport(migrate(copy), options.json, out);
  if (!options.json) out << "Dry run: the changes above were made on a scratch copy; " << device << " is unchanged.\n";
}

}  // namespace kb::host
