// A command interrupted anywhere is finished by the next one, which then ends
// exactly where one uninterrupted command ends. On each device of one table
// (the examples, the rich device, a generated device of scale 1/16): a run
// killed at every step it makes, a run cut by a power loss at every flush, a
// restore killed at every step, a backup whose manifest is cut to half, and a
// learning file that cannot be removed.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>

#include <nlohmann/json.hpp>

#include "tests/doubles/file_call_faults.h"
#include "tests/whole_run/child_process.h"
#include "tests/whole_run/device_tree.h"
#include "tests/whole_run/rich_device.h"

namespace kb::reliability {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Arguments = std::vector<std::string>;

// Far above the steps of one command; bounds each loop should the
// interruptions stop working.
constexpr int kMaxPoints = 3000;

struct DeviceCase {
  const char* name;
  std::function<void(const std::string& device)> make;
  std::function<Arguments(const std::string& device)> run;
};

Arguments plainRun(const std::string& device) { return {"run", device}; }

std::function<void(const std::string&)> example(const char* name) {
  return [name](const std::string& device) { copyTree(std::string(KB_SOURCE_DIR) + "/examples/" + name, device); };
}

void heavyDevice(const std::string& device) {
  const ChildOutcome made = runChild(
      {{KB_PYTHON, std::string(KB_SOURCE_DIR) + "/tools/make_heavy_device.py", "1/16", device}, {}, "", "", nullptr},
      kHostTimeLimit);
  ASSERT_TRUE(made.exitedWith(0)) << "tools/make_heavy_device.py: " << made.describe();
}

const DeviceCase kDevices[] = {
    {"phone_japan", example("phone-japan"), plainRun},
    {"pad_japan", example("pad-japan"), plainRun},
    {"hongkong", example("hongkong"), plainRun},
    {"rich_device", writeRichDevice, richRunArguments},
    {"scale_1_16", heavyDevice, plainRun},
};

struct Outcome {
  ChildOutcome child;
  std::string out;
  std::string err;
};

class InterruptedCommands : public ::testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    GetParam().make(pristine_);
    ASSERT_FALSE(HasFatalFailure());
    copyTree(pristine_, reference_);
    const Outcome reference = host(withJson(GetParam().run(reference_)));
    ASSERT_TRUE(reference.child.exitedWith(0)) << reference.child.describe() << "\n" << reference.err;
    referenceReport_ = Json::parse(reference.out);
  }

  static Arguments withJson(Arguments arguments) {
    arguments.push_back("--json");
    return arguments;
  }

  // The test host on `arguments`, through the wrappers and with the
  // switches `environment` names.
  Outcome host(const Arguments& arguments, const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    ChildCommand command = testHostCommand(arguments);
    command.environment = environment;
    command.stdoutPath = temp_ / "stdout";
    command.stderrPath = temp_ / "stderr";
    Outcome outcome{runChild(command, kHostTimeLimit), "", ""};
    outcome.out = readFile(temp_ / "stdout");
    outcome.err = readFile(temp_ / "stderr");
    return outcome;
  }

  // A fresh copy of the pristine device.
  std::string freshCopy(const std::string& name) {
    const std::string copy = temp_ / name;
    fs::remove_all(copy);
    copyTree(pristine_, copy);
    return copy;
  }

  // How `device` differs from what one uninterrupted run leaves: the value of
  // every key in every domain (the emoji service may note that a run after
  // an interruption took its fast path), the form of every domain file, and
  // every other entry of the device, the learning-file container included,
  // with its content; empty when it does not.
  std::string differencesFromTheReference(const std::string& device) const {
    static const std::set<std::string> kMayDiffer = {std::string(kEmojiServiceDomain) + " MigratedFromMajorOSVersion"};
    std::string out;
    for (const std::string& line : domainDifferences(reference_, device, kMayDiffer)) out += "  " + line + "\n";
    return out + fingerprintDifference(entries(reference_), entries(device));
  }

  // Every entry of the device, a domain file's content left to
  // domainDifferences.
  static std::map<std::string, std::string> entries(const std::string& device) {
    std::map<std::string, std::string> all = fingerprint(device);
    for (auto& [path, what] : all) {
      if (path.starts_with("Library/Preferences/") && path.ends_with(".plist")) what = "a domain file";
    }
    return all;
  }

  // Interrupts `command` at its n-th point for n = 1, 2, ... by
  // `interruption`, as KBTEST_CRASH_AT (every flush, rename, write and
  // removal) or KBTEST_POWER_CUT_AT (every flush) count them, until it
  // completes; `prepare` makes the
  // device for each, and `check` tells what is wrong after the command that
  // follows. Answers the points interrupted and the lines of those that end
  // wrong.
  std::pair<int, std::vector<std::string>> interruptEverywhere(
      const char* interruption, const std::function<std::string(int n)>& prepare,
      const std::function<Arguments(const std::string& device)>& command,
      const std::function<std::string(const std::string& device)>& check) {
    std::vector<std::string> wrong;
    int points = 0;
    for (int n = 1; n <= kMaxPoints; ++n) {
      const std::string device = prepare(n);
      if (HasFatalFailure()) break;
      const Outcome interrupted =
          host(command(device), {{interruption, std::to_string(n)}, {"KBTEST_CRASH_STEPS", "all"}});
      const bool completed = interrupted.child.exitedWith(0);
      if (!completed) {
        ++points;
        EXPECT_TRUE(interrupted.child.killedBy(SIGKILL))
            << "point " << n << ": " << interrupted.child.describe() << "\n" << interrupted.err;
      }
      const std::string problem = check(device);
      if (!problem.empty()) wrong.push_back("point " + std::to_string(n) + ":\n" + problem);
      fs::remove_all(device);
      if (completed) return {points, wrong};
    }
    ADD_FAILURE() << "the command did not complete within " << kMaxPoints << " points";
    return {points, wrong};
  }

  // What is wrong with `device` after a run that follows an interrupted
  // one.
  std::string afterTheNextRun(const std::string& device) {
    const Outcome next = host(GetParam().run(device));
    if (!next.child.exitedWith(0)) return "  the next run: " + next.child.describe() + "\n" + next.err;
    return differencesFromTheReference(device);
  }

  void expectNoneWrong(const char* what, const std::pair<int, std::vector<std::string>>& outcome) {
    const auto& [points, wrong] = outcome;
    std::cout << GetParam().name << ": " << wrong.size() << " of " << points << " " << what << " end wrong"
              << std::endl;
    EXPECT_GT(points, 0) << "no " << what << " had an effect";
    std::string lines;
    for (const std::string& line : wrong) lines += line;
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << points << " " << what << " end wrong:\n" << lines;
  }

  TempFolder temp_;
  const std::string pristine_ = temp_ / "pristine";
  const std::string reference_ = temp_ / "reference";
  Json referenceReport_;
};

