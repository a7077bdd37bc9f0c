#include "host/commands/command_line.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "host/fleet/batch_command.h"
#include "host/commands/prefs_commands.h"
#include "host/common/standard_output.h"
#include "host/device/backup_restore.h"
#include "host/commands/demo.h"
#include "host/device/device_lock.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
#include "host/device/migration_run.h"
#include "host/common/resource_paths.h"
#include "platform/interfaces/locale_service.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  done\n"
    "  1  failed: a write, the output or a read of the device failed (the device may hold part of the\n"
    "     work; no file is torn); also a domain or key that is not there, for prefs read and delete\n"
    "  2  a usage error, or an unreadable DEVICE, device.plist or input-mode data; nothing was changed\n";

constexpr const char* kLockWaitHelp =
    "Wait at most SECONDS for another command's lock on DEVICE, or another process's on its preferences (default "
    "300; 0 is --no-wait)";

void addRunOptions(CLI::App& command, RunOptions& options, std::optional<std::string>& lockWait) {
  command.add_option("--build", options.facts.build, "Current build version string");
  command.add_option("--device-class", options.facts.deviceClass, "Device class: a number, phone (1) or pad (3)");
  command.add_option("--screen-width", options.facts.screenWidth, "Main screen width");
  command.add_option("--screen-height", options.facts.screenHeight, "Main screen height");
  command.add_option("--screen-scale", options.facts.screenScale, "Main screen scale");
  command.add_flag("--internal", options.facts.internal, "Run as an internal variant of the system");
  command.add_option("--locale", options.locale, std::string("Current locale, instead of the user's ") + kLocaleKey);
  command.add_option("--input-modes", options.inputModes, "Input-mode data file, instead of the bundled one");
  command.add_flag("--dry-run", options.dryRun, "Migrate a scratch copy; DEVICE stays unchanged");
  command.add_flag("--json", options.json, "Print the report as JSON");
  command.add_flag("--explain", options.explain, "End the report with every write, deletion and removal in order, "
                                                 "each with its step");
  command.add_flag("--quiet", options.quiet, "Print no log lines (warnings and errors still show)");
  command.add_flag("--no-wait", options.noWait, "Refuse, rather than wait, while another command works on DEVICE");
  command.add_option("--lock-wait", lockWait, kLockWaitHelp)->option_text("SECONDS");
  command.add_option("--device-identity", options.deviceIdentity,
                     "Refuse DEVICE unless its folder has these device and inode numbers (batch gives its runs those "
                     "of the folder it found)")
      ->option_text("DEV:INO");
}

// CLI11's help, with a hidden positional (--create after VALUE) shown in the
// usage line as the word it stands for, its description.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_usage(const CLI::Option* option) const override {
    if (option->get_group().empty()) return "[" + option->get_description() + "]";
    return CLI::Formatter::make_option_usage(option);
  }
};

// The command line's words, as the parser fills them in.
struct Words {
  explicit Words(FileSystem& files) : plugin(bundledPluginPath(files)) {}

  std::string plugin;
  RunOptions run, test;
  RestoreOptions restore;
  BatchOptions batch;
  std::vector<std::string> summarized;
  std::optional<std::string> summarizedPage;
  std::string device, domain, key, value;
  std::optional<std::string> readKey;
  // A word after VALUE: --create, which there is not taken for an option, so
  // that a VALUE may begin with "-".
  std::optional<std::string> afterValue;
  // --lock-wait of run, test-keyboards and restore, as given.
  std::optional<std::string> runLockWait, testLockWait, restoreLockWait;
  bool json = false, create = false, xml = false, binary = false;
  std::vector<std::string> helpTopic;
};

