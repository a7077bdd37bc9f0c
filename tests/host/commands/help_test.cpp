// --version, --help and `help COMMAND`, and the manual's usage lines and
// table of commands against what the program prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Lines = std::vector<std::string>;

Lines linesOf(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of the section of a help under `heading` ("Usage:"), up to the
// blank line that ends it, without their indent of two.
Lines section(const std::string& help, const std::string& heading) {
  Lines lines;
  bool in = false;
  for (const std::string& line : linesOf(help)) {
    if (in && line.empty()) break;
    if (in) lines.push_back(line.substr(std::min<size_t>(2, line.size())));
    in = in || line == heading;
  }
  return lines;
}

// Every word "--name" of `text` (a letter, then letters and "-").
std::set<std::string> optionWords(const std::string& text) {
  std::set<std::string> words;
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    size_t end = at + 2;
    if (end >= text.size() || !std::islower(static_cast<unsigned char>(text[end]))) continue;
    while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    words.insert(text.substr(at, end - at));
  }
  return words;
}

// Whether `option` stands in `usage` as a word of its own: after a space,
// "[" or "|", and before a space, "]", "|" or a line's end.
bool namesOption(const std::string& usage, const std::string& option) {
  for (size_t at = usage.find(option); at != std::string::npos; at = usage.find(option, at + 1)) {
    const size_t end = at + option.size();
    if (at > 0 && std::string_view(" [|").find(usage[at - 1]) != std::string_view::npos && end < usage.size() &&
        std::string_view(" ]|\n").find(usage[end]) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The names of the groups that `usage` shows as "[group]" (lower-case
// letters and spaces between brackets).
std::vector<std::string> usageGroups(const std::string& usage) {
  std::vector<std::string> groups;
  for (size_t open = usage.find('['); open != std::string::npos; open = usage.find('[', open + 1)) {
    const size_t close = usage.find(']', open);
    if (close == std::string::npos || close == open + 1) continue;
    const std::string inner = usage.substr(open + 1, close - open - 1);
    if (std::all_of(inner.begin(), inner.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)) || c == ' '; })) {
      groups.push_back(inner);
    }
  }
  return groups;
}

// The options a help lists under its headings, one an entry ("  --backup
// DIR  ...", "  -h, --help  ..."), by the heading they stand under.
std::map<std::string, std::set<std::string>> listedOptions(const std::string& help) {
  std::map<std::string, std::set<std::string>> listed;
  std::string heading;
  for (const std::string& line : linesOf(help)) {
    if (!line.empty() && line[0] != ' ') heading = line;
    if (line.rfind("  ", 0) != 0) continue;
    size_t at = 2;
    // A short name before the long one: "-h, ".
    if (line.size() >= at + 4 && line[at] == '-' && std::islower(static_cast<unsigned char>(line[at + 1])) &&
        line.compare(at + 2, 2, ", ") == 0) {
      at += 4;
    }
    if (line.compare(at, 2, "--") != 0) continue;
    size_t end = at + 2;
    while (end < line.size() && (std::islower(static_cast<unsigned char>(line[end])) || line[end] == '-')) ++end;
    if (end > at + 2) listed[heading].insert(line.substr(at, end - at));
  }
  return listed;
}

std::set<std::string> allListed(const std::string& help) {
  std::set<std::string> all;
  for (const auto& [heading, options] : listedOptions(help)) all.insert(options.begin(), options.end());
  return all;
}

// The commands that kbmigrate --help lists, each as the words that name it.
std::vector<std::vector<std::string>> listedCommands() {
  std::vector<std::vector<std::string>> commands;
  for (const std::string& line : section(runHost({"--help"}).out, "Commands:")) {
    std::istringstream words(line.substr(0, line.find("  ")));
    std::vector<std::string> command;
    for (std::string word; words >> word;) command.push_back(word);
    commands.push_back(command);
  }
  return commands;
}

// The first block of code after the line `heading` of a Markdown file.
Lines codeBlockAfter(const std::string& markdown, const std::string& heading) {
  Lines lines, block;
  bool seen = false, in = false;
  for (const std::string& line : linesOf(markdown)) {
    if (line == heading) seen = true;
    if (!seen) continue;
    if (line.rfind("```", 0) == 0) {
      if (in) return block;
      in = true;
    } else if (in) {
      block.push_back(line);
    }
  }
  return block;
}

TEST(HelpTest, VersionIsOneLine) {
  const HostResult result = runHost({"--version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.out, "kbmigrate " KB_VERSION "\n");
}

// `help COMMAND` shows what `COMMAND --help` does, and every help names the
// command as it is typed and lists the exit codes.
TEST(HelpTest, HelpOfEachCommandShowsItsUsageAndTheExitCodes) {
  const std::pair<std::vector<std::string>, std::string> commands[] = {
      {{}, "Usage:\n  kbmigrate run DEVICE [fact flags]"},
      {{"run"}, "Usage:\n  kbmigrate run DEVICE [fact flags]"},
      {{"test-keyboards"}, "Usage:\n  kbmigrate test-keyboards DEVICE --test-locale ID [fact flags]"},
      {{"demo"}, "Usage:\n  kbmigrate demo\n"},
      {{"prefs"}, "Usage:\n  kbmigrate prefs read DEVICE DOMAIN [KEY] [--json]\n"},
      {{"prefs", "read"}, "Usage:\n  kbmigrate prefs read DEVICE DOMAIN [KEY] [--json]\n"},
      {{"prefs", "write"}, "Usage:\n  kbmigrate prefs write DEVICE DOMAIN KEY VALUE [--create]\n"},
      {{"prefs", "delete"}, "Usage:\n  kbmigrate prefs delete DEVICE DOMAIN KEY\n"},
      {{"prefs", "domains"}, "Usage:\n  kbmigrate prefs domains DEVICE\n"},
      {{"prefs", "export"}, "Usage:\n  kbmigrate prefs export DEVICE DOMAIN [--xml|--binary|--json]\n"},
  };
  for (const auto& [command, usage] : commands) {
    std::vector<std::string> help = {"help"};
    help.insert(help.end(), command.begin(), command.end());
    std::vector<std::string> flag = command;
    flag.push_back("--help");

    const HostResult viaHelp = runHost(help);
    const HostResult viaFlag = runHost(flag);

    EXPECT_EQ(viaHelp.exitCode, 0) << usage;
    EXPECT_EQ(viaHelp.out, viaFlag.out) << usage;
    EXPECT_NE(viaHelp.out.find(usage), std::string::npos) << viaHelp.out;
    EXPECT_NE(viaHelp.out.find("Exit status:\n  0  done\n  1  failed"), std::string::npos) << viaHelp.out;
    EXPECT_EQ(viaHelp.err, "");
  }
}

// The manual's usage lines are those that kbmigrate --help prints, and
// each command's help shows its own among them; the README's table of
// commands is the program's list.
TEST(HelpTest, TheManualsUsageLinesAndTableOfCommandsAreWhatTheProgramPrints) {
  const HostResult help = runHost({"--help"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  const Lines usage = section(help.out, "Usage:");
  EXPECT_EQ(codeBlockAfter(readFile(KB_SOURCE_DIR "/docs/commands.md"), "# Commands"), usage);

  Lines table;
  // The rows "| `COMMAND` | WHAT IT DOES |".
  for (const std::string& line : linesOf(readFile(KB_SOURCE_DIR "/README.md"))) {
    const size_t closing = line.find("` | ", 3);
    if (line.rfind("| `", 0) != 0 || closing == std::string::npos || line.size() < closing + 6 ||
        line.compare(line.size() - 2, 2, " |") != 0) {
      continue;
    }
    table.push_back(line.substr(3, closing - 3) + "  " + line.substr(closing + 4, line.size() - 2 - (closing + 4)));
  }
  Lines commands;
  for (std::string line : section(help.out, "Commands:")) {
    const size_t gap = line.find("  ");
    commands.push_back(line.substr(0, gap) + "  " + line.substr(line.find_first_not_of(' ', gap)));
  }
  EXPECT_EQ(table, commands);

  for (const std::vector<std::string>& command : listedCommands()) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    const Lines own = section(runHost(args).out, "Usage:");
    ASSERT_FALSE(own.empty()) << command[0];
    EXPECT_NE(std::search(usage.begin(), usage.end(), own.begin(), own.end()), usage.end()) << own[0];
  }
}

// Every option that a command's help lists is on its usage line (or in a
// group that is: "[fact flags]"), and the command takes it; every option
// that another command's help lists or the manual names, the command
// refuses as unknown. So what the parser takes and what the help shows
// cannot part.
TEST(HelpTest, EachCommandTakesTheOptionsItsHelpListsAndNoOther) {
  std::vector<std::vector<std::string>> commands = listedCommands();
  commands.push_back({});
  commands.push_back({"prefs"});
  const std::set<std::string> common = allListed(runHost({"--help"}).out);
  std::map<std::vector<std::string>, std::set<std::string>> takes;
  std::set<std::string> every = common;
  const std::set<std::string> manual = optionWords(readFile(KB_SOURCE_DIR "/docs/commands.md"));
  every.insert(manual.begin(), manual.end());
  for (const std::vector<std::string>& command : commands) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    const std::string help = runHost(args).out;
    takes[command] = allListed(help);
    every.insert(takes[command].begin(), takes[command].end());

    std::string usage;
    for (const std::string& line : section(help, "Usage:")) usage += line + "\n";
    for (const auto& [heading, options] : listedOptions(help)) {
      for (const std::string& option : options) {
        if (common.count(option) > 0) continue;
        bool shown = namesOption(usage, option);
        // A group's options stand on the usage line as "[group]", its
        // heading's first words.
        for (std::string name : usageGroups(usage)) {
          name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
          shown = shown || heading.rfind(name, 0) == 0;
        }
        EXPECT_TRUE(shown) << option << " of kbmigrate " << (command.empty() ? "" : command[0]) << ":\n" << help;
      }
    }
  }
  for (const std::vector<std::string>& command : commands) {
    std::string path = "kbmigrate";
    for (const std::string& word : command) path += " " + word;
    for (const std::string& option : every) {
      std::vector<std::string> args = command;
      args.push_back(option);
      const HostResult result = runHost(args);
      const bool unknown = result.err.find("unknown option") != std::string::npos;
      if (takes[command].count(option) > 0) {
        EXPECT_FALSE(unknown) << path << " " << option << ": " << result.err;
      } else {
        // The help command's mistakes point at kbmigrate's own help.
        const std::string helpOf = command == std::vector<std::string>{"help"} ? "kbmigrate" : path;
        EXPECT_EQ(result.err, "kbmigrate: error: unknown option \"" + option + "\"; see " + helpOf + " --help\n")
            << path << " " << option;
      }
    }
  }
}

}  // namespace
}  // namespace kb::testing
