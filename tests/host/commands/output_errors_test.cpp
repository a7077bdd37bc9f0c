// Output that cannot be written whole is a failure: one line and exit 1 for
// a full disk or a closed standard output; a pipe whose reader has gone ends
// the program quietly by SIGPIPE, as it ends other programs, once the
// command's work is done.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Args = std::vector<std::string>;

struct Sink {
  const char* name;
  Streams::Out out;
  // The error number a write meets; 0 for the pipe without a reader.
  int error;
};

const Sink kSinks[] = {
    {"DevFull", Streams::Out::DevFull, ENOSPC},
    {"Closed", Streams::Out::Closed, EBADF},
    {"ReaderGone", Streams::Out::ReaderGone, 0},
};

// Each command writes to stdout; {device} stands for the device's path.
const Args kCommands[] = {
    {"run", "{device}", "--json", "--quiet"},
    {"run", "{device}", "--dry-run", "--quiet"},
    {"prefs", "read", "{device}", ".GlobalPreferences"},
    {"prefs", "read", "{device}", ".GlobalPreferences", "OrvaneKeyboards", "--json"},
    {"prefs", "domains", "{device}"},
    {"prefs", "export", "{device}", "com.orvane.migration", "--binary"},
    {"--help"},
    {"--version"},
};

class OutputErrorTest : public SmallDeviceTest, public ::testing::WithParamInterface<Sink> {};

TEST_P(OutputErrorTest, EveryCommandThatPrintsFailsOrEndsQuietly) {
  const Sink& sink = GetParam();
  for (Args args : kCommands) {
    std::filesystem::remove_all(device_);
    makeSmallDevice(device_);
    for (std::string& word : args) {
      if (word == "{device}") word = device_;
    }
    const std::string name = args[0] + " " + args.back();
    const std::string tmp = scratch_.path() + "/tmp";
    std::filesystem::create_directory(tmp);

    const HostResult result = runHost(args, {{"TMPDIR", tmp}}, Streams{"", sink.out});

    // A dry run's scratch copy is removed, also after SIGPIPE.
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << name;
    if (sink.error == 0) {
      EXPECT_EQ(result.exitCode, 128 + SIGPIPE) << name << ": " << result.err;
      EXPECT_EQ(result.err, "") << name;
    } else {
      EXPECT_EQ(result.exitCode, 1) << name;
      EXPECT_EQ(result.err, std::string("kbmigrate: error: cannot write to stdout (") + std::strerror(sink.error) +
                                "); the output is incomplete\n")
          << name;
    }
  }
}

// The report is lost, not the migration: the run completes its work first.
TEST_P(OutputErrorTest, ARunWhoseReportIsLostStillMigratesTheDevice) {
  const HostResult result = runHost({"run", device_, "--quiet"}, {}, Streams{"", GetParam().out});

  EXPECT_NE(result.exitCode, 0);
  EXPECT_EQ(readPref(device_, "com.orvane.keyboard.preferences", "KeyboardAutocorrection"), nlohmann::json(false));
  EXPECT_FALSE(std::filesystem::exists(device_ + "/Library/Mobile Documents/com~orvane~Lexicor/PhraseLearning_ja_JP"));
}

INSTANTIATE_TEST_SUITE_P(Host, OutputErrorTest, ::testing::ValuesIn(kSinks),
                         [](const auto& info) { return std::string(info.param.name); });

// A command that prints nothing when it succeeds needs no standard output.
TEST_F(SmallDeviceTest, APrefsWriteWithStdoutClosedSucceeds) {
  const HostResult result = runHost({"prefs", "write", device_, "com.orvane.test", "Key", "1"}, {},
                                    Streams{"", Streams::Out::Closed});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(readPref(device_, "com.orvane.test", "Key"), nlohmann::json(1));
}

}  // namespace
}  // namespace kb::testing
