// The scratch copy of a dry run is removed however the command ends: when it
// is interrupted or terminated, and when the process doing the work is
// killed. The command then ends as it was ended, by the same signal.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/doubles/file_call_faults.h"
#include "tests/whole_run/child_process.h"
#include "tests/whole_run/device_tree.h"
#include "tests/whole_run/rich_device.h"

namespace kb::reliability {
namespace {

namespace fs = std::filesystem;

// Whether a scratch copy under `tmp` holds the copied preferences folder yet.
bool copyUnderWay(const std::string& tmp) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tmp, error)) {
    if (fs::exists(entry.path() / "device/Library/Preferences", error)) return true;
  }
  return false;
}

TEST(DryRunScratchCopy, IsRemovedHoweverTheCommandEnds) {
  struct Case {
    const char* name;
    // Sent to the command once the copy is under way; 0 for none.
    int sent;
    testing::Environment environment;
    int endedBy;
  };
  // Every lock the work takes waits a while, so that a signal finds it busy.
  const testing::Environment slowed = {{"KBTEST_LOCK_DELAY_MS", "300"}};
  const Case cases[] = {
      {"interrupted", SIGINT, slowed, SIGINT},
      {"terminated", SIGTERM, slowed, SIGTERM},
      {"hung up", SIGHUP, slowed, SIGHUP},
      {"work killed at its first replacement", 0, {{"KBTEST_CRASH_AT", "1"}}, SIGKILL},
  };
  for (const Case& c : cases) {
    TempFolder temp;
    const std::string device = temp / "device";
    const std::string tmp = temp / "tmp";
    writeRichDevice(device);
    fs::create_directories(tmp);
    const auto before = fingerprint(device);
    std::vector<std::string> arguments = richRunArguments(device);
    arguments.push_back("--dry-run");
    ChildCommand command = testHostCommand(arguments);
    command.environment = testing::withFileCallFaults(c.environment);
    command.environment.emplace_back("TMPDIR", tmp);
    command.stderrPath = temp / "stderr";

    const pid_t pid = startChild(command);
    if (c.sent != 0) {
      const auto deadline = std::chrono::steady_clock::now() + kHostTimeLimit;
      while (!copyUnderWay(tmp) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      EXPECT_TRUE(copyUnderWay(tmp)) << c.name;
      ::kill(pid, c.sent);
    }
    const ChildOutcome outcome = waitChild(pid, kHostTimeLimit);

    EXPECT_TRUE(outcome.killedBy(c.endedBy))
        << c.name << ": " << outcome.describe() << "\n" << readFile(temp / "stderr");
    EXPECT_TRUE(fs::is_empty(tmp)) << c.name;
    EXPECT_EQ(fingerprintDifference(before, fingerprint(device)), "") << c.name;
  }
}

}  // namespace
}  // namespace kb::reliability