TEST_P(InterruptedCommands, ARunKilledAnywhereIsFinishedByTheNextRun) {
  expectNoneWrong("kill points",
                  interruptEverywhere(
                      "KBTEST_CRASH_AT", [&](int n) { return freshCopy("killed-" + std::to_string(n)); },
                      GetParam().run, [&](const std::string& device) { return afterTheNextRun(device); }));
}

TEST_P(InterruptedCommands, ARunCutByAPowerLossAnywhereIsFinishedByTheNextRun) {
  expectNoneWrong("power cuts",
                  interruptEverywhere(
                      "KBTEST_POWER_CUT_AT", [&](int n) { return freshCopy("cut-" + std::to_string(n)); },
                      GetParam().run, [&](const std::string& device) { return afterTheNextRun(device); }));
}

// Each restore puts back the backup of a run of its own (a backup belongs to
// the one device folder it was made of). The run that follows finishes the
// restore and then migrates the device as the first run did.
TEST_P(InterruptedCommands, ARestoreKilledAnywhereIsFinishedByTheNextCommand) {
  const auto backupOf = [&](const std::string& device) { return device + ".backup"; };
  const auto migrateWithBackup = [&](int n) {
    const std::string device = freshCopy("restored-" + std::to_string(n));
    fs::remove_all(backupOf(device));
    Arguments arguments = GetParam().run(device);
    arguments.insert(arguments.end(), {"--backup", backupOf(device)});
    const Outcome run = host(arguments);
    EXPECT_TRUE(run.child.exitedWith(0)) << run.child.describe() << "\n" << run.err;
    return device;
  };
  const auto restore = [&](const std::string& device) { return Arguments{"restore", device, backupOf(device)}; };
  expectNoneWrong("kill points of a restore",
                  interruptEverywhere("KBTEST_CRASH_AT", migrateWithBackup, restore,
                                      [&](const std::string& device) { return afterTheNextRun(device); }));
}

