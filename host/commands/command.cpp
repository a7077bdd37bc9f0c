/*
 * Reads the words of a command line against a tree of declared commands, stores what it finds
 * through pointers to the callers' variables, and runs the action of the command it ends at.
 * Declaring comes first, and the targets must stay alive until run() is done. run() walks the
 * words once from the root, moving down at each command name, and hands options to takeOption()
 * and other words to takeArgument(). What is missing or in conflict shows only at the end, in
 * checkComplete(). The parsing state is never reset, so one tree reads one command line.
 */
#include "host/commands/command.h"

#include <cctype>

#include "host/common/host_error.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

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
      // `at` stops on the value's own word, not after it; the loop in run() takes the last step.
      ++at;
    }
    if (value.empty()) throw UsageError(option.name + " needs " + option.needs + ", not an empty one");
    // A second value is refused even when it equals the first, unlike a repeated flag.
    if (option.given) {
      throw UsageError("the option " + option.name + " is given twice (" + quotedExcerpt(*option.given) + " and " +
                       quotedExcerpt(value) + "); give it once");
    }
    *option.value = value;
  } else {
    if (valueGiven && value != "true" && value != "false") {
      throw UsageError("the flag " + option.name + " takes no value (or true or false), not " + quotedExcerpt(value));
    }
    // A bare flag counts as "true", so "--x --x=true" agrees with itself, while "--x --x=false" is
    // refused below.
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

// Commands are held by pointer, so the reference returned, and the parent_ of commands below it,
// stay valid as commands_ grows. std::make_unique could not call the private constructor.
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

// options_ is a deque: adding at its end leaves references to earlier options valid, and callers
// go on setting fields through the one returned.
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
  // Groups count from 1, as 0 means none: the number is the size after adding, and group() takes 1
  // off again.
  currentGroup_ = groups_.size();
}

// Marks only options already declared. The names must be those of flags, since checkComplete()
// reads *option.flag of each option marked; a flag named in two choices keeps the later one.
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

// Looks here first and then upwards, so a command's own option hides one of the same name above. A
// name from run() begins with "-", so it cannot match an empty shortName.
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
    // argumentsTaken_ stays on this argument, so it takes every later word too, and nothing
    // declared after it could be filled.
    case Argument::Count::OneOrMore:
      argument.many->push_back(word);
      break;
  }
  return true;
}

void Command::checkComplete() const {
  if (!commands_.empty()) throw UsageError("no command given (commands: " + commandList() + ")");
  // Starts at the first argument not counted as taken. A OneOrMore argument is never counted, so
  // its list tells whether it got a word; an Optional one may stay unfilled.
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
    // The flag's value counts, not its presence: "--xml=false --json" gives one.
    for (const Option& option : options_) given += option.choice == choice && *option.flag ? 1 : 0;
    if (given > 1) throw UsageError(choices_[choice - 1].what + ": give one of them");
  }
}

// Called when no declared argument can take the word. Only the first option marked
// alsoAfterArguments is considered, and only by its exact name: "--create=true" is refused here.
void Command::takeFlagAfterArguments(const std::string& word) {
  for (Option& option : options_) {
    if (!option.alsoAfterArguments) continue;
    if (word != option.name) {
      throw UsageError("unexpected argument " + quotedExcerpt(word) + " after " + arguments_.back().name + " (only " +
                       option.name + " may follow)");
    }
    size_t at = 0;
    takeOption({word}, at, option);
    return;
  }
  throw UsageError("unexpected argument " + quotedExcerpt(word));
}

int Command::run(const std::vector<std::string>& words, std::ostream& out, const Command*& reached) {
  Command* command = this;
  // Kept in step with `command`, so the caller has the right one even when a later word throws.
  reached = command;
  bool argumentsOnly = false;
  for (size_t at = 0; at < words.size(); ++at) {
    const std::string& word = words[at];
    // Only the first "--" is special; a second is an ordinary word. Command names are still looked
    // up after it.
    if (!argumentsOnly && word == "--") {
      argumentsOnly = true;
    } else if (!argumentsOnly && isOptionWord(word)) {
      Option* option = command->findOption(word.substr(0, word.find('=')));
      if (option == nullptr) throw UsageError("unknown option " + quotedExcerpt(word));
      takeOption(words, at, *option);
      // Ends the reading at once: later words are not looked at and nothing missing is reported.
      // `command` is the one reached so far, so "--help run" shows the help of kbmigrate itself,
      // while "--help=false" reads on.
      if (option->instead && *option->flag) return option->instead(*command, out);
    } else if (!command->commands_.empty()) {
      Command* named = command->findCommand(word);
      if (named == nullptr) {
        throw UsageError("unknown command " + quotedExcerpt(word) + " (commands: " + command->commandList() + ")");
      }
      command = named;
      reached = command;
    } else if (command->takeArgument(word)) {
      // Stays set for the remaining words, so one such as "-x" is then an argument too.
      argumentsOnly = argumentsOnly || command->argumentsAfterFirst_;
    } else {
      command->takeFlagAfterArguments(word);
    }
  }
  // The action runs only after every check has passed; a command without commands of its own must
  // have been given one.
  command->checkComplete();
  return command->action_(out);
}

}  // namespace kb::host
