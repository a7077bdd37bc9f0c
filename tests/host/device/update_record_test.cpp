// The record of the update in "com.orvane.migration": written once a run has
// completed and is durable, in the form the device keeps; a run of the build
// recorded does nothing, --force migrates again, and a run that cannot
// record says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kMigration = "com.orvane.migration";

struct JsonRun {
  HostResult result;
  Json report;
};

JsonRun runJson(std::vector<std::string> args) {
  args.push_back("--json");
  JsonRun run{runHost(args), Json()};
  if (run.result.exitCode == 0) run.report = Json::parse(run.result.out);
  return run;
}

class UpdateRecordTest : public SmallDeviceTest {};

TEST_F(UpdateRecordTest, ARunOfTheRecordedBuildDoesNothingAndForceMigratesAgain) {
  const JsonRun first = runJson({"run", device_});
  ASSERT_EQ(first.result.exitCode, 0) << first.result.err;
  ASSERT_EQ(first.report["record"]["status"], "recorded");
  const auto migrated = treeSnapshot(scratch_.path());

  const HostResult again = runHost({"run", device_});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_EQ(again.out, "Already migrated to build 13: nothing was done (--force migrates again).\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"run", device_},
                                               std::vector<std::string>{"run", device_, "--dry-run"}}) {
    const JsonRun run = runJson(args);
    ASSERT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.report["record"]["status"], "alreadyMigrated") << args.back();
    EXPECT_EQ(run.report["domains"], Json::object()) << args.back();
    EXPECT_EQ(run.report["removedFiles"], Json::array()) << args.back();
  }
  EXPECT_EQ(treeSnapshot(scratch_.path()), migrated);

  // The forced run's gates read the recorded version as the previous one.
  const JsonRun forced = runJson({"run", device_, "--force"});
  ASSERT_EQ(forced.result.exitCode, 0) << forced.result.err;
  EXPECT_EQ(forced.report["domains"]["com.orvane.EmojiService"]["added"],
            Json::parse(R"({"MigratedFromMajorOSVersion": 13})"));
  EXPECT_EQ(forced.report["record"]["status"], "recorded");
  EXPECT_EQ(forced.report["record"]["changed"], Json::object());

  // A device set back to an earlier version counts as not migrated.
  writePref(device_, kMigration, "LastSystemVersion", 12);
  EXPECT_EQ(runJson({"run", device_}).report["record"]["status"], "recorded");
}

// "LastSystemVersion" keeps the type the device holds it in: a string takes
// the build itself, anything else the build's version number.
TEST_F(UpdateRecordTest, TheRecordKeepsTheFormOfTheStoredVersion) {
  struct Case {
    const char* name;
    std::optional<Json> stored;
    std::string build;
    Json recorded;
  };
  const Case cases[] = {
      {"integer", Json(12), "13", Json(13)},
      {"integer, build with letters", Json(12), "14B7", Json(14)},
      {"string", Json("12.4"), "13A452", Json("13A452")},
      {"absent", std::nullopt, "13", Json(13)},
      {"array", Json::array({12}), "13", Json(13)},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(device_);
    makeSmallDevice(device_);
    if (c.stored) {
      writePref(device_, kMigration, "LastSystemVersion", *c.stored);
    } else {
      std::filesystem::remove(domainPath(device_, kMigration));
    }

    const JsonRun run = runJson({"run", device_, "--build", c.build});

    ASSERT_EQ(run.result.exitCode, 0) << c.name << run.result.err;
    EXPECT_EQ(run.report["record"]["build"], c.build) << c.name;
    EXPECT_EQ(readPref(device_, kMigration, "LastSystemVersion"), c.recorded) << c.name;
    EXPECT_EQ(readPref(device_, kMigration, "KBMigrateLastBuildVersion"), Json(c.build)) << c.name;
    EXPECT_EQ(runJson({"run", device_, "--build", c.build}).report["record"]["status"], "alreadyMigrated") << c.name;
  }
}

