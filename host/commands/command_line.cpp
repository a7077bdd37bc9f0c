#include "host/commands/command_line.h"

#include <nlohmann/json.hpp>

#include <cctype>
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
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

constexpr const char* kExitStatusHelp =
    "  0  done\n"
    "  1  failed: a write, the output or a read of the device failed (the device may hold part of the\n"
    "     work; no file is torn); also a domain or key that is not there, for prefs read and delete\n"
    "  2  a usage error, or an unreadable DEVICE, device.plist or input-mode data; nothing was changed\n";

// Whether the parser takes `word` for an option: it begins with "-", and is
// neither "-" alone nor a negative number.
bool isOptionWord(const std::string& word) {
  return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1]));
}

// Takes the option that words[at] names, and its value, into `option`;
// `at` moves past the words it took.
void takeOption(const std::vector<std::string>& words, size_t& at, Option& option) {
  const std::string& word = words[at];
  const size_t equals = word.find('=');
  const bool valueGiven = equals != std::string::npos;
  std::string value = valueGiven ? word.substr(equals + 1) : std::string();
  if (option.takesValue()) {
    if (!valueGiven) {
      if (at + 1 == words.size()) throw UsageError("the option " + option.name + " needs a value");
      const std::string& next = words[at + 1];
      if (next == "--" || isOptionWord(next)) {
        throw UsageError("the option " + option.name + " needs a value; " + quotedExcerpt(next) + " after it " +
                         (next == "--" ? "ends the options" : "is an option") +
                         " (a value that begins with \"-\" is written " + option.name + "=-...)");
      }
      value = next;
      ++at;
    }
    if (value.empty()) throw UsageError(option.name + " needs " + option.needs + ", not an empty one");
    if (option.given) {
      throw UsageError("the option " + option.name + " is given twice (" + quotedExcerpt(*option.given) + " and " +
                       quotedExcerpt(value) + "); give it once");
    }
    *option.value = value;
  } else {
    if (valueGiven && value != "true" && value != "false") {
      throw UsageError("the flag " + option.name + " takes no value (or true or false), not " + quotedExcerpt(value));
    }
    if (!valueGiven) value = "true";
    if (option.given && *option.given != value) {
      throw UsageError("the flag " + option.name + " is given twice, as " + *option.given + " and as " + value +
                       "; give it once");
    }
    *option.flag = value == "true";
  }
  option.given = value;
}

}  // namespace

Command::Command(std::string name, std::string summary) : Command(std::move(name), std::move(summary), nullptr) {}

Command::Command(std::string name, std::string summary, Command* parent)
    : name_(std::move(name)), summary_(std::move(summary)), parent_(parent) {}

Command& Command::addCommand(std::string name, std::string summary) {
  commands_.push_back(std::unique_ptr<Command>(new Command(std::move(name), std::move(summary), this)));
  return *commands_.back();
}

void Command::argument(std::string name, std::string& target, std::string help) {
  arguments_.push_back({std::move(name), std::move(help), Argument::Count::One, &target, nullptr, nullptr});
}

void Command::optionalArgument(std::string name, std::optional<std::string>& target, std::string help) {
  arguments_.push_back({std::move(name), std::move(help), Argument::Count::Optional, nullptr, &target, nullptr});
}

void Command::arguments(std::string name, std::vector<std::string>& target, std::string help) {
  arguments_.push_back({std::move(name), std::move(help), Argument::Count::OneOrMore, nullptr, nullptr, &target});
}

Option& Command::add(Option option) {
  option.group = currentGroup_;
  options_.push_back(std::move(option));
  return options_.back();
}

Option& Command::flag(std::string name, bool& target, std::string help) {
  return add({.name = std::move(name), .help = std::move(help), .flag = &target});
}

Option& Command::option(std::string name, std::string valueName, std::optional<std::string>& target,
                        std::string help, std::string needs) {
  return add({.name = std::move(name),
              .valueName = std::move(valueName),
              .help = std::move(help),
              .needs = std::move(needs),
              .value = &target});
}

Option& Command::requiredOption(std::string name, std::string valueName, std::optional<std::string>& target,
                                std::string help, std::string needs) {
  Option& option = this->option(std::move(name), std::move(valueName), target, std::move(help), std::move(needs));
  option.required = true;
  return option;
}

void Command::startGroup(std::string usageName, std::string heading) {
  groups_.push_back({std::move(usageName), std::move(heading)});
  currentGroup_ = groups_.size();
}

void Command::oneOf(const std::vector<std::string>& names, std::string what) {
  choices_.push_back({names, std::move(what)});
  for (Option& option : options_) {
    for (const std::string& name : names) {
      if (option.name == name) option.choice = choices_.size();
    }
  }
}

std::string Command::path() const {
  return parent_ == nullptr ? name_ : parent_->path() + " " + name_;
}

const std::string& Command::exitStatus() const {
  return exitStatus_.empty() && parent_ != nullptr ? parent_->exitStatus() : exitStatus_;
}

