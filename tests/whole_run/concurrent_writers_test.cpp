// Several host processes writing the same device at once: every process's
// keys survive, and so does the migration's work; runs of one device started
// together migrate it once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "tests/doubles/file_call_faults.h"
#include "tests/whole_run/child_process.h"
#include "tests/whole_run/device_tree.h"
#include "tests/whole_run/rich_device.h"

namespace kb::reliability {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kWriterLoopTimeLimit{240'000};

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

ChildCommand prefsWrite(const std::string& device, const std::string& domain, const std::string& key,
                        const std::string& json) {
  return hostCommand({"prefs", "write", device, domain, key, json, "--create"});
}

TEST(ConcurrentWriters, HostsWritingOneDomainAtOnceKeepEveryKey) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 4;
  const std::string domain = "com.orvane.shared";
  TempFolder temp;
  const std::string device = temp / "device";
  // No Library yet: the first round also races to create the folders.
  fs::create_directories(device);

  PrefDict expected;
  for (int round = 0; round < kRounds; ++round) {
    StartGate gate;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const std::string key = "Round" + std::to_string(round) + "Writer" + std::to_string(w);
      const bool text = (round + w) % 2 == 0;
      ChildCommand command = prefsWrite(device, domain, key, text ? "\"" + key + "\"" : std::to_string(w * 10 + round));
      command.gate = &gate;
      command.stderrPath = temp / ("stderr-" + std::to_string(w));
      writers.push_back(startChild(command));
      expected.set(key, text ? PrefValue(key) : PrefValue::integer(w * 10 + round));
    }
    gate.open();
    for (int w = 0; w < kWriters; ++w) {
      const ChildOutcome outcome = waitChild(writers[w], kHostTimeLimit);
      EXPECT_TRUE(outcome.exitedWith(0)) << "round " << round << " writer " << w << ": " << outcome.describe() << "\n"
                                         << readFile(temp / ("stderr-" + std::to_string(w)));
    }
    const DomainFile file = readDomain(device, domain);
    ASSERT_TRUE(file.readable) << file.error;
    for (const auto& entry : expected) {
      const PrefValue* found = file.content.find(entry.key);
      EXPECT_TRUE(found && *found == entry.value && found->type() == entry.value.type())
          << "round " << round << ": " << entry.key << " is " << show(found ? OptionalValue(*found) : std::nullopt);
    }
    EXPECT_EQ(file.content.size(), expected.size());
  }
}

// Writes the rich device as `device`, and again as `reference`, migrated
// once by a run on its own.
void writeDeviceAndMigratedReference(const TempFolder& temp, const std::string& device, const std::string& reference) {
  writeRichDevice(device);
  copyTree(device, reference);
  ChildCommand run = hostCommand(richRunArguments(reference));
  run.stderrPath = temp / "reference-stderr";
  ASSERT_TRUE(runChild(run, kHostTimeLimit).exitedWith(0)) << readFile(temp / "reference-stderr");
}

// Without the device's lock, runs started together each read the device
// before the others wrote it, and appended the same keyboard again or lost
// the emoji keyboard; with it, one migrates and the others find the update
// recorded.
TEST(ConcurrentWriters, FiveRunsOfOneDeviceStartedTogetherEndAsOneRunDoes) {
  constexpr int kRuns = 5;
  TempFolder temp;
  const std::string reference = temp / "reference";
  const std::string device = temp / "device";
  ASSERT_NO_FATAL_FAILURE(writeDeviceAndMigratedReference(temp, device, reference));

  StartGate gate;
  std::vector<pid_t> runs;
  for (int r = 0; r < kRuns; ++r) {
    std::vector<std::string> arguments = richRunArguments(device);
    arguments.push_back("--json");
    ChildCommand command = hostCommand(arguments);
    command.gate = &gate;
    command.stdoutPath = temp / ("stdout-" + std::to_string(r));
    command.stderrPath = temp / ("stderr-" + std::to_string(r));
    runs.push_back(startChild(command));
  }
  gate.open();
  std::map<std::string, int> statuses;
  for (int r = 0; r < kRuns; ++r) {
    const ChildOutcome outcome = waitChild(runs[r], kHostTimeLimit);
    EXPECT_TRUE(outcome.exitedWith(0))
        << outcome.describe() << "\n" << readFile(temp / ("stderr-" + std::to_string(r)));
    ++statuses[recordStatus(readFile(temp / ("stdout-" + std::to_string(r))))];
  }

  EXPECT_EQ(statuses, (std::map<std::string, int>{{"alreadyMigrated", kRuns - 1}, {"recorded", 1}}));
  EXPECT_EQ(joinLines(domainDifferences(reference, device)), "");
  EXPECT_EQ(joinLines(lostValues(device)), "");
  EXPECT_EQ(joinLines(unfinishedWork(device)), "");
  EXPECT_EQ(fingerprintDifference(fingerprint(reference + "/" + kLexicor), fingerprint(device + "/" + kLexicor)), "");
}