// The offsets at which the records of the manifest `content` begin: each
// is a line, followed by the original bytes it announces.
std::vector<size_t> recordStarts(const std::string& content) {
  std::vector<size_t> starts;
  for (size_t at = 0; at < content.size();) {
    starts.push_back(at);
    const size_t newline = content.find('\n', at);
    if (newline == std::string::npos) break;
    const Json record = Json::parse(content.substr(at, newline - at));
    at = newline + 1 + record.value("bytes", size_t{0});
  }
  return starts;
}

// A manifest cut at the start of the middle one of its records, as if the
// run had ended there, does not explain the device: the restore refuses it
// and changes nothing, or, where what is left explains it whole, puts the
// device back as it was.
TEST_P(InterruptedCommands, ARestoreRefusesAManifestCutInTheMiddle) {
  const std::string device = freshCopy("device");
  const std::string backup = temp_ / "backup";
  Arguments arguments = GetParam().run(device);
  arguments.insert(arguments.end(), {"--backup", backup});
  ASSERT_TRUE(host(arguments).child.exitedWith(0));
  const std::string manifest = readFile(backup + "/manifest");
  const std::vector<size_t> starts = recordStarts(manifest);
  ASSERT_GT(starts.size(), 2u) << "the manifest holds no record after its header";
  fs::resize_file(backup + "/manifest", starts[(starts.size() + 1) / 2]);
  const auto before = fingerprint(device);

  const Outcome restore = host({"restore", device, backup});

  if (restore.child.exitedWith(0)) {
    EXPECT_EQ(fingerprintDifference(fingerprint(pristine_), fingerprint(device)), "")
        << "a restore from half a manifest reported success:\n" << restore.out;
  } else {
    EXPECT_TRUE(restore.child.exitedWith(2)) << restore.child.describe() << "\n" << restore.err;
    EXPECT_EQ(fingerprintDifference(before, fingerprint(device)), "");
    EXPECT_EQ(restore.err.rfind("kbmigrate: error: ", 0), 0u) << restore.err;
    EXPECT_EQ(std::count(restore.err.begin(), restore.err.end(), '\n'), 1) << restore.err;
    EXPECT_NE(restore.err.find(device + "/Library/"), std::string::npos) << restore.err;
  }
}

// A learning file whose folder refuses its removal stays pending: the run
// says which file and why, and the next run removes it without running the
// migration again.
TEST_P(InterruptedCommands, ARemovalThatFailsIsRetriedByTheNextRun) {
  const Json& removed = referenceReport_["removedFiles"];
  if (removed.empty()) GTEST_SKIP() << "the run removes no learning file";
  const std::string first = removed[0];
  const std::string device = freshCopy("device");
  const std::string folder = device + "/" + fs::path(first).parent_path().string();

  const Outcome failing = host(GetParam().run(device), kb::testing::withFileCallFaults({{"KBTEST_IMMUTABLE_FOLDER", folder}}));

  ASSERT_TRUE(failing.child.exitedWith(0)) << failing.child.describe() << "\n" << failing.err;
  EXPECT_NE(failing.err.find("kbmigrate: warning: " + device + "/" + first +
                             " cannot be removed (Operation not permitted)"),
            std::string::npos)
      << failing.err;
  const Outcome next = host(withJson(GetParam().run(device)));
  ASSERT_TRUE(next.child.exitedWith(0)) << next.child.describe() << "\n" << next.err;
  const Json report = Json::parse(next.out);
  EXPECT_EQ(report["domains"], Json::object()) << "the migration ran again";
  EXPECT_FALSE(report["removedFiles"].empty()) << next.out;
  EXPECT_EQ(differencesFromTheReference(device), "");
  EXPECT_EQ(recordStatus(host(withJson(GetParam().run(device))).out), "alreadyMigrated");
}

