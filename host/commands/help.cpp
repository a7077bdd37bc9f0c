// `kbmigrate help`, --help, and the usage lines, all made from what each
// command declares.
#include "host/commands/help.h"

#include <algorithm>
#include <sstream>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

// The widest line of a help, in columns; a usage line, which the help
// indents by two, is two narrower.
constexpr size_t kWidth = 100;
constexpr size_t kUsageWidth = kWidth - 2;
// The widest column of names (options, arguments, commands) in a help.
constexpr size_t kNameColumn = 30;

// `start` followed by `words`, a space between two words, broken into lines
// of at most `width` columns where a word would pass it; the later lines
// begin with `indent` spaces. A word wider than a line has a line of its
// own.
std::vector<std::string> wrap(std::string start, const std::vector<std::string>& words, size_t indent,
                              size_t width = kWidth) {
  std::vector<std::string> lines;
  std::string line = std::move(start);
  bool wordOnLine = false;
  for (const std::string& word : words) {
    // The 1 is the space between two words. A word too wide for any line is put down whole, as the
    // first on its line is not tested. With width 10, indent 2, start "ab " and the words cde, fgh
    // and ijkl, "ab cde fgh" is just 10 and fits; ijkl would make 15 and begins a new line.
    if (wordOnLine && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.assign(indent, ' ');
      wordOnLine = false;
    }
    if (wordOnLine) line += ' ';
    line += word;
    wordOnLine = true;
  }
  lines.push_back(line);
  return lines;
}

// Splits at any white space and drops it, so line breaks and double spaces in a help text do not
// reach the output.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::string optionLabel(const Option& option) {
  std::string label = option.shortName.empty() ? option.name : option.shortName + ", " + option.name;
  return option.takesValue() ? label + " " + option.valueName : label;
}

// The words of the usage line of a command that runs, after its path.
std::vector<std::string> usageWords(const Command& command) {
  std::vector<std::string> words;
  // Optional arguments nest, as each can only be given after the one before it. COMMAND and
  // SUBCOMMAND build "[COMMAND [SUBCOMMAND" in `optional` and "]]" in `closing`, joined below into
  // one word that wrap() does not break.
  std::string optional, closing;
  for (const Argument& argument : command.arguments()) {
    switch (argument.count) {
      case Argument::Count::One:
        words.push_back(argument.name);
        break;
      case Argument::Count::OneOrMore:
        words.push_back(argument.name + "...");
        break;
      case Argument::Count::Optional:
        optional += (optional.empty() ? "[" : " [") + argument.name;
        closing += "]";
        break;
    }
  }
  if (!optional.empty()) words.push_back(optional + closing);
  // Required options come right after the arguments, without brackets, wherever they were
  // declared.
  for (const Option& option : command.options()) {
    if (option.required) words.push_back(optionLabel(option));
  }
  // A group or choice is written at the first of its options, found by comparing with the optional
  // one before. The flags of a choice therefore have to be declared in a row to appear once. Flags
  // in a group show as the group, whatever their choice.
  size_t lastGroup = 0, lastChoice = 0;
  for (const Option& option : command.options()) {
    if (option.required) continue;
    if (option.group != 0) {
      if (option.group != lastGroup) words.push_back("[" + command.group(option.group).usageName + "]");
    } else if (option.choice != 0) {
      if (option.choice != lastChoice) {
        std::string names;
        for (const std::string& name : command.choice(option.choice).names) names += (names.empty() ? "" : "|") + name;
        words.push_back("[" + names + "]");
      }
    } else {
      words.push_back("[" + optionLabel(option) + "]");
    }
    lastGroup = option.group;
    lastChoice = option.choice;
  }
  return words;
}

// The commands that run, below `command`, in the order they are declared.
void collectLeaves(const Command& command, std::vector<const Command*>& leaves) {
  // Goes depth first and leaves out commands that only hold others: prefs is not listed, but its
  // commands are, in its place.
  for (const std::unique_ptr<Command>& below : command.commands()) {
    if (below->commands().empty()) {
      leaves.push_back(below.get());
    } else {
      collectLeaves(*below, leaves);
    }
  }
}

// One entry of a list of names: the name, and its description beside it.
void writeEntry(const std::string& name, const std::string& description, const std::string& shownDefault,
                size_t column, std::ostream& out) {
  std::vector<std::string> words = wordsOf(description);
  // Added as a single word, so wrap() does not split the default over two lines even when it
  // contains spaces.
  if (!shownDefault.empty()) words.push_back("(default: " + shownDefault + ")");
  std::string start = "  " + name;
  // Two spaces must remain before the description. With column 30, a name of 26 characters takes
  // 28 with its indent and fits; one of 27 gets a line of its own.
  if (start.size() + 2 > column) {
    out << escaped(start) << "\n";
    start.clear();
  }
  start.resize(column, ' ');
  for (const std::string& line : wrap(start, words, column)) out << escaped(line) << "\n";
}

void writeOptions(const Command& command, size_t group, size_t column, std::ostream& out) {
  for (const Option& option : command.options()) {
    if (option.group == group) writeEntry(optionLabel(option), option.help, option.shownDefault, column, out);
  }
}

