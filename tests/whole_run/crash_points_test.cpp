// Kills the host at every durable write step of a migration of the rich
// device, then kills the next run at the same step, and checks that no value
// is lost and that a following run completes the migration: one that
// migrates and records the update when the record was not yet in place, and
// one that finds the device migrated when it was, or when the journal of the
// killed commit held the record.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <iostream>

#include "tests/whole_run/child_process.h"
#include "tests/whole_run/device_tree.h"
#include "tests/whole_run/rich_device.h"

namespace kb::reliability {
namespace {

namespace fs = std::filesystem;

// Far above the write steps of one migration; bounds the loop should the
// crash points stop working.
constexpr int kMaxCrashPoints = 2000;

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

ChildOutcome migrate(const TempFolder& temp, const std::string& device, int crashAt) {
  std::vector<std::string> arguments = richRunArguments(device);
  arguments.push_back("--json");
  ChildCommand command = testHostCommand(arguments);
  if (crashAt > 0) command.environment = {{"KBTEST_CRASH_AT", std::to_string(crashAt)}};
  command.stdoutPath = temp / "stdout";
  command.stderrPath = temp / "stderr";
  return runChild(command, kHostTimeLimit);
}

TEST(CrashPoints, KillsAtAnyWriteStepLoseNothingAndTheNextRunCompletes) {
  TempFolder temp;
  const std::string pristine = temp / "pristine";
  writeRichDevice(pristine);

  // The same migration, uninterrupted, is what every recovered run must match.
  const std::string reference = temp / "reference";
  copyTree(pristine, reference);
  const ChildOutcome referenceRun = migrate(temp, reference, 0);
  ASSERT_TRUE(referenceRun.exitedWith(0)) << referenceRun.describe() << "\n" << readFile(temp / "stderr");
  ASSERT_EQ(joinLines(lostValues(reference)), "");
  ASSERT_EQ(joinLines(unfinishedWork(reference)), "");
  for (const auto& item : fs::directory_iterator(pristine + "/Library/Preferences")) {
    const std::string domain = item.path().stem().string();
    EXPECT_EQ(readDomain(reference, domain).format, readDomain(pristine, domain).format)
        << domain << " was written back in the other form";
  }

  // A run recovered after a kill in the emoji import takes the emoji
  // service's own migration on its second run, which records the version.
  const std::set<std::string> recoveryMayAdd = {std::string(kEmojiServiceDomain) + " MigratedFromMajorOSVersion"};

  int crashPoints = 0;
  int survived = 0;
  int killedBeforeRecord = 0;
  int killedAfterRecord = 0;
  bool completed = false;
  for (int n = 1; n <= kMaxCrashPoints && !completed; ++n) {
    const std::string copy = temp / ("crash-" + std::to_string(n));
    copyTree(pristine, copy);
    const ChildOutcome crashed = migrate(temp, copy, n);
    if (crashed.exitedWith(0)) {
      completed = true;
      EXPECT_EQ(joinLines(domainDifferences(reference, copy)), "") << "run with more crash points than steps";
      break;
    }
    ++crashPoints;
    if (!crashed.killedBy(SIGKILL)) {
      ADD_FAILURE() << "crash point " << n << ": " << crashed.describe() << "\n" << readFile(temp / "stderr");
      continue;
    }
    std::vector<std::string> lost = lostValues(copy);
    EXPECT_TRUE(lost.empty()) << "killed at durable step " << n << ":\n" << joinLines(lost);

    // The run that picks up the pieces is killed as well, at its own n-th step
    // (it may need fewer and complete instead).
    const ChildOutcome crashedAgain = migrate(temp, copy, n);
    EXPECT_TRUE(crashedAgain.killedBy(SIGKILL) || crashedAgain.exitedWith(0))
        << "second run, crash point " << n << ": " << crashedAgain.describe() << "\n" << readFile(temp / "stderr");
    // A run killed while it finished the journal of the first leaves the
    // journal, which holds what the files may not yet.
    const std::vector<std::string> lostAgain =
        fs::exists(copy + "/.kbmigrate-journal") ? std::vector<std::string>() : lostValues(copy);
    EXPECT_TRUE(lostAgain.empty()) << "killed at durable step " << n << " twice:\n" << joinLines(lostAgain);
    lost.insert(lost.end(), lostAgain.begin(), lostAgain.end());

    const bool recordedBefore = recordedBuild(copy) == "13";
    (recordedBefore ? killedAfterRecord : killedBeforeRecord)++;
    const ChildOutcome recovered = migrate(temp, copy, 0);
    EXPECT_TRUE(recovered.exitedWith(0)) << "after a kill at durable step " << n << ": " << recovered.describe()
                                         << "\n" << readFile(temp / "stderr");
    const std::string status = recovered.exitedWith(0) ? recordStatus(readFile(temp / "stdout")) : "";
    // A journal that the kill left holds the record too: the run finishes
    // it first and then finds the device migrated.
    const bool finishedJournal =
        readFile(temp / "stderr").find("finished the changes of an interrupted command") != std::string::npos;
    EXPECT_EQ(status, recordedBefore || finishedJournal ? "alreadyMigrated" : "recorded")
        << "after a kill at durable step " << n;
    const std::vector<std::string> lostAfter = lostValues(copy);
    const std::vector<std::string> unfinished = unfinishedWork(copy);
    const std::vector<std::string> differences = domainDifferences(reference, copy, recoveryMayAdd);
    EXPECT_TRUE(lostAfter.empty() && unfinished.empty() && differences.empty())
        << "the run after a kill at durable step " << n << ":\n"
        << joinLines(lostAfter) << joinLines(unfinished) << joinLines(differences);
    if (lost.empty() && recovered.exitedWith(0) && lostAfter.empty() && unfinished.empty() && differences.empty()) {
      ++survived;
    }
    fs::remove_all(copy);
  }
  EXPECT_TRUE(completed) << "no run completed within " << kMaxCrashPoints << " crash points";
  EXPECT_GT(crashPoints, 0) << "the crash points of KBTEST_CRASH_AT had no effect";
  EXPECT_GT(killedBeforeRecord, 0);
  EXPECT_GT(killedAfterRecord, 0) << "no kill fell after the record was written";
  std::cout << "crash points: " << crashPoints << ", survived: " << survived << std::endl;
  RecordProperty("crash_points", crashPoints);
  RecordProperty("survived", survived);
  EXPECT_EQ(survived, crashPoints);
}

}  // namespace
}  // namespace kb::reliability