// Appends `line` to the file at `path` in one write, so that the lines of
// several processes do not interleave. Answers whether it was written.
bool appendLine(const std::string& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const std::string text = line + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(ConcurrentWriters, AMigrationKeepsWhatOtherProcessesWriteMeanwhile) {
  // Writers of the global domain, which the migration rewrites, and of the old
  // keyboard domain, from which it deletes the keys it moves. The migration
  // reads every domain before its first replacement: its changes are written
  // once the plug-in has finished.
  struct WriterGroup {
    const char* domain;
    int count;
  };
  const WriterGroup kGroups[] = {{kGlobalDomain, 4}, {kOldKeyboardDomain, 2}};
  // Each writer goes on until the migration has ended, within these bounds.
  constexpr int kMinimumWrites = 5;
  constexpr int kMaximumWrites = 300;
  TempFolder temp;
  const std::string reference = temp / "reference";
  const std::string device = temp / "device";
  ASSERT_NO_FATAL_FAILURE(writeDeviceAndMigratedReference(temp, device, reference));

  // One file of events in the order they happened: "replace PATH SIZE" for
  // every domain file the migration replaced, "begin" and "end" around each
  // write of a writer.
  const std::string events = temp / "events";
  const std::string migrationDone = temp / "migration-done";
  struct Writer {
    std::string domain;
    std::string name;
  };
  std::vector<Writer> writers;
  for (const WriterGroup& group : kGroups) {
    for (int i = 0; i < group.count; ++i) writers.push_back({group.domain, "Writer" + std::to_string(writers.size())});
  }
  auto writerKey = [&](size_t w, int i) { return writers[w].name + "Key" + std::to_string(i); };
  StartGate gate;
  std::vector<pid_t> writerPids;
  for (size_t w = 0; w < writers.size(); ++w) {
    writerPids.push_back(forkTask(
        [&, w] {
          int i = 0;
          for (; i < kMaximumWrites && (i < kMinimumWrites || ::access(migrationDone.c_str(), F_OK) != 0); ++i) {
            ChildCommand command = prefsWrite(device, writers[w].domain, writerKey(w, i), std::to_string(i));
            command.stderrPath = temp / ("writer-stderr-" + std::to_string(w));
            const std::string write = writers[w].domain + " " + writerKey(w, i);
            if (!appendLine(events, "begin " + write)) return 1;
            if (!runChild(command, kHostTimeLimit).exitedWith(0)) return 1;
            if (!appendLine(events, "end " + write)) return 1;
          }
          writeFile(temp / ("writer-count-" + std::to_string(w)), std::to_string(i));
          return 0;
        },
        &gate));
  }
  // The migration waits a while before each lock it takes, so that the
  // writers find the preferences folder unlocked between its replacements.
  ChildCommand migration = testHostCommand(richRunArguments(device));
  migration.environment =
      testing::withFileCallFaults({{"KBTEST_LOCK_DELAY_MS", "40"}, {"KBTEST_WRITE_TRACE", events}});
  migration.gate = &gate;
  migration.stderrPath = temp / "migration-stderr";
  const pid_t migrationPid = startChild(migration);
  gate.open();
  const ChildOutcome migrated = waitChild(migrationPid, kHostTimeLimit);
  writeFile(migrationDone, "");
  EXPECT_TRUE(migrated.exitedWith(0)) << migrated.describe() << "\n" << readFile(temp / "migration-stderr");

  std::vector<ChildOutcome> writerOutcomes;
  for (pid_t writer : writerPids) writerOutcomes.push_back(waitChild(writer, kWriterLoopTimeLimit));
  std::set<std::string> writerKeys;
  for (size_t w = 0; w < writers.size(); ++w) {
    const PrefDict written = domainContent(device, writers[w].domain);
    ASSERT_TRUE(writerOutcomes[w].exitedWith(0)) << writers[w].name << ": " << writerOutcomes[w].describe() << "\n"
                                                 << readFile(temp / ("writer-stderr-" + std::to_string(w)));
    const int count = std::stoi(readFile(temp / ("writer-count-" + std::to_string(w))));
    for (int i = 0; i < count; ++i) {
      writerKeys.insert(writers[w].domain + " " + writerKey(w, i));
      const PrefValue* found = written.find(writerKey(w, i));
      EXPECT_TRUE(found && *found == PrefValue::integer(i))
          << writerKey(w, i) << " is " << show(found ? OptionalValue(*found) : std::nullopt);
    }
  }
  EXPECT_EQ(joinLines(domainDifferences(reference, device, writerKeys)), "");
  EXPECT_EQ(joinLines(unfinishedWork(device)), "");

  // A write that began after the migration had read the writers' domain (at
  // its first replacement of any domain) and ended before the migration's
  // last replacement of that domain: only then could the migration have lost
  // what the writer wrote.
  const std::vector<std::string> happened = lines(readFile(events));
  auto replaced = [&](size_t at, const std::string& domain) {
    return happened[at].rfind("replace " + domainPath(device, domain) + " ", 0) == 0;
  };
  std::optional<size_t> read;
  for (size_t at = 0; at < happened.size() && !read; ++at) {
    if (happened[at].rfind("replace " + device + "/", 0) == 0) read = at;
  }
  for (const WriterGroup& group : kGroups) {
    std::optional<size_t> lastWrite;
    for (size_t at = 0; at < happened.size(); ++at) {
      if (replaced(at, group.domain)) lastWrite = at;
    }
    ASSERT_TRUE(read && lastWrite) << group.domain << ":\n" << joinLines(happened);
    const std::string ofDomain = std::string(group.domain) + " ";
    std::set<std::string> begun;
    int within = 0;
    for (size_t at = *read + 1; at < *lastWrite; ++at) {
      const std::string& event = happened[at];
      if (event.rfind("begin " + ofDomain, 0) == 0) begun.insert(event.substr(6));
      if (event.rfind("end " + ofDomain, 0) == 0 && begun.count(event.substr(4))) ++within;
    }
    std::cout << "writes of " << group.domain << " between the migration's read and last write of it: " << within
              << std::endl;
    EXPECT_GT(within, 0) << "no write of " << group.domain << " overlapped the migration:\n" << joinLines(happened);
  }
}

}  // namespace
}  // namespace kb::reliability
