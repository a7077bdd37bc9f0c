// Several processes on one device directory: concurrent writers, writers
// killed at random instants, and writers killed at each durable step.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <random>
#include <sstream>
#include <thread>

#include "platform/store/file_preference_store.h"
#include "tests/platform/store/file_store_fixture.h"

namespace kb {
namespace {

using testing::dictOf;
using testing::entriesOf;
using testing::ScratchDevice;
using testing::waitFor;

// Starts a child process that runs `body` and ends without returning into
// the test program; it dies with the test program.
template <typename Body>
pid_t spawn(Body body) {
  pid_t child = ::fork();
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    body();
    ::_exit(0);
  }
  return child;
}

bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

TEST(FileStoreProcesses, ConcurrentWritersKeepEveryKey) {
  constexpr int kWriters = 8;
  constexpr int kKeysEach = 200;
  ScratchDevice dev;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(spawn([&dev, w] {
      std::ostringstream warnings;
      FilePreferenceStore store(dev.path(), warnings);
      // Writers flush after every key, every second key or every third key.
      int every = w % 3 + 1;
      for (int k = 0; k < kKeysEach; ++k) {
        store.setValue("w" + std::to_string(w) + "-k" + std::to_string(k), PrefValue::integer(k), "shared");
        if (k % every == 0) store.synchronize("shared");
      }
    }));
  }
  for (pid_t child : children) EXPECT_TRUE(exitedCleanly(waitFor(child)));

  std::optional<PrefDict> stored = dev.read("shared");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), static_cast<size_t>(kWriters * kKeysEach));
  for (int w = 0; w < kWriters; ++w) {
    for (int k = 0; k < kKeysEach; ++k) {
      const PrefValue* v = stored->find("w" + std::to_string(w) + "-k" + std::to_string(k));
      ASSERT_TRUE(v) << w << " " << k;
      EXPECT_EQ(v->integerValue(), k);
    }
  }
  EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{"shared.plist"});
}

// What every flushed version of the domain in the kill test satisfies:
// "generation" and "copy" agree, and every generation up to it left its key.
void expectConsistent(const PrefDict& content, int round) {
  const PrefValue* generation = content.find("generation");
  const PrefValue* copy = content.find("copy");
  ASSERT_TRUE(generation && copy) << round;
  EXPECT_EQ(*generation, *copy) << round;
  for (int64_t g = 0; g <= generation->integerValue(); ++g) {
    EXPECT_TRUE(content.contains("key" + std::to_string(g))) << round << " " << g;
  }
}

TEST(FileStoreProcesses, AWriterKilledAtAnyInstantLeavesAConsistentFile) {
  ScratchDevice dev;
  dev.put("d", dictOf({{"generation", PrefValue::integer(0)}, {"copy", PrefValue::integer(0)},
                       {"key0", PrefValue::integer(0)}}));
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> pause(0, 20);
  for (int round = 0; round < 30; ++round) {
    pid_t child = spawn([&dev] {
      std::ostringstream warnings;
      FilePreferenceStore store(dev.path(), warnings);
      for (int64_t g = store.copyValue("generation", "d")->integerValue() + 1;; ++g) {
        store.setValue("key" + std::to_string(g), PrefValue::integer(g), "d");
        store.setValue("generation", PrefValue::integer(g), "d");
        store.setValue("copy", PrefValue::integer(g), "d");
        store.synchronize("d");
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    ::kill(child, SIGKILL);
    waitFor(child);

    std::optional<PrefDict> stored = dev.read("d");
    ASSERT_TRUE(stored) << round;
    expectConsistent(*stored, round);
  }
  std::ostringstream warnings;
  FilePreferenceStore store(dev.path(), warnings);
  ASSERT_TRUE(store.sharedDomainFor("d"));
  EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{"d.plist"});
  EXPECT_EQ(warnings.str(), "");
}

TEST(FileStoreProcesses, CrashSwitchNeverLeavesATornFile) {
  // Two flushes of three durable steps each; the kill comes just before the
  // chosen step, so steps 1-2 leave the first version, 3-5 the second and 6
  // the third; with 7 the child completes.
  const PrefDict first = dictOf({{"A", PrefValue("0")}});
  PrefDict second = first;
  second.set("A", PrefValue("1"));
  second.set("B", PrefValue("1"));
  PrefDict third = second;
  third.set("C", PrefValue::data({1, 2, 3}));
  const PrefDict* expected[] = {nullptr, &first, &first, &second, &second, &second, &third, &third};

  for (int step = 1; step <= 7; ++step) {
    ScratchDevice dev;
    dev.put("d", first);
    pid_t child = spawn([&dev, step] {
      ::setenv("KBMIGRATE_CRASH_AT", std::to_string(step).c_str(), 1);
      std::ostringstream warnings;
      FilePreferenceStore store(dev.path(), warnings);
      store.setValue("A", PrefValue("1"), "d");
      store.setValue("B", PrefValue("1"), "d");
      store.synchronize("d");
      store.setValue("C", PrefValue::data({1, 2, 3}), "d");
      store.synchronize("d");
    });
    int status = waitFor(child);
    if (step < 7) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << step;
    } else {
      EXPECT_TRUE(exitedCleanly(status));
    }
    std::optional<PrefDict> stored = dev.read("d");
    ASSERT_TRUE(stored) << step;
    EXPECT_EQ(*stored, *expected[step]) << step;

    // The next store to open the folder removes what the killed writer left.
    std::ostringstream warnings;
    FilePreferenceStore next(dev.path(), warnings);
    ASSERT_TRUE(next.sharedDomainFor("d"));
    EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{"d.plist"}) << step;
  }
}

}  // namespace
}  // namespace kb
