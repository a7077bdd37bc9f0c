// tools/fleet.sh on real engines: GNU parallel, a Slurm job array on a
// cluster of one node that the test starts on loopback (local_slurm.sh), and
// the commands of a Kubernetes Indexed Job's pods, run one after another.
// Over the mixed fleet, the summary of the shards is what one batch of the
// whole fleet prints, each shard's own files hold its devices, and a shard
// that fails fails the engine's run, which then sums nothing up.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/host/host_process.h"
#include "tests/host/mixed_fleet.h"

namespace kb::testing {
namespace {

namespace fs = std::filesystem;

constexpr size_t kShards = 3;

struct Engine {
  const char* name;
  // What the engine says of the failed shard's job.
  const char* failure;
};

void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class FleetEngineTest : public ::testing::TestWithParam<Engine> {
 protected:
  // tools/fleet.sh ENGINE over the fleet at `root`, made afresh, into
  // `out`; the Slurm engine inside a cluster of its own.
  HostResult runEngine(const std::string& root, const std::string& out) {
    fs::remove_all(root);
    MixedFleet fleet = makeMixedFleet(root);
    fleet.environment.emplace_back("KBMIGRATE", KB_HOST_PATH);
    const std::string script = std::string(KB_SOURCE_DIR) + "/tools/fleet.sh";
    std::vector<std::string> args{script, GetParam().name, std::to_string(kShards), out, root};
    if (std::string(GetParam().name) == "indexed-job") {
      // Each pod runs its shard, numbered by JOB_COMPLETION_INDEX from 0;
      // then the shards are collected.
      args = {"-c",
              "mkdir -p \"$1\" && for ((i = 0; i < $3; ++i)); do JOB_COMPLETION_INDEX=$i \"$0\" shard - $3 \"$1\" "
              "\"$2\" || echo \"pod $i failed\" >&2; done; exec \"$0\" collect $3 \"$1\"",
              script, out, root, std::to_string(kShards)};
    } else if (std::string(GetParam().name) == "slurm") {
      // The folders above munge's socket must be open to everyone.
      fs::permissions(scratch_.path(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
      const std::string cluster = scratch_.path() + "/slurm-" + std::to_string(++clusters_);
      args.insert(args.begin(), {std::string(KB_SOURCE_DIR) + "/tests/host/local_slurm.sh", cluster, "bash"});
    }
    HostResult result = runProgram("/bin/bash", args, fleet.environment);
    EXPECT_NE(result.exitCode, 99) << "the engine cannot run here:\n" << result.err;
    return result;
  }

  ScratchDir scratch_;
  int clusters_ = 0;
};

TEST_P(FleetEngineTest, ShardsSumUpToOneBatchAndAFailingShardFailsTheRun) {
  const std::string root = scratch_.path() + "/fleet";
  const MixedFleet fleet = makeMixedFleet(root);
  const HostResult whole = runHost({"batch", root}, fleet.environment);
  ASSERT_EQ(whole.exitCode, 1) << whole.err;
  ASSERT_EQ(whole.out.substr(0, whole.out.find('\n')), "8 devices: 5 migrated, 1 already migrated, 2 failed");

  const std::string out = scratch_.path() + "/out";
  const HostResult engine = runEngine(root, out);
  EXPECT_EQ(engine.exitCode, 1) << engine.err;
  EXPECT_EQ(engine.out, whole.out) << engine.err;
  // What each shard wrote itself: Slurm may call a job complete that never
  // ran.
  for (size_t shard = 1; shard <= kShards; ++shard) {
    const std::string name = out + "/shard-" + std::to_string(shard);
    std::set<std::string> expected, taken;
    for (size_t i = shard - 1; i < fleet.devices.size(); i += kShards) expected.insert(fleet.devices[i]);
    for (const auto& [device, line] : linesByPath(name + ".jsonl")) taken.insert(device);
    EXPECT_EQ(taken, expected) << "shard " << shard;
    const std::string status = readFile(name + ".status");
    EXPECT_TRUE(status == "0\n" || status == "1\n") << "shard " << shard << ": " << status;
  }
  EXPECT_EQ(readFile(out + "/fleet.html").rfind("<!DOCTYPE html>\n", 0), 0u);

  // The second shard cannot create its file of lines.
  const std::string broken = scratch_.path() + "/broken";
  fs::create_directories(broken + "/shard-2.jsonl");
  const HostResult failed = runEngine(root, broken);
  EXPECT_EQ(failed.exitCode, 3) << failed.err;
  EXPECT_EQ(failed.out, "");
  EXPECT_NE(failed.err.find(GetParam().failure), std::string::npos) << failed.err;
  EXPECT_NE(failed.err.find("fleet.sh: error: shard 2 of 3 failed: kbmigrate batch exited with status 2"),
            std::string::npos)
      << failed.err;
  EXPECT_FALSE(fs::exists(broken + "/fleet.html"));
}

INSTANTIATE_TEST_SUITE_P(Engines, FleetEngineTest,
                         ::testing::Values(Engine{"parallel", "GNU parallel exited with status 1: a shard failed"},
                                           Engine{"slurm", "did not complete: 1 JobState=FAILED"},
                                           Engine{"indexed-job", "pod 1 failed"}),
                         [](const auto& engine) {
                           std::string name = engine.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace kb::testing
