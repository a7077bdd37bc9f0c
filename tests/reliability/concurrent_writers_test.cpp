// Several host processes writing the same device at once: every process's
// keys survive, and so does the migration's work.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <set>

#include "tests/reliability/child_process.h"
#include "tests/reliability/device_tree.h"
#include "tests/reliability/rich_device.h"

namespace kb::reliability {
namespace {

namespace fs = std::filesystem;

// Covers a writer's whole loop of host runs, where kHostTimeLimit covers a single run.
constexpr std::chrono::milliseconds kWriterLoopTimeLimit{240'000};

// An empty list gives an empty string, so comparing the result with "" passes only when nothing
// was reported, and a failure prints each entry on its own line.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += "  " + line + "\n";
  return out;
}

// `json` is passed on as it stands, so a text value must bring its own quotes while a number goes
// bare.
ChildCommand prefsWrite(const std::string& device, const std::string& domain, const std::string& key,
                        const std::string& json) {
  return hostCommand({"prefs", "write", device, domain, key, json});
}

TEST(ConcurrentWriters, HostsWritingOneDomainAtOnceKeepEveryKey) {
  constexpr int kWriters = 8;
  constexpr int kRounds = 4;
  const std::string domain = "com.orvane.shared";
  TempFolder temp;
  const std::string device = temp / "device";
  // No Library yet: the first round also races to create the folders.
  fs::create_directories(device);

  // Grows across the rounds and is checked in full after each, so a later round that drops an
  // earlier key fails too: 8 keys after the first round, 32 after the last.
  PrefDict expected;
  for (int round = 0; round < kRounds; ++round) {
    StartGate gate;
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
      const std::string key = "Round" + std::to_string(round) + "Writer" + std::to_string(w);
      // Neighbouring writers store different types. In round 1, writer 3 writes its key as text (1
      // + 3 is even) and writer 2 writes the integer 21 (2 * 10 + 1).
      const bool text = (round + w) % 2 == 0;
      ChildCommand command = prefsWrite(device, domain, key, text ? "\"" + key + "\"" : std::to_string(w * 10 + round));
      command.gate = &gate;
      command.stderrPath = temp / ("stderr-" + std::to_string(w));
      writers.push_back(startChild(command));
      expected.set(key, text ? PrefValue(key) : PrefValue::integer(w * 10 + round));
    }
    // Opened only after all eight writers have been forked, so that they compete, and before the
    // first wait, since a gated child cannot end.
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
      // The type is compared as well, so a number that came back as text fails.
      EXPECT_TRUE(found && *found == entry.value && found->type() == entry.value.type())
          << "round " << round << ": " << entry.key << " is " << show(found ? OptionalValue(*found) : std::nullopt);
    }
    // With every expected key found above, an equal size means that no other key appeared.
    EXPECT_EQ(file.content.size(), expected.size());
  }
}

// Migrates two copies of one device, the reference alone and the other while writers run. Apart
// from the writers' own keys, both must end up the same.
TEST(ConcurrentWriters, AMigrationKeepsWhatOtherProcessesWriteMeanwhile) {
  // Four writers of the global domain, which the migration rewrites, and two
  // of the old keyboard domain, from which it deletes the keys it moves.
  constexpr int kWriters = 6;
  auto writerDomain = [](int w) { return std::string(w < 4 ? kGlobalDomain : kOldKeyboardDomain); };
  // Each writer goes on until the migration has ended, within these bounds.
  constexpr int kMinimumWrites = 5;
  constexpr int kMaximumWrites = 300;
  TempFolder temp;
  const std::string pristine = temp / "pristine";
  writeRichDevice(pristine);
  const std::string reference = temp / "reference";
  const std::string device = temp / "device";
  copyTree(pristine, reference);
  copyTree(pristine, device);

  ChildCommand referenceRun = hostCommand(richRunArguments(reference));
  referenceRun.stderrPath = temp / "reference-stderr";
  ASSERT_TRUE(runChild(referenceRun, kHostTimeLimit).exitedWith(0)) << readFile(temp / "reference-stderr");

  // The writers are separate processes and see no variable the test changes after the fork, so the
  // end of the migration is signalled by this file's existence.
  const std::string migrationDone = temp / "migration-done";
  auto writerKey = [](int w, int i) { return "Writer" + std::to_string(w) + "Key" + std::to_string(i); };
  StartGate gate;
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(forkTask(
        [&, w] {
          int i = 0;
          // If the migration ends during a writer's third write, the writer still goes on to its
          // fifth and stops with i at 5. The upper bound ends the loop even if the file never
          // appears.
          for (; i < kMaximumWrites && (i < kMinimumWrites || ::access(migrationDone.c_str(), F_OK) != 0); ++i) {
            ChildCommand command = prefsWrite(device, writerDomain(w), writerKey(w, i), std::to_string(i));
            command.stderrPath = temp / ("writer-stderr-" + std::to_string(w));
            if (!runChild(command, kHostTimeLimit).exitedWith(0)) return 1;
          }
          // Written only after every write succeeded; a writer that fails returns 1 and leaves no
          // count.
          writeFile(temp / ("writer-count-" + std::to_string(w)), std::to_string(i));
          return 0;
        },
        &gate));
  }
  ChildCommand migration = hostCommand(richRunArguments(device));
  migration.gate = &gate;
  migration.stderrPath = temp / "migration-stderr";
  const pid_t migrationPid = startChild(migration);
  gate.open();
  const ChildOutcome migrated = waitChild(migrationPid, kHostTimeLimit);
  // Created whether or not the migration succeeded, and before the writers are waited for;
  // otherwise each would run on to kMaximumWrites.
  writeFile(migrationDone, "");
  EXPECT_TRUE(migrated.exitedWith(0)) << migrated.describe() << "\n" << readFile(temp / "migration-stderr");

  std::vector<ChildOutcome> writerOutcomes;
  // Every writer is waited for before an ASSERT below can leave the test, and before the domains
  // are read.
  for (pid_t writer : writers) writerOutcomes.push_back(waitChild(writer, kWriterLoopTimeLimit));
  std::set<std::string> writerKeys;
  for (int w = 0; w < kWriters; ++w) {
    const PrefDict written = domainContent(device, writerDomain(w));
    // Must precede reading the count, which exists only if the writer exited with 0.
    ASSERT_TRUE(writerOutcomes[w].exitedWith(0)) << "writer " << w << ": " << writerOutcomes[w].describe() << "\n"
                                                 << readFile(temp / ("writer-stderr-" + std::to_string(w)));
    const int count = std::stoi(readFile(temp / ("writer-count-" + std::to_string(w))));
    for (int i = 0; i < count; ++i) {
      // Collects the keys that the reference cannot have, as "domain key", for the comparison at
      // the end.
      writerKeys.insert(writerDomain(w) + " " + writerKey(w, i));
      const PrefValue* found = written.find(writerKey(w, i));
      EXPECT_TRUE(found && *found == PrefValue::integer(i))
          << writerKey(w, i) << " is " << show(found ? OptionalValue(*found) : std::nullopt);
    }
  }
  // At this point each of the six writers has made 5 to 300 writes, so the number lies between 30
  // and 1800.
  std::cout << "writes by other processes around the migration: " << writerKeys.size() << std::endl;
  RecordProperty("concurrent_writes", static_cast<int>(writerKeys.size()));
  EXPECT_EQ(joinLines(domainDifferences(reference, device, writerKeys)), "");
  EXPECT_EQ(joinLines(unfinishedWork(device)), "");
}

}  // namespace
}  // namespace kb::reliability
