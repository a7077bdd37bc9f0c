// Several processes on one device directory: concurrent writers, writers
// killed at random instants, and writers killed at each durable step.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "platform/fs/write_trace.h"
#include "platform/store/file_preference_store.h"
#include "tests/doubles/crash_points.h"
#include "tests/platform/store/file_store_fixture.h"

namespace kb {
namespace {

using testing::dictOf;
using testing::entriesOf;
using testing::readBytes;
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

size_t lineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(FileStoreProcesses, ConcurrentWritersKeepEveryKey) {
  constexpr int kWriters = 8;
  constexpr int kKeysEach = 200;
  ScratchDevice dev;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(spawn([&dev, w] {
      std::ostringstream warnings;
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      // Writers write after every key, every second key or every third key.
      int every = w % 3 + 1;
      for (int k = 0; k < kKeysEach; ++k) {
        store.setValue("w" + std::to_string(w) + "-k" + std::to_string(k), PrefValue::integer(k), "shared");
        if (k % every == 0) store.commitPendingWrites();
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
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      for (int64_t g = store.copyValue("generation", "d")->integerValue() + 1;; ++g) {
        store.setValue("key" + std::to_string(g), PrefValue::integer(g), "d");
        store.setValue("generation", PrefValue::integer(g), "d");
        store.setValue("copy", PrefValue::integer(g), "d");
        store.commitPendingWrites();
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
  FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
  ASSERT_TRUE(store.sharedDomainFor("d"));
  EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{"d.plist"});
  EXPECT_EQ(warnings.str(), "");
}

TEST(FileStoreProcesses, CrashPointsNeverLeaveATornFile) {
  // Two writes of three durable steps each; the kill comes just before the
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
      testing::CrashPoints crashing(posixFileSystem(), step);
      std::ostringstream warnings;
      FilePreferenceStore store(crashing, dev.path(), warnings);
      store.setValue("A", PrefValue("1"), "d");
      store.setValue("B", PrefValue("1"), "d");
      store.commitPendingWrites();
      store.setValue("C", PrefValue::data({1, 2, 3}), "d");
      store.commitPendingWrites();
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
    FilePreferenceStore next(posixFileSystem(), dev.path(), warnings);
    ASSERT_TRUE(next.sharedDomainFor("d"));
    EXPECT_EQ(entriesOf(dev.preferences()), std::set<std::string>{"d.plist"}) << step;
  }
}

// A run of moves between domains, killed at each durable step of its
// commit: every file holds its old content or a complete newer one, no value
// in flight is lost, and the whole commit writes each domain once, or twice
// where moves run both ways.
TEST(FileStoreProcesses, KillsAtEveryStepOfACommitLoseNoValueInFlight) {
  using Files = std::function<std::optional<PrefDict>(const std::string&)>;
  // Whether `key` holds `value` in one of `domains`.
  auto heldIn = [](const Files& files, const std::string& key, const PrefValue& value,
                   std::initializer_list<const char*> domains) {
    for (const char* domain : domains) {
      const std::optional<PrefDict> content = files(domain);
      const PrefValue* found = content ? content->find(key) : nullptr;
      if (found && *found == value) return true;
    }
    return false;
  };
  // A move as the steps make it: the destination written and synchronized,
  // then the source's key deleted.
  auto move = [](FilePreferenceStore& store, const std::string& key, const std::string& from, const std::string& to,
                 bool synchronizeSource) {
    store.setValue(key, store.copyValue(key, from), to);
    store.synchronize(to);
    store.setValue(key, std::nullopt, from);
    if (synchronizeSource) store.synchronize(from);
  };
  constexpr int kKeys = 40;
  struct Case {
    const char* name;
    std::function<void(const ScratchDevice&)> put;
    std::function<void(FilePreferenceStore&)> run;
    // Holds after every kill and after the complete commit.
    std::function<bool(const Files&)> nothingLost;
    size_t writes;
  };
  const Case cases[] = {
      {"many keys moved one way, the source synchronized once",
       [](const ScratchDevice& dev) {
         PrefDict old;
         for (int k = 0; k < kKeys; ++k) old.set("k" + std::to_string(k), PrefValue::integer(k));
         dev.put("old", old);
       },
       [&](FilePreferenceStore& store) {
         for (int k = 0; k < kKeys; ++k) move(store, "k" + std::to_string(k), "old", "new", false);
         store.synchronize("old");
       },
       [&](const Files& files) {
         for (int k = 0; k < kKeys; ++k) {
           if (!heldIn(files, "k" + std::to_string(k), PrefValue::integer(k), {"old", "new"})) return false;
         }
         return true;
       },
       2},
      {"moves both ways between two domains",
       [](const ScratchDevice& dev) {
         dev.put("a", dictOf({{"x", PrefValue("x")}, {"kept", PrefValue("a")}}));
         dev.put("b", dictOf({{"y", PrefValue("y")}, {"kept", PrefValue("b")}}));
       },
       [&](FilePreferenceStore& store) {
         move(store, "x", "a", "b", true);
         move(store, "y", "b", "a", true);
       },
       [&](const Files& files) {
         return heldIn(files, "x", PrefValue("x"), {"a", "b"}) && heldIn(files, "y", PrefValue("y"), {"a", "b"});
       },
       3},
      {"a value moved on through a second domain",
       [](const ScratchDevice& dev) { dev.put("first", dictOf({{"v", PrefValue("v")}})); },
       [&](FilePreferenceStore& store) {
         move(store, "v", "first", "second", true);
         store.setValue("other", PrefValue::integer(1), "first");
         move(store, "v", "second", "third", true);
       },
       [&](const Files& files) { return heldIn(files, "v", PrefValue("v"), {"first", "second", "third"}); },
       4},
      {"a flag deleted before the value that takes it over, synchronized after it",
       [](const ScratchDevice& dev) {
         dev.put("flags", dictOf({{"flag", PrefValue::boolean(true)}}));
         dev.put("list", dictOf({{"list", PrefValue("without")}}));
       },
       [](FilePreferenceStore& store) {
         store.setValue("flag", std::nullopt, "flags");
         store.setValue("list", PrefValue("with"), "list");
         store.synchronize("list");
         store.synchronize("flags");
       },
       [&](const Files& files) {
         return heldIn(files, "flag", PrefValue::boolean(true), {"flags"}) ||
                heldIn(files, "list", PrefValue("with"), {"list"});
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool completed = false;
    for (int step = 1; step <= 100 && !completed; ++step) {
      ScratchDevice dev;
      c.put(dev);
      const std::string trace = dev.path() + "/trace";
      pid_t child = spawn([&] {
        WriteTrace traced(posixFileSystem(), trace);
        testing::CrashPoints crashing(traced, step);
        std::ostringstream warnings;
        FilePreferenceStore store(crashing, dev.path(), warnings);
        c.run(store);
        store.commitPendingWrites();
      });
      const int status = waitFor(child);
      completed = exitedCleanly(status);
      EXPECT_TRUE(completed || (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) << step;
      EXPECT_TRUE(c.nothingLost([&dev](const std::string& domain) { return dev.read(domain); })) << "killed at " << step;
      if (completed) {
        EXPECT_EQ(lineCount(readBytes(trace)), c.writes);
        // Killed at its last step (the folder's flush), the commit had
        // already made all of its replacements.
        EXPECT_EQ(static_cast<size_t>(step), 3 * c.writes + 1);
      }
    }
    EXPECT_TRUE(completed);
  }
}

}  // namespace
}  // namespace kb
