// `cmake --install` puts kbmigrate, the plug-in and its data in a prefix
// where kbmigrate runs from PATH and finds the rest relative to itself, also
// once the prefix has moved.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

// Installs the built tree under one prefix, renames that prefix, and then uses the moved copy in
// three steps that share one environment: help must report the plug-in's default path, demo must
// start by its bare name, and run must migrate a small device. The last step reads a preference
// back from the device, so it checks the work done and not just the exit code.
TEST(InstallTest, TheInstalledProgramRunsFromPathWithItsPluginAndData) {
  ScratchDir scratch;
  const HostResult installed =
      runProgram(KB_CMAKE, {"--install", KB_BINARY_DIR, "--prefix", scratch.path() + "/first"});
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  const std::string prefix = scratch.path() + "/moved";
  std::filesystem::rename(scratch.path() + "/first", prefix);
  // The moved prefix comes first so that its kbmigrate wins over one installed elsewhere. getenv
  // gives null when PATH is unset, and a null pointer cannot be appended to a string, hence the
  // fallback.
  const std::string path = prefix + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  const Environment environment = {{"PATH", path}, {"TMPDIR", scratch.path()}};
  const std::string program = prefix + "/bin/kbmigrate";

  const HostResult help = runProgram(program, {"--help"}, environment);
  EXPECT_NE(help.out.find("--plugin PATH"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("(default: " + prefix + "/lib/libKeyboardMigrator.so)\n"), std::string::npos) << help.out;

  const HostResult demo = runProgram("/bin/sh", {"-c", "kbmigrate demo"}, environment);
  ASSERT_EQ(demo.exitCode, 0) << demo.err;
  EXPECT_NE(demo.out.find("Migrating a copy of " + prefix + "/share/kbmigrate/examples/phone-japan\n"),
            std::string::npos)
      << demo.out;
  EXPECT_NE(demo.out.find("\n  kbmigrate prefs read "), std::string::npos) << demo.out;

  const std::string device = scratch.path() + "/device";
  makeSmallDevice(device);
  const HostResult run = runProgram(program, {"run", device, "--json", "--quiet"}, environment);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readPref(device, "com.orvane.keyboard.preferences", "KeyboardAutocorrection"), nlohmann::json(false));
}

}  // namespace
}  // namespace kb::testing