// Every command that writes to a device first finishes the journal that a
// killed run left, and says so; a dry run and a read leave it where it is,
// with the device unchanged; a torn journal is dropped, and a file in its
// place that is no journal is refused.
TEST(InterruptedCommand, EveryCommandThatWritesFinishesItsJournalFirst) {
  TempFolder temp;
  const std::string pristine = temp / "pristine";
  copyTree(std::string(KB_SOURCE_DIR) + "/examples/phone-japan", pristine);
  const auto host = [&](const Arguments& arguments, const std::vector<std::pair<std::string, std::string>>& env) {
    ChildCommand command = testHostCommand(arguments);
    command.environment = env;
    command.stdoutPath = temp / "stdout";
    command.stderrPath = temp / "stderr";
    const ChildOutcome outcome = runChild(command, kHostTimeLimit);
    return std::make_pair(outcome, readFile(temp / "stderr"));
  };
  // The device as a run killed just after its journal was in place leaves
  // it.
  const std::string journaled = temp / "journaled";
  const std::string journal = "/.kbmigrate-journal";
  for (int n = 1; n < kMaxPoints && !fs::exists(journaled + journal); ++n) {
    fs::remove_all(journaled);
    copyTree(pristine, journaled);
    const auto [killed, err] = host({"run", journaled}, {{"KBTEST_CRASH_AT", std::to_string(n)}});
    ASSERT_FALSE(killed.exitedWith(0)) << "the run completed before its journal was seen";
  }

  struct Case {
    const char* name;
    std::function<Arguments(const std::string& device)> command;
    // Whether the command finishes the journal (else it leaves the device
    // as it is).
    bool finishes;
  };
  const Case cases[] = {
      {"run", [](const std::string& d) { return Arguments{"run", d}; }, true},
      {"test-keyboards", [](const std::string& d) { return Arguments{"test-keyboards", d, "--test-locale", "ja_JP"}; },
       true},
      {"prefs write", [](const std::string& d) { return Arguments{"prefs", "write", d, "com.orvane.x", "k", "1"}; },
       true},
      {"batch", [](const std::string& d) { return Arguments{"batch", fs::path(d).parent_path().string()}; }, true},
      {"run --dry-run", [](const std::string& d) { return Arguments{"run", d, "--dry-run"}; }, false},
      {"prefs read", [](const std::string& d) { return Arguments{"prefs", "read", d, ".GlobalPreferences"}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = temp / "root/device";
    fs::remove_all(temp / "root");
    fs::create_directories(temp / "root");
    copyTree(journaled, device);
    const auto before = fingerprint(device);
    const auto [outcome, err] = host(c.command(device), {});
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe() << "\n" << err;
    if (c.finishes) {
      EXPECT_FALSE(fs::exists(device + journal));
      if (std::string(c.name) != "batch") {
        EXPECT_NE(err.find("kbmigrate: warning: " + device + ": finished the changes of an interrupted command"),
                  std::string::npos)
            << err;
      }
      const auto [next, nextErr] = host({"run", device}, {});
      EXPECT_TRUE(next.exitedWith(0)) << nextErr;
    } else {
      EXPECT_EQ(fingerprintDifference(before, fingerprint(device)), "");
    }
  }

  const std::string device = temp / "other";
  const struct {
    const char* name;
    std::function<void()> make;
    int exit;
    std::string message;
  } leftovers[] = {
      {"a torn journal",
       [&] { writeFile(device + "/..kbmigrate-journal.tmp-a1b2c3", "bplist00"); }, 0,
       "kbmigrate: warning: " + device + ": dropped the journal of a command interrupted before it changed anything"},
      {"no journal", [&] { writeFile(device + journal, "not a journal"); }, 2,
       "kbmigrate: error: " + device + journal + " is not a journal kbmigrate wrote"},
  };
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    fs::remove_all(device);
    copyTree(pristine, device);
    leftover.make();
    const auto [outcome, err] = host({"run", device}, {});
    EXPECT_TRUE(outcome.exitedWith(leftover.exit)) << outcome.describe() << "\n" << err;
    EXPECT_NE(err.find(leftover.message), std::string::npos) << err;
  }
}

void PrintTo(const DeviceCase& device, std::ostream* out) { *out << device.name; }

INSTANTIATE_TEST_SUITE_P(Devices, InterruptedCommands, ::testing::ValuesIn(kDevices),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kb::reliability