// Without a build, with a build whose version number cannot be read, on a
// device recorded as migrated to a later version (a record never goes down),
// with a damaged domain that the run needed, and for the test entry and a dry
// run, nothing is recorded: the host's domain stays as it
// was, a run that could have recorded says why in one warning, and the next
// run migrates again.
TEST_F(UpdateRecordTest, ARunThatCannotRecordSaysSoAndTheNextRunMigrates) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
    // Part of the warning; none when empty.
    std::string warning;
    std::function<void(const std::string& device)> setup;
  };
  const std::string damaged = domainPath(device_, "com.orvane.keyboard.preferences");
  const Case cases[] = {
      {"no build known", {"run", device_}, "unknownBuild", "the current build is not known",
       [](const std::string& device) {
         writePlist(device + "/device.plist", PrefValue(PrefDict{}), PlistFormat::Xml);
       }},
      {"build without a version number", {"run", device_}, "unreadableBuild",
       "the version number of the current build cannot be read",
       [](const std::string& device) {
         PrefDict facts;
         facts.set("BuildVersion", PrefValue("v13"));
         writePlist(device + "/device.plist", PrefValue(facts), PlistFormat::Xml);
       }},
      {"recorded as migrated to a later version", {"run", device_, "--build", "13A100"}, "laterRecorded",
       "recorded as migrated to a later system version",
       [](const std::string& device) {
         PrefDict record;
         record.set("LastSystemVersion", PrefValue::integer(14));
         record.set("KBMigrateLastBuildVersion", PrefValue("14A1"));
         writePlist(domainPath(device, "com.orvane.migration"), PrefValue(record), PlistFormat::Binary);
       }},
      {"damaged domain", {"run", device_}, "domainUnusable", "is damaged or not a regular file",
       [&](const std::string&) { writeFile(damaged, "bplist00 damaged"); }},
      {"test entry", {"test-keyboards", device_, "--test-locale", "ja_JP"}, "testKeyboards", "", nullptr},
      {"dry run", {"run", device_, "--dry-run"}, "dryRun", "", nullptr},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(device_);
    makeSmallDevice(device_);
    if (c.setup) c.setup(device_);
    const std::string recordBefore = readFile(domainPath(device_, kMigration));

    const JsonRun run = runJson(c.args);

    ASSERT_EQ(run.result.exitCode, 0) << c.name << run.result.err;
    EXPECT_EQ(run.report["record"]["status"], "notRecorded") << c.name;
    EXPECT_EQ(run.report["record"]["reason"], c.reason) << c.name;
    EXPECT_EQ(readFile(domainPath(device_, kMigration)), recordBefore) << c.name;
    size_t warnings = 0;
    for (const std::string& line : run.result.errLines()) {
      if (line.rfind("kbmigrate: warning: the update is not recorded: ", 0) == 0) {
        ++warnings;
        EXPECT_NE(line.find(c.warning), std::string::npos) << c.name << ": " << line;
      }
    }
    EXPECT_EQ(warnings, c.warning.empty() ? 0u : 1u) << c.name << run.result.err;
    if (!c.warning.empty()) {
      std::filesystem::remove(damaged);
      EXPECT_NE(runJson({"run", device_}).report["record"]["status"], "alreadyMigrated") << c.name;
    }
  }
}

// The learning files' folder is flushed after their removal and before the
// record is flushed, so that after a power cut a recorded device never gets
// them back; a dry run flushes nothing at all.
TEST_F(UpdateRecordTest, RemovalsAreDurableBeforeTheRecordAndADryRunFlushesNothing) {
  const std::string log = scratch_.path() + "/fsync.log";
  const Environment logged = withFileCallFaults({{"KBTEST_FSYNC_LOG", log}});

  const HostResult dry = runHost({"run", device_, "--dry-run"}, logged);
  ASSERT_EQ(dry.exitCode, 0) << dry.err;
  EXPECT_EQ(readFile(log), "");

  const HostResult run = runHost({"run", device_}, logged);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string device = std::filesystem::canonical(device_).string();
  const std::string flushes = readFile(log);
  const size_t container = flushes.find("fsync " + device + "/Library/Mobile Documents/com~orvane~Lexicor\n");
  const size_t record = flushes.find("fsync " + device + "/Library/Preferences/." + kMigration + ".plist.tmp-");
  EXPECT_NE(container, std::string::npos) << flushes;
  EXPECT_NE(record, std::string::npos) << flushes;
  EXPECT_LT(container, record) << flushes;
}

// A run whose removals could not be made durable fails and records nothing,
// in the report as in the error, so that the next run completes the
// migration.
TEST_F(UpdateRecordTest, ARunWhoseRemovalsCannotBeFlushedIsNotRecorded) {
  const std::string container = device_ + "/Library/Mobile Documents/com~orvane~Lexicor";
  const std::string recordBefore = readFile(domainPath(device_, kMigration));

  const HostResult run = runHost({"run", device_}, withFileCallFaults({{"KBTEST_FAIL_FSYNC", container}}));

  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.ownLines(), std::vector<std::string>{"kbmigrate: error: the removed files could not be made durable: "
                                                     "cannot flush the folder " +
                                                     container +
                                                     ": Input/output error; the update is not recorded, so a later "
                                                     "run completes the migration"});
  EXPECT_NE(run.out.find("Update not recorded: the migration did not complete.\n"), std::string::npos) << run.out;
  EXPECT_EQ(readFile(domainPath(device_, kMigration)), recordBefore);
  EXPECT_EQ(runJson({"run", device_}).report["record"]["status"], "recorded");
}

}  // namespace
}  // namespace kb::testing
