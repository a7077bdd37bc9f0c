// The `run` and `test-keyboards` commands: check every input, migrate the
// device (or a scratch copy of it) through the plug-in, and report.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "host/fact_flags.h"
#include "host/messages.h"
#include "host/plugin_library.h"
#include "host/run_report.h"
#include "platform/device_facts.h"
#include "platform/file_reads.h"
#include "platform/input_mode_data.h"

namespace kb::host {

struct RunOptions {
  std::string device;
  FactFlags facts;
  std::optional<std::string> locale;
  std::optional<std::string> inputModes;  // the bundled data when absent
  std::string plugin;
  // Set for test-keyboards: the locale handed to the test entry, which then
  // runs instead of the whole migration.
  std::optional<std::string> testLocale;
  bool dryRun = false;
  bool json = false;
  // No log lines on stderr (the system log still gets its messages).
  bool quiet = false;
};

// Runs the command and writes the report to `out`; the plug-in's log and the
// warnings go to stderr. Throws HostError, before anything is changed, when
// an input is unusable.
void runMigrationCommand(const RunOptions& options, std::ostream& out);

// The inputs of one migration, checked and loaded.
struct MigrationInputs {
  PrefDict devicePlist;
  DeviceFactOverrides overrides;
  InputModeData inputModes;
};

// Where the lines of a migration go: the plug-in's log and the system log's
// copy, and the warnings.
struct RunMessages {
  std::ostream& log;
  WarningLog& warnings;
};

// Migrates the device directory `device` with the loaded plug-in and answers
// what changed. `testLocale` as in RunOptions. The device is read through
// `reads`; when its preferences folder cannot be read, the plug-in is not
// run at all.
RunReport migrateDevice(const std::string& device, MigrationInputs inputs, const std::optional<std::string>& locale,
                        const PluginLibrary& library, const std::optional<std::string>& testLocale,
                        const RunMessages& messages, FileReads& reads = systemFileReads());

// Writes the report as text, or as one JSON object when `json`. Throws
// std::runtime_error, naming what failed (failureOf), when the run did not
// complete.
void printReport(const RunReport& report, bool json, std::ostream& out);

// The bundled input-mode data file.
std::string bundledInputModesPath();

}  // namespace kb::host
