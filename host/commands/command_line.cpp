#include "host/commands/command_line.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
#include "host/common/resource_paths.h"
#include "host/common/standard_output.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  done\n"
    "  1  failed: a write, the output or a read of the device failed (the device may hold part of the\n"
    "     work; no file is torn); also a domain or key that is not there, for prefs read and delete\n"
    "  2  a usage error, or an unreadable DEVICE, device.plist or input-mode data; nothing was changed\n";

// CLI11's help, with a hidden positional (--create after VALUE) shown in the
// usage line as the word it stands for, its description.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_usage(const CLI::Option* option) const override {
    if (option->get_group().empty()) return "[" + option->get_description() + "]";
    return CLI::Formatter::make_option_usage(option);
  }
};

class CommandLine {
 public:
  CommandLine() {
    app_.formatter(std::make_shared<HelpFormatter>());
    app_.footer(kExitStatusHelp);
    app_.require_subcommand(1);
    app_.fallthrough();
    app_.set_version_flag("--version", std::string("kbmigrate ") + KB_VERSION, "Print the version and exit");
    app_.add_option("--plugin", plugin_, "The plug-in library to load")->capture_default_str();

    addRunCommand(app_, actions_, plugin_);
    addRestoreCommand(app_, actions_);
    addTestKeyboardsCommand(app_, actions_, plugin_);
    addBatchCommand(app_, actions_, plugin_);
    addSummarizeCommand(app_, actions_);
    addDemoCommand(app_, actions_, plugin_);
    addPrefsCommands(app_, actions_);
    help_ = app_.add_subcommand("help", "Show the help of a command: help [COMMAND [SUBCOMMAND]]");
    help_->add_option("COMMAND", helpTopic_, "The command, e.g. run or prefs write");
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

  // Prints the help of the command that `helpTopic_` names.
  int printHelp(std::ostream& out) {
    const CLI::App* command = &app_;
    for (const std::string& name : helpTopic_) {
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
    const CLI::App* command = chosen();
    if (command == help_) return printHelp(out);
    for (const auto& [app, action] : actions_) {
      if (app == command) return action(out);
    }
    return kExitSuccess;
  }

  CLI::App app_{"kbmigrate: runs the keyboard-settings migration plug-in on a device directory", "kbmigrate"};
  std::string plugin_ = bundledPluginPath();
  std::vector<std::string> helpTopic_;
  Actions actions_;
  CLI::App* help_;
};

}  // namespace

int runCommandLine(int argc, char** argv) {
  prepareStandardDescriptors();
  StandardOutput out;
  int status = CommandLine().run(argc, argv, out);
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