std::string Command::commandList() const {
  std::string list;
  for (size_t i = 0; i < commands_.size(); ++i) {
    if (i > 0) list += i + 1 == commands_.size() ? " or " : ", ";
    list += commands_[i]->name();
  }
  return list;
}

Option* Command::findOption(const std::string& name) {
  for (Option& option : options_) {
    if (option.name == name || option.shortName == name) return &option;
  }
  return parent_ == nullptr ? nullptr : parent_->findOption(name);
}

Command* Command::findCommand(const std::string& name) {
  for (const std::unique_ptr<Command>& command : commands_) {
    if (command->name() == name) return command.get();
  }
  return nullptr;
}

bool Command::takeArgument(const std::string& word) {
  if (argumentsTaken_ == arguments_.size()) return false;
  Argument& argument = arguments_[argumentsTaken_];
  switch (argument.count) {
    case Argument::Count::One:
      *argument.one = word;
      ++argumentsTaken_;
      break;
    case Argument::Count::Optional:
      *argument.optional = word;
      ++argumentsTaken_;
      break;
    case Argument::Count::OneOrMore:
      argument.many->push_back(word);
      break;
  }
  return true;
}

void Command::checkComplete() const {
  if (!commands_.empty()) throw UsageError("no command given (commands: " + commandList() + ")");
  for (size_t i = argumentsTaken_; i < arguments_.size(); ++i) {
    const Argument& argument = arguments_[i];
    if (argument.count == Argument::Count::One || (argument.many != nullptr && argument.many->empty())) {
      throw UsageError("the argument " + argument.name + " is missing");
    }
  }
  for (const Option& option : options_) {
    if (option.required && !option.given) throw UsageError("the option " + option.name + " is missing");
  }
  for (size_t choice = 1; choice <= choices_.size(); ++choice) {
    size_t given = 0;
    for (const Option& option : options_) given += option.choice == choice && *option.flag ? 1 : 0;
    if (given > 1) throw UsageError(choices_[choice - 1].what + ": give one of them");
  }
}

void Command::takeFlagAfterArguments(const std::string& word) {
  for (Option& option : options_) {
    if (!option.alsoAfterArguments) continue;
    if (word != option.name) {
      throw UsageError("unexpected argument " + quotedExcerpt(word) + " after " + arguments_.back().name + " (only " +
                       option.name + " may follow)");
    }
    *option.flag = true;
    option.given = "true";
    return;
  }
  throw UsageError("unexpected argument " + quotedExcerpt(word));
}

int Command::run(const std::vector<std::string>& words, std::ostream& out, const Command*& reached) {
  Command* command = this;
  reached = command;
  bool argumentsOnly = false;
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    if (!argumentsOnly && word == "--") {
      argumentsOnly = true;
    } else if (!argumentsOnly && isOptionWord(word)) {
      Option* option = command->findOption(word.substr(0, word.find('=')));
      if (option == nullptr) throw UsageError("unknown option " + quotedExcerpt(word));
      takeOption(words, at, *option);
      if (option->instead && *option->flag) return option->instead(*command, out);
    } else if (!command->commands_.empty()) {
      Command* named = command->findCommand(word);
      if (named == nullptr) {
        throw UsageError("unknown command " + quotedExcerpt(word) + " (commands: " + command->commandList() + ")");
      }
      command = named;
      reached = command;
    } else if (command->takeArgument(word)) {
      argumentsOnly = argumentsOnly || command->argumentsAfterFirst_;
    } else {
      command->takeFlagAfterArguments(word);
    }
  }
  command->checkComplete();
  return command->action_(out);
}

std::string CommonWords::pluginPath() const { return plugin.value_or(bundledPluginPath()); }

namespace {

class CommandLine {
 public:
  CommandLine() {
    kbmigrate_.exitStatus(kExitStatusHelp);
    kbmigrate_.option("--plugin", "PATH", common_.plugin, "The plug-in library to load",
                      "the path of a plug-in library")
        .shownDefault = bundledPluginPath();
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

    addRunCommand(kbmigrate_, common_);
    addTestKeyboardsCommand(kbmigrate_, common_);
    addRestoreCommand(kbmigrate_);
    addBatchCommand(kbmigrate_, common_);
    addSummarizeCommand(kbmigrate_);
    addDemoCommand(kbmigrate_, common_);
    addPrefsCommands(kbmigrate_);
    helpCommand_ = &addHelpCommand(kbmigrate_);
  }

  int run(int argc, char** argv, std::ostream& out) {
    const Command* reached = &kbmigrate_;
    try {
      return kbmigrate_.run(std::vector<std::string>(argv + 1, argv + argc), out, reached);
    } catch (const UsageError& e) {
      // The help command's mistakes are in naming another command.
      const Command* command = reached == helpCommand_ ? &kbmigrate_ : reached;
      printError(std::string(e.what()) + "; see " + command->path() + " --help", std::cerr);
      return kExitUsage;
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
  Command kbmigrate_{"kbmigrate", "kbmigrate: runs the keyboard-settings migration plug-in on a device directory"};
  CommonWords common_;
  bool version_ = false, help_ = false;
  const Command* helpCommand_ = nullptr;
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