const Command& rootOf(const Command& command) {
  return command.parent() == nullptr ? command : rootOf(*command.parent());
}

}  // namespace

std::vector<std::string> usageLines(const Command& command) {
  std::vector<std::string> lines;
  if (command.commands().empty()) {
    const std::vector<std::string> words = usageWords(command);
    if (words.empty()) return {command.path()};
    // Later lines are indented by the length of this start, so they line up under the first word
    // after the path.
    const std::string start = command.path() + " ";
    return wrap(start, words, start.size(), kUsageWidth);
  }
  std::vector<const Command*> leaves;
  collectLeaves(command, leaves);
  for (const Command* leaf : leaves) {
    for (std::string& line : usageLines(*leaf)) lines.push_back(std::move(line));
  }
  for (const Option& option : command.options()) {
    if (option.alone) lines.push_back(command.path() + " " + option.name);
  }
  return lines;
}

void printHelp(const Command& command, std::ostream& out) {
  const Command& root = rootOf(command);
  std::vector<const Command*> leaves;
  collectLeaves(command, leaves);
  // Every leaf's path begins with this, so cutting it off leaves "prefs write" in the help of
  // kbmigrate and "write" in that of prefs, and the subtraction below cannot pass zero.
  const std::string prefix = command.path() + " ";
  size_t widest = 0;
  for (const Command* leaf : leaves) widest = std::max(widest, leaf->path().size() - prefix.size());
  // Room for "..." is counted for every argument, though only a OneOrMore one shows it.
  for (const Argument& argument : command.arguments()) widest = std::max(widest, argument.name.size() + 3);
  for (const Option& option : command.options()) widest = std::max(widest, optionLabel(option).size());
  for (const Option& option : root.options()) widest = std::max(widest, optionLabel(option).size());
  // The 4 is the indent of two and the gap of two that writeEntry() needs. A widest name of 12
  // gives column 16; one of 40 is held to column 30 and stands on its own line.
  const size_t column = std::min(kNameColumn, widest + 4);

  out << command.summary() << "\n\nUsage:\n";
  for (const std::string& line : usageLines(command)) out << "  " << escaped(line) << "\n";
  if (!leaves.empty()) {
    out << "\nCommands:\n";
    for (const Command* leaf : leaves) writeEntry(leaf->path().substr(prefix.size()), leaf->summary(), "", column, out);
  }
  if (!command.arguments().empty()) {
    out << "\nArguments:\n";
    for (const Argument& argument : command.arguments()) {
      writeEntry(argument.count == Argument::Count::OneOrMore ? argument.name + "..." : argument.name, argument.help,
                 "", column, out);
    }
  }
  // Skipped for the root, whose options are written once, in the last section.
  if (&command != &root) {
    const bool ungrouped = std::any_of(command.options().begin(), command.options().end(),
                                       [](const Option& option) { return option.group == 0; });
    if (ungrouped) {
      out << "\nOptions:\n";
      writeOptions(command, 0, column, out);
    }
    // The first option of a group prints the heading and, through writeOptions(), the whole group;
    // the rest of the group is then passed over.
    size_t group = 0;
    for (const Option& option : command.options()) {
      if (option.group == 0 || option.group == group) continue;
      group = option.group;
      out << "\n" << command.group(group).heading << ":\n";
      writeOptions(command, group, column, out);
    }
  }
  out << (&command == &root ? "\nOptions:\n" : "\nOptions of every command:\n");
  writeOptions(root, 0, column, out);
  out << "\nExit status:\n" << command.exitStatus();
}

const Command& addHelpCommand(Command& kbmigrate) {
  struct HelpWords {
    std::optional<std::string> command, subcommand;
  };
  // The parser writes to these after this function has returned, so they live on the heap, and the
  // action's copy of the pointer keeps them alive.
  const auto words = std::make_shared<HelpWords>();
  Command& help = kbmigrate.addCommand("help", "Show the help of a command, as COMMAND --help does");
  help.optionalArgument("COMMAND", words->command, "The command, such as run or prefs");
  help.optionalArgument("SUBCOMMAND", words->subcommand, "The command of COMMAND, such as write of prefs");
  help.action([words, &kbmigrate](std::ostream& out) {
    // Steps down one command for each word given: "help prefs write" goes from kbmigrate to prefs
    // to write, and "help" alone stays at kbmigrate. In "help run x", x is refused, as run has no
    // commands.
    const Command* command = &kbmigrate;
    for (const std::optional<std::string>& name : {words->command, words->subcommand}) {
      if (!name) break;
      const auto named = std::find_if(command->commands().begin(), command->commands().end(),
                                      [&](const std::unique_ptr<Command>& below) { return below->name() == *name; });
      if (named == command->commands().end()) {
        throw UsageError("no command " + quotedExcerpt(*name) + " to show the help of");
      }
      command = named->get();
    }
    printHelp(*command, out);
    return kExitSuccess;
  });
  return help;
}

}  // namespace kb::host