class CommandLine {
 public:
  explicit CommandLine(FileSystem& files) : files_(files), words_(files) {
    app_.formatter(std::make_shared<HelpFormatter>());
    app_.footer(kExitStatusHelp);
    app_.require_subcommand(1);
    app_.fallthrough();
    app_.set_version_flag("--version", std::string("kbmigrate ") + KB_VERSION, "Print the version and exit");
    app_.add_option("--plugin", words_.plugin, "The plug-in library to load")->capture_default_str();

    run_ = app_.add_subcommand("run", "Migrate DEVICE once");
    run_->add_option("DEVICE", words_.run.device, "Device directory")->required();
    addRunOptions(*run_, words_.run, words_.runLockWait);
    run_->add_flag("--force", words_.run.force, "Migrate even when DEVICE is recorded as migrated to the build");
    run_->add_option("--backup", words_.run.backup,
                     "Keep the originals of what the run changes in DIR, a new or empty folder, for kbmigrate "
                     "restore (not with --dry-run)")
        ->option_text("DIR");

    restore_ = app_.add_subcommand("restore", "Put DEVICE back as it was before a run --backup DIR");
    restore_->add_option("DEVICE", words_.restore.device, "Device directory")->required();
    restore_->add_option("DIR", words_.restore.backup, "The backup folder that run --backup made")->required();
    restore_->add_flag("--no-wait", words_.restore.noWait,
                       "Refuse, rather than wait, while another command works on DEVICE");
    restore_->add_option("--lock-wait", words_.restoreLockWait, kLockWaitHelp)->option_text("SECONDS");

    test_ = app_.add_subcommand("test-keyboards", "Rewrite DEVICE's keyboard list alone, for a locale");
    test_->add_option("DEVICE", words_.test.device, "Device directory")->required();
    test_->add_option("--test-locale", testLocale_, "Locale handed to the test entry")->required();
    addRunOptions(*test_, words_.test, words_.testLockWait);

    batch_ = app_.add_subcommand("batch", "Migrate every device directory under ROOT..., each in a run of its own");
    batch_->add_option("ROOT", words_.batch.roots, "Folders to search for device directories")->required();
    batch_->add_option("--jobs", words_.batch.jobs, "Runs at a time (default: the number of processors)");
    batch_->add_flag("--dry-run", words_.batch.dryRun, "Migrate scratch copies; every device stays unchanged");
    batch_->add_option("--json-lines", words_.batch.jsonLines, "Write each device's outcome to FILE, a JSON line each");
    batch_->add_option("--shard", words_.batch.shard,
                       "Take only shard I of N (1/4 .. 4/4): every N-th of the devices found, in path order");
    batch_->add_option("--html", words_.batch.html, "Write the page of the fleet to OUT, one HTML file")
        ->option_text("OUT");
    batch_->add_option("--lock-wait", words_.batch.lockWait,
                       "Each run waits at most SECONDS for a lock on its device (default 300; 0: a locked device "
                       "fails at once)")
        ->option_text("SECONDS");
    batch_->footer(
        "Exit status:\n"
        "  0  every device migrated, or found migrated already\n"
        "  1  a device's run failed, a folder could not be searched, or a line or the page could not be written\n"
        "  2  a usage error, a ROOT that is missing or no folder, or a FILE or OUT that cannot be created; nothing "
        "ran\n");

    summarize_ = app_.add_subcommand("summarize", "Sum up the --json-lines files of batches (the shards of one)");
    summarize_->add_option("FILE", words_.summarized, "Files written by batch --json-lines")->required();
    summarize_->add_option("--html", words_.summarizedPage, "Write the page of the fleet to OUT, one HTML file")
        ->option_text("OUT");
    summarize_->footer(
        "Exit status:\n"
        "  0  done\n"
        "  1  a device in the files failed, or the page could not be written\n"
        "  2  a file cannot be read, or holds a line that is not a device's\n");

    demo_ = app_.add_subcommand("demo", "Migrate a copy of the bundled example device");

    prefs_ = app_.add_subcommand("prefs", "Read and change a device's preferences");
    prefs_->require_subcommand(1);
    read_ = prefs_->add_subcommand("read", "Print a value, or a whole domain");
    read_->add_option("DEVICE", words_.device, "Device directory")->required();
    read_->add_option("DOMAIN", words_.domain, "Preference domain")->required();
    read_->add_option("KEY", words_.readKey, "Key; the whole domain when left out (a KEY that begins with - "
                                             "follows --)");
    read_->add_flag("--json", words_.json, "Print JSON");
    write_ = prefs_->add_subcommand("write", "Store a value given as prefs read prints it");
    // After DEVICE every word is an argument, so that a KEY or a VALUE may
    // begin with "-" (-Infinity, -12, -Key).
    write_->positionals_at_end();
    write_->add_flag("--create", words_.create,
                     "Make DEVICE/Library/Preferences where it is missing (also after VALUE)");
    write_->add_option("DEVICE", words_.device, "Device directory")->required();
    write_->add_option("DOMAIN", words_.domain, "Preference domain")->required();
    write_->add_option("KEY", words_.key, "Key")->required();
    write_->add_option("VALUE", words_.value,
                       "As prefs read prints it, in JSON or text: \"text\", 12, 1.5, -inf, true, [..], {..}, "
                       "<0001feff> or {\"data\": base64}, 2024-05-01T12:00:00Z or {\"date\": ISO}; - reads it "
                       "from stdin")
        ->required();
    write_->add_option("AFTER", words_.afterValue, "--create")->group("");
    remove_ = prefs_->add_subcommand("delete", "Delete a key");
    remove_->positionals_at_end();
    remove_->add_option("DEVICE", words_.device, "Device directory")->required();
    remove_->add_option("DOMAIN", words_.domain, "Preference domain")->required();
    remove_->add_option("KEY", words_.key, "Key")->required();
    domains_ = prefs_->add_subcommand("domains", "List the domains that have a file");
    domains_->add_option("DEVICE", words_.device, "Device directory")->required();
    export_ = prefs_->add_subcommand("export", "Write a domain's content to stdout as a property list");
    export_->add_option("DEVICE", words_.device, "Device directory")->required();
    export_->add_option("DOMAIN", words_.domain, "Preference domain")->required();
    export_->add_flag("--xml", words_.xml, "In XML form (else in the form its file is kept in)");
    export_->add_flag("--binary", words_.binary, "In binary form");
    export_->add_flag("--json", words_.json, "As JSON, as prefs read --json prints it");

    help_ = app_.add_subcommand("help", "Show the help of a command: help [COMMAND [SUBCOMMAND]]");
    help_->add_option("COMMAND", words_.helpTopic, "The command, e.g. run or prefs write");
  }

