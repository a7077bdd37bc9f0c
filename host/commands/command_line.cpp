/*
 * Builds the command tree, reads the program's arguments with it, and turns what comes back, a
 * status or an exception, into an exit status and a message on stderr. The tree, the common words
 * and the flags live in one object, because the options point at its members and the commands
 * refer to its common words. runCommandLine() prepares the standard descriptors before it opens
 * the output, and judges that output only after the last flush, as a failed write can still change
 * the status.
 */
#include "host/commands/command_line.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "host/commands/commands.h"
#include "host/commands/help.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
#include "host/common/resource_paths.h"
#include "host/common/standard_output.h"

namespace kb::host {

// value_or() has its argument worked out first, so the bundled path is looked up even when
// --plugin was given.
std::string CommonWords::pluginPath() const { return plugin.value_or(bundledPluginPath(files)); }

namespace {

constexpr const char* kExitStatusHelp =
    "  0  done\n"
    "  1  failed: a write, the output or a read of the device failed (the device may hold part of the\n"
    "     work; no file is torn); also a domain or key that is not there, for prefs read and delete\n"
    "  2  a usage error, or an unreadable DEVICE, device.plist or input-mode data; nothing was changed\n";

class CommandLine {
 public:
  explicit CommandLine(FileSystem& files) : common_(files) {
    kbmigrate_.exitStatus(kExitStatusHelp);
    kbmigrate_.option("--plugin", "PATH", common_.plugin, "The plug-in library to load",
                      "the path of a plug-in library")
        .shownDefault = bundledPluginPath(files);
    Option& version = kbmigrate_.flag("--version", version_, "Print the version and exit");
    version.alone = true;
    version.instead = [](const Command&, std::ostream& out) {
      out << "kbmigrate " << KB_VERSION << "\n";
      return kExitSuccess;
    };
    Option& help = kbmigrate_.flag("--help", help_, "Print this help and exit");
    help.shortName = "-h";
    help.instead = [](const Command& reached, std::ostream& out) {
      printHelp(reached, out);
      return kExitSuccess;
    };

    // The order here is the order in which the help and the "unknown command" message list the
    // commands.
    addRunCommand(kbmigrate_, common_);
    addTestKeyboardsCommand(kbmigrate_, common_);
    addRestoreCommand(kbmigrate_, common_);
    addBatchCommand(kbmigrate_, common_);
    addSummarizeCommand(kbmigrate_, common_);
    addDemoCommand(kbmigrate_, common_);
    addPrefsCommands(kbmigrate_, common_);
    helpCommand_ = &addHelpCommand(kbmigrate_);
  }

  int run(int argc, char** argv, std::ostream& out) {
    // Set outside the try block, so that the handlers can read it after run() has thrown.
    const Command* reached = &kbmigrate_;
    try {
      return kbmigrate_.run(std::vector<std::string>(argv + 1, argv + argc), out, reached);
    } catch (const UsageError& e) {
      // The help command's mistakes are in naming another command.
      const Command* command = reached == helpCommand_ ? &kbmigrate_ : reached;
      printError(std::string(e.what()) + "; see " + command->path() + " --help", std::cerr);
      return kExitUsage;
    } catch (const HostError& e) {
      // What the command has already printed goes out ahead of the message on stderr.
      out.flush();
      printError(e.what(), std::cerr);
      return kExitUsage;
    } catch (const std::bad_alloc&) {
      // This handler and the JSON one must stand before that of std::exception, from which both
      // types derive; after it they would not be reached.
      out.flush();
      printError("out of memory; the command did not complete", std::cerr);
      return kExitFailure;
    } catch (const nlohmann::json::exception&) {
      // The JSON library's own words name none of the command's inputs.
      out.flush();
      printError("a JSON text could not be read or written; the command did not complete", std::cerr);
      return kExitFailure;
    } catch (const std::exception& e) {
      // A failed read or write of the device, or a failure of the system
      // below the host: the command did not complete.
      out.flush();
      printError(e.what(), std::cerr);
      return kExitFailure;
    }
  }

 private:
  Command kbmigrate_{"kbmigrate", "kbmigrate: runs the keyboard-settings migration plug-in on a device directory"};
  CommonWords common_;
  bool version_ = false, help_ = false;
  const Command* helpCommand_ = nullptr;
};

}  // namespace

int runCommandLine(int argc, char** argv, FileSystem& files) {
  prepareStandardDescriptors(files);
  StandardOutput out(files);
  int status = CommandLine(files).run(argc, argv, out);
  // A write can fail as late as this flush, so error() is read only after it.
  out.flush();
  if (out.error() == EPIPE) endAsClosedPipe();
  if (out.error() != 0) {
    printError(std::string("cannot write to stdout (") + std::strerror(out.error()) + "); the output is incomplete",
               std::cerr);
    // Only success is turned into failure; a status of 2 from the command stays 2.
    if (status == kExitSuccess) status = kExitFailure;
  }
  return status;
}

}  // namespace kb::host
