// --version, --help and `help COMMAND`.
#include <gtest/gtest.h>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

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

}  // namespace
}  // namespace kb::testing