  int run(int argc, char** argv, std::ostream& out) {
    try {
      app_.parse(argc, argv);
    } catch (const CLI::Success& e) {
      return app_.exit(e, out, std::cerr);
    } catch (const CLI::ParseError& e) {
      return usageError(parseErrorText(e));
    }
    try {
      return execute(out);
    } catch (const UsageError& e) {
      return usageError(e.what());
    } catch (const HostError& e) {
      out.flush();
      printError(e.what(), std::cerr);
      return kExitUsage;
    } catch (const std::bad_alloc&) {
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
  // The command the words chose, down to the last subcommand given.
  const CLI::App* chosen() const {
    const CLI::App* command = &app_;
    while (!command->get_subcommands().empty()) command = command->get_subcommands().front();
    return command;
  }

  // "kbmigrate prefs write" for that subcommand.
  static std::string commandPath(const CLI::App* command) {
    std::string path;
    for (; command->get_parent() != nullptr; command = command->get_parent()) path = " " + command->get_name() + path;
    return "kbmigrate" + path;
  }

  int usageError(const std::string& message) const {
    const CLI::App* command = chosen() == help_ ? &app_ : chosen();
    printError(message + "; see " + commandPath(command) + " --help", std::cerr);
    return kExitUsage;
  }

  // CLI11's complaint in the words of this program.
  std::string parseErrorText(const CLI::ParseError& e) const {
    const std::string what = e.what();
    // "--build: 1 required TEXT missing": the option comes first.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && what.rfind("-", 0) == 0) {
      return "the option " + what.substr(0, what.find(':')) + " needs a value";
    }
    // "Could not convert: --json = abc", of a flag given a value.
    const size_t equals = what.find(" = ");
    if (dynamic_cast<const CLI::ConversionError*>(&e) && equals != std::string::npos) {
      const size_t name = what.find(": ") + 2;
      return "the flag " + what.substr(name, equals - name) + " takes no value (or true or false), not " +
             quotedExcerpt(what.substr(equals + 3));
    }
    const CLI::App* command = chosen();
    const std::vector<std::string> leftOver = app_.remaining(true);
    if (command->get_require_subcommand_min() > 0) {
      const std::string choices = command == &app_
                                      ? "run, test-keyboards, restore, batch, summarize, demo, prefs or help"
                                      : "read, write, delete, domains or export";
      if (!leftOver.empty()) {
        return "unknown command " + quotedExcerpt(leftOver.front()) + " (commands: " + choices + ")";
      }
      return "no command given (commands: " + choices + ")";
    }
    if (!leftOver.empty()) {
      const std::string& word = leftOver.front();
      if (word.size() > 1 && word[0] == '-') return "unknown option " + quotedExcerpt(word);
      return "unexpected argument " + quotedExcerpt(word);
    }
    for (const CLI::Option* option : command->get_options()) {
      if (!option->get_required() || option->count() > 0) continue;
      return (option->get_positional() ? "the argument " : "the option ") + option->get_name() + " is missing";
    }
    return "the arguments cannot be read (" + what + ")";
  }

  // Prints the help of the command that `words_.helpTopic` names.
  int printHelp(std::ostream& out) {
    const CLI::App* command = &app_;
    for (const std::string& name : words_.helpTopic) {
      const CLI::App* sub = nullptr;
      for (const CLI::App* candidate : command->get_subcommands({})) {
        if (candidate->get_name() == name) sub = candidate;
      }
      if (sub == nullptr) throw UsageError("no command " + quotedExcerpt(name) + " to show the help of");
      command = sub;
    }
    out << command->get_formatter()->make_help(command, commandPath(command), CLI::AppFormatMode::Normal);
    return kExitSuccess;
  }

  int execute(std::ostream& out) {
    if (*run_) {
      words_.run.plugin = words_.plugin;
      if (words_.runLockWait) words_.run.lockWait = parseLockWait(*words_.runLockWait);
      runMigrationCommand(files_, words_.run, out);
    } else if (*test_) {
      words_.test.plugin = words_.plugin;
      words_.test.testLocale = testLocale_;
      if (words_.testLockWait) words_.test.lockWait = parseLockWait(*words_.testLockWait);
      runMigrationCommand(files_, words_.test, out);
    } else if (*restore_) {
      if (words_.restoreLockWait) words_.restore.lockWait = parseLockWait(*words_.restoreLockWait);
      runRestoreCommand(files_, words_.restore, out);
    } else if (*batch_) {
      words_.batch.plugin = words_.plugin;
      return runBatch(files_, words_.batch, out);
    } else if (*summarize_) {
      return runSummarize(files_, words_.summarized, words_.summarizedPage, out);
    } else if (*demo_) {
      runDemo(files_, words_.plugin, out);
    } else if (*read_) {
      return prefsRead(files_, words_.device, words_.domain, words_.readKey, words_.json, out);
    } else if (*write_) {
      if (words_.afterValue && *words_.afterValue != "--create") {
        throw UsageError("unexpected argument " + quotedExcerpt(*words_.afterValue) +
                         " after VALUE (only --create may follow)");
      }
      const bool create = words_.create || words_.afterValue.has_value();
      prefsWrite(files_, words_.device, words_.domain, words_.key, words_.value, create);
    } else if (*remove_) {
      return prefsDelete(files_, words_.device, words_.domain, words_.key);
    } else if (*domains_) {
      prefsDomains(files_, words_.device, out);
    } else if (*export_) {
      if (int{words_.xml} + int{words_.binary} + int{words_.json} > 1) {
        throw UsageError("--xml, --binary and --json choose the form: give one of them");
      }
      const ExportForm form = words_.xml      ? ExportForm::Xml
                              : words_.binary ? ExportForm::Binary
                              : words_.json   ? ExportForm::Json
                                              : ExportForm::Stored;
      return prefsExport(files_, words_.device, words_.domain, form, out);
    } else if (*help_) {
      return printHelp(out);
    }
    return kExitSuccess;
  }

  FileSystem& files_;
  CLI::App app_{"kbmigrate: runs the keyboard-settings migration plug-in on a device directory", "kbmigrate"};
  Words words_;
  std::string testLocale_;
  CLI::App *run_, *test_, *restore_, *batch_, *summarize_, *demo_, *prefs_, *read_, *write_, *remove_, *domains_,
      *export_, *help_;
};

}  // namespace

int runCommandLine(int argc, char** argv, FileSystem& files) {
  prepareStandardDescriptors(files);
  StandardOutput out(files);
  int status = CommandLine(files).run(argc, argv, out);
  out.flush();
  if (out.error() == EPIPE) endAsClosedPipe();
  if (out.error() != 0) {
    printError(std::string("cannot write to stdout (") + std::strerror(out.error()) + "); the output is incomplete",
               std::cerr);
    if (status == kExitSuccess) status = kExitFailure;
  }
  return status;
}

}  // namespace kb::host
