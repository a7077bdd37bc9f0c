// The `run` and `test-keyboards` commands: check every input, migrate the
// device (or a scratch copy of it) through the plug-in, and report.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include "host/report/run_report.h"
#include "host/device/fact_flags.h"
#include "host/common/messages.h"
#include "host/device/plugin_library.h"
#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"
#include "platform/services/device_facts.h"
#include "platform/services/input_mode_data.h"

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
  // The text report ends with the trace (JSON always holds it).
  bool explain = false;
  // No log lines on stderr (the system log still gets its messages).
  bool quiet = false;
  // Migrates even when the device is recorded as migrated to the current
  // build.
  bool force = false;
  // Refuses, rather than waits, when another command is working on the
  // device, or another process holds the lock on its preferences.
  bool noWait = false;
  // How long to wait for those locks otherwise.
  std::chrono::milliseconds lockWait = kDefaultLockWait;
  // "DEV:INO": the device and inode numbers that DEVICE's folder must have
  // (batch passes those of the folder it found), else the run refuses it.
  std::optional<std::string> deviceIdentity;
  // The folder that keeps the originals of what the run changes
  // (DeviceBackup); not with a dry run.
  std::optional<std::string> backup;
};

// Runs the command and writes the report to `out`; the plug-in's log and the
// warnings go to stderr. Files are reached through `files`; the device
// directory is opened once, and everything in it is reached from that
// descriptor. With --backup, the run works through the backup, which wraps
// `files`; a dry run works on a scratch copy through UnflushedFiles. The command holds the
// device's lock (DeviceLock) while it works on the device, and first makes
// sure that no other process holds the lock on its preferences. Throws
// HostError, before anything is changed, when an input is unusable, when
// the backup folder cannot be made (or is given with a dry run) or when
// another process holds a lock longer than the command waits (with
// `noWait`, at all).
void runMigrationCommand(FileSystem& files, const RunOptions& options, std::ostream& out);

// The inputs of one migration, checked and loaded.
struct MigrationInputs {
  PrefDict devicePlist;
  DeviceFactOverrides overrides;
  InputModeData inputModes;
};

// How migrateDevice treats the record of the update, and where it works.
struct MigrationSettings {
  // Migrates even when the device is recorded as migrated to the current
  // build.
  bool force = false;
  // Set when `deviceFd` is the folder of a scratch copy of the device
  // (copyDevice), which every message names by the device's own paths: the
  // update is not recorded, and nothing needs a flush (the run works
  // through UnflushedFiles).
  bool scratchCopy = false;
  // The device directory open: the store and the file manager reach it from
  // this descriptor alone, and its path only names it. -1: opened by path.
  int deviceFd = -1;
  // How long a write waits for the lock on the preferences folder.
  std::chrono::milliseconds lockWait = kDefaultLockWait;
};

// Where the lines of a migration go: the plug-in's log and the system log's
// copy, and the warnings.
struct RunMessages {
  std::ostream& log;
  WarningLog& warnings;
};

// Migrates the device directory `device` with the loaded plug-in, records the
// update, and answers what changed. `testLocale` as in RunOptions: the test
// entry neither looks at the record nor writes it.
//
// A device is migrated to the current build when the host's domain holds
// that build exactly as "KBMigrateLastBuildVersion" and its version number
// as "LastSystemVersion"; then, unless `settings.force`, nothing is done. The
// record is written only after the plug-in's run returned, when every
// change is written and durable, the removals of files included, and only
// when the current build is known: "LastSystemVersion" takes the build
// string where the device keeps it as a string, and the build's version
// number (its integerValue) as an integer otherwise, so that the gates of
// the next run read the build's version number either way. When the update
// cannot be recorded for want of a build or of a usable host domain, a
// warning says so.
//
// The device is reached through `files`; when its preferences folder cannot
// be read, the plug-in is not run at all. What the run did is recorded by
// one RunRecorder, which the report and its trace are built from.
RunReport migrateDevice(FileSystem& files, const std::string& device, MigrationInputs inputs,
                        const std::optional<std::string>& locale, const PluginLibrary& library,
                        const std::optional<std::string>& testLocale, const RunMessages& messages,
                        const MigrationSettings& settings = {});

// Writes the report as text, followed by the trace when `explain`, or as one
// JSON object, the trace included, when `json`. Throws
// std::runtime_error, naming what failed (failureOf), when the run could not
// write every change, make it durable or record the update.
void printReport(const RunReport& report, bool json, bool explain, std::ostream& out);

// The device and inode numbers of --device-identity DEV:INO. Throws
// UsageError when `text` is not of that form.
FileIdentity parseDeviceIdentity(const std::string& text);

// The bundled input-mode data file.
std::string bundledInputModesPath(FileSystem& files);

}  // namespace kb::host
