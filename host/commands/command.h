// The words of kbmigrate's command line. Every command declares its
// arguments and options once, on a Command; the words are read by that
// declaration, and the help and the usage lines are made from it (help.h),
// so that what the program takes and what its help says cannot part.
//
// How the words are read:
//   - An option is a word that begins with "-", other than "-" alone and a
//     "-" followed by a digit (a negative number), which are values.
//   - A flag is given as "--name", or "--name=true" or "--name=false"; it
//     takes no other value.
//   - An option that takes a value takes the word after it, unless that word
//     is an option or "--", or the value after "=": a value that begins with
//     "-" is written "--name=-x". An empty value is refused.
//   - An option that takes a value is given once; a flag may be given again
//     with the same value.
//   - "--" ends the options: every word after it is an argument.
//   - The options of kbmigrate itself (--plugin, --help, --version) hold in
//     every command.
// A word that does not fit is a usage error (UsageError), which names it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kb::host {

class Command;

// One option of a command, as declared.
struct Option {
  std::string name{};  // "--backup"
  std::string shortName{};  // "-h", or empty
  // The word that stands for its value in the help ("DIR"); empty for a
  // flag.
  std::string valueName{};
  std::string help{};
  // What the value is, for the message that refuses an empty one: "--html
  // needs the path of the page to write, not an empty one".
  std::string needs{};
  // Shown after the help as "(default: ...)".
  std::string shownDefault{};
  // The heading of the options shown together with it; 0 for none.
  size_t group = 0;
  // The set of flags of which it is one, at most one of them given; 0 for
  // none.
  size_t choice = 0;
  bool required = false;
  // A flag that may also follow the last argument, where every other word
  // is an argument (prefs write VALUE --create).
  bool alsoAfterArguments = false;
  // Given alone, on a usage line of its own ("kbmigrate --version").
  bool alone = false;
  // Where the parser puts what was given.
  bool* flag = nullptr;
  std::optional<std::string>* value = nullptr;
  // Set for --help and --version: what giving it does, instead of the
  // command, at the command the parser has reached.
  std::function<int(const Command& reached, std::ostream& out)> instead{};
  // As given so far: the value, or "true" or "false" for a flag.
  std::optional<std::string> given{};

  bool takesValue() const { return !valueName.empty(); }
};

// One argument of a command, in the order they come.
struct Argument {
  enum class Count { One, Optional, OneOrMore };
  std::string name;  // "DEVICE"
  std::string help;
  Count count = Count::One;
  std::string* one = nullptr;
  std::optional<std::string>* optional = nullptr;
  std::vector<std::string>* many = nullptr;
};

// kbmigrate, or one of its commands, or a command of a command (prefs read).
// A command either has commands of its own or takes arguments and does
// something.
class Command {
 public:
  // What the command does, once its words are read; answers the exit
  // status.
  using Action = std::function<int(std::ostream& out)>;

  // kbmigrate itself.
  Command(std::string name, std::string summary);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  Command& addCommand(std::string name, std::string summary);

  // Arguments, in the order they are declared: a required one, an optional
  // one (only ones of these may follow it) and a last one that takes every
  // further argument, at least one.
  void argument(std::string name, std::string& target, std::string help);
  void optionalArgument(std::string name, std::optional<std::string>& target, std::string help);
  void arguments(std::string name, std::vector<std::string>& target, std::string help);
  // After the first argument, every word is an argument, so that one may
  // begin with "-".
  void argumentsAfterFirst() { argumentsAfterFirst_ = true; }

  Option& flag(std::string name, bool& target, std::string help);
  Option& option(std::string name, std::string valueName, std::optional<std::string>& target, std::string help,
                 std::string needs);
  Option& requiredOption(std::string name, std::string valueName, std::optional<std::string>& target,
                         std::string help, std::string needs);

  // The options declared until endGroup() are shown under `heading` in the
  // help, and as "[USAGENAME]" on the usage line.
  void startGroup(std::string usageName, std::string heading);
  void endGroup() { currentGroup_ = 0; }
  // At most one of the flags `names`, declared before, may be given; `what`
  // says what they choose: "--xml, --binary and --json choose the form".
  void oneOf(const std::vector<std::string>& names, std::string what);

  // The exit statuses of the command, for its help; a command's commands
  // share it unless they have their own.
  void exitStatus(std::string text) { exitStatus_ = std::move(text); }
  void action(Action action) { action_ = std::move(action); }

  const std::string& name() const { return name_; }
  const std::string& summary() const { return summary_; }
  // "kbmigrate prefs write".
  std::string path() const;
  const Command* parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& commands() const { return commands_; }
  const std::deque<Option>& options() const { return options_; }
  const std::vector<Argument>& arguments() const { return arguments_; }
  // Group `index` of Option::group: "fact flags", and its heading.
  struct Group {
    std::string usageName, heading;
  };
  const Group& group(size_t index) const { return groups_[index - 1]; }
  // Choice `index` of Option::choice: the names of its flags, and what they
  // choose.
  struct Choice {
    std::vector<std::string> names;
    std::string what;
  };
  const Choice& choice(size_t index) const { return choices_[index - 1]; }
  const std::string& exitStatus() const;
  // "run, test-keyboards, ... or help".
  std::string commandList() const;

  // Reads `words` (the arguments of the program, after its name) into the
  // targets and runs the command they choose, or what --help or --version
  // does. `reached` is the last command named, for the message of a usage
  // error; throws UsageError when a word does not fit.
  int run(const std::vector<std::string>& words, std::ostream& out, const Command*& reached);

 private:
  Command(std::string name, std::string summary, Command* parent);

  Option& add(Option option);
  // The option `name` of this command or of one above it.
  Option* findOption(const std::string& name);
  Command* findCommand(const std::string& name);
  // Takes `word` as the next argument; false when there is none left.
  bool takeArgument(const std::string& word);
  // Takes `word`, given after every argument: the flag that may follow them,
  // or else a usage error.
  void takeFlagAfterArguments(const std::string& word);
  // Throws UsageError for an argument or an option that is missing, or two
  // flags of one choice.
  void checkComplete() const;

  std::string name_, summary_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> commands_;
  std::deque<Option> options_;
  std::vector<Argument> arguments_;
  size_t argumentsTaken_ = 0;
  bool argumentsAfterFirst_ = false;
  std::vector<Group> groups_;
  size_t currentGroup_ = 0;
  std::vector<Choice> choices_;
  std::string exitStatus_;
  Action action_;
};

}  // namespace kb::host
