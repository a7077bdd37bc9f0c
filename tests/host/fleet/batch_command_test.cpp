// `kbmigrate batch` over a root of devices (good, already migrated,
// damaged, crashing, failing, nested, behind links, below a folder that
// cannot be searched) and `kbmigrate summarize` of its lines: each device
// migrated once in a run of its own, nothing outside the roots touched,
// shards that cover every device once, and the summary of the shards' lines
// that of one batch.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "host/values/byte_string_json.h"
#include "tests/doubles/file_call_faults.h"
#include "tests/host/host_process.h"
#include "tests/host/mixed_fleet.h"

namespace kb::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

void copyExample(const std::string& name, const std::string& destination) {
  // fs::copy makes the destination folder but not the folders above it.
  fs::create_directories(fs::path(destination).parent_path());
  // Links in an example stay links; followed, they would put files into the device that the
  // example does not hold itself.
  fs::copy(std::string(KB_SOURCE_DIR) + "/examples/" + name, destination,
           fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

class BatchTest : public ::testing::Test {
 protected:
  // Gives the absolute path, the form in which batch is given its root and prints its devices, so
  // results can be compared with it directly.
  std::string path(const std::string& relative) const { return scratch_.path() + "/" + relative; }

  ScratchDir scratch_;
};

TEST_F(BatchTest, MigratesEveryDeviceUnderTheRootOnceAndNothingElse) {
  // Devices at different depths show that the search goes on below folders that are not devices
  // themselves.
  copyExample("phone-japan", path("root/site-a/phone"));
  copyExample("pad-japan", path("root/site-b/deep/pad"));
  copyExample("hongkong", path("root/hongkong"));
  // A device inside a device is the outer one's data, not a device.
  copyExample("pad-japan", path("root/hongkong/Library/backup/pad"));
  copyExample("phone-japan", path("root/migrated"));
  // Migrated by a run of its own beforehand, this device must be counted by the batch as already
  // migrated.
  ASSERT_EQ(runHost({"run", path("root/migrated")}).exitCode, 0);
  makeSmallDevice(path("root/damaged"));
  writeFile(path("root/damaged/device.plist"), "not a property list");
  // Devices outside the root, reached only through links.
  copyExample("hongkong", path("outside/hongkong"));
  // Two ways out of the root: a link to a folder that holds a device, and a real folder whose
  // Library is a link. The second looks like a device and is expected to give a warning, the first
  // to be passed over in silence.
  fs::create_symlink(path("outside"), path("root/link"));
  fs::create_directories(path("root/linked-library"));
  fs::create_symlink(path("outside/hongkong/Library"), path("root/linked-library/Library"));
  // Taken before the batch and compared at the end: what lies behind links, what lies inside
  // another device and the device that fails must all stay as they are.
  const auto outside = treeSnapshot(path("outside"));
  const auto inner = treeSnapshot(path("root/hongkong/Library/backup"));
  const auto damaged = treeSnapshot(path("root/damaged"));

  const HostResult batch = runHost({"batch", path("root"), "--jobs", "3", "--json-lines", path("lines.jsonl")});
  EXPECT_EQ(batch.exitCode, 1) << batch.err;
  std::istringstream summary(batch.out);
  std::string first;
  std::getline(summary, first);
  // phone, pad and hongkong are migrated, `migrated` was done before and `damaged` fails, which
  // makes 5. The linked folder and the backup inside hongkong are not counted.
  EXPECT_EQ(first, "5 devices: 3 migrated, 1 already migrated, 1 failed");
  // The summary puts DEVICE in place of the path, so that devices failing for the same reason
  // share one entry; the paths are listed below it.
  EXPECT_NE(batch.out.find("Failed, by reason:\n  1 device, exit 2: device facts DEVICE/device.plist is damaged"),
            std::string::npos)
      << batch.out;
  EXPECT_NE(batch.out.find("\n      " + path("root/damaged") + "\n"), std::string::npos) << batch.out;
  // The 3 stands for the three devices this batch migrated; the one already migrated adds nothing
  // to the counts.
  EXPECT_NE(batch.out.find("\n  .GlobalPreferences\n      3       0       0  AddingEmojiKeybordHandled\n"),
            std::string::npos)
      << batch.out;
  EXPECT_NE(batch.out.find("\n      0       0       3  OrvaneKeyboards\n"), std::string::npos) << batch.out;
  EXPECT_NE(batch.out.find("\n      1  [\"ja_JP-Romaji\", \"en_US@sw=QWERTY\"] -> [\"ja_JP-Romaji\", "
                           "\"en_JP@sw=QWERTY-JIS\", \"emoji@sw=Emoji\"]\n"),
            std::string::npos)
      << batch.out;
  // Comparing the whole list also proves that root/link, the nested backup and the damaged device
  // cause no warning of their own here.
  EXPECT_EQ(batch.ownLines(), std::vector<std::string>{"kbmigrate: warning: " + path("root/linked-library") +
                                                       ": its Library/Preferences is reached through a link, which "
                                                       "batch does not follow; the device is not migrated"});

  const std::map<std::string, Json> lines = linesByPath(path("lines.jsonl"));
  std::set<std::string> paths;
  for (const auto& [device, line] : lines) paths.insert(device);
  // The devices come from parallel jobs, so they are compared as a set and not in the order of
  // their lines.
  EXPECT_EQ(paths, (std::set<std::string>{path("root/damaged"), path("root/hongkong"), path("root/migrated"),
                                          path("root/site-a/phone"), path("root/site-b/deep/pad")}));
  for (const char* good : {"root/hongkong", "root/site-a/phone", "root/site-b/deep/pad"}) {
    const Json& line = lines.at(path(good));
    EXPECT_EQ(line["exitStatus"], 0) << good;
    // Comparing with nullptr asks for a JSON null, which a missing error is written as.
    EXPECT_EQ(line["error"], nullptr) << good;
    EXPECT_EQ(line["report"]["record"]["status"], "recorded") << good;
    EXPECT_EQ(line["report"]["device"], path(good));
  }
  EXPECT_EQ(lines.at(path("root/migrated"))["report"]["record"]["status"], "alreadyMigrated");
  const Json& failed = lines.at(path("root/damaged"));
  EXPECT_EQ(failed["exitStatus"], 2);
  EXPECT_EQ(failed["report"], nullptr);
  // Unlike the summary, the line keeps the real path in the error.
  EXPECT_EQ(failed["error"].get<std::string>().rfind("device facts " + path("root/damaged/device.plist"), 0), 0u)
      << failed["error"];

  EXPECT_EQ(treeSnapshot(path("outside")), outside);
  EXPECT_EQ(treeSnapshot(path("root/hongkong/Library/backup")), inner);
  EXPECT_EQ(treeSnapshot(path("root/damaged")), damaged);

  // A second batch finds every device migrated but the damaged one.
  const HostResult again = runHost({"batch", path("root")});
  // The three just migrated and the one from before make 4. The damaged device is tried again and
  // fails again, since nothing was recorded on it.
  EXPECT_EQ(again.out.substr(0, again.out.find('\n')), "5 devices: 0 migrated, 4 already migrated, 1 failed");
}

TEST_F(BatchTest, ACrashingRunFailsItsDeviceAlone) {
  makeSmallDevice(path("root/crashing"));
  makeSmallDevice(path("root/good"));
  // The fault is passed in the environment and names one device's folder, so the run of the other
  // device goes on undisturbed.
  const HostResult batch =
      runHost({"batch", path("root"), "--json-lines", path("lines.jsonl")},
              withFileCallFaults({{"KBTEST_ABORT_IN_FOLDER", path("root/crashing/Library/Preferences")}}));
  EXPECT_EQ(batch.exitCode, 1) << batch.err;
  // 134 is 128 + 6, the shell's way of giving the end by signal 6 as an exit status.
  EXPECT_NE(batch.out.find("  1 device, exit 134: the run ended by signal 6 (Aborted)\n      " +
                           path("root/crashing") + "\n"),
            std::string::npos)
      << batch.out;
  const std::map<std::string, Json> lines = linesByPath(path("lines.jsonl"));
  EXPECT_EQ(lines.at(path("root/crashing"))["exitStatus"], 134);
  EXPECT_EQ(lines.at(path("root/good"))["report"]["record"]["status"], "recorded");
  // Read from the device itself, so that the good device's migration does not rest on the batch's
  // own report.
  EXPECT_EQ(readPref(path("root/good"), "com.orvane.migration", "KBMigrateLastBuildVersion"), Json("13"));
}

// A folder that cannot be searched (opening it fails, as for a user who may
// not read it) fails the batch, while the devices found elsewhere are
// migrated.
TEST_F(BatchTest, AFolderThatCannotBeSearchedFailsTheBatch) {
  makeSmallDevice(path("root/good"));
  const std::string unsearchable = path("root/closed");
  fs::create_directories(unsearchable + "/inside");
  // The refusal is injected instead of set by chmod, because root, who may well run the tests, can
  // open a folder whatever its mode.
  const HostResult batch =
      runHost({"batch", path("root")}, withFileCallFaults({{"KBTEST_UNREADABLE_FOLDER", unsearchable}}));
  EXPECT_EQ(batch.exitCode, 1) << batch.err;
  // The closed folder is not a device and so adds to none of the counts. The exit status and the
  // warning are all that tell of it, even with 0 failed.
  EXPECT_EQ(batch.out.substr(0, batch.out.find('\n')), "1 device: 1 migrated, 0 already migrated, 0 failed");
  EXPECT_EQ(batch.ownLines(), std::vector<std::string>{"kbmigrate: warning: cannot search the folder " + unsearchable +
                                                       " (Permission denied); the devices in it are not migrated"});
}

// A run that fails after it changed its device (exit 1; here the flush of
// its preferences folder, after every domain file was renamed into it)
// keeps its report: its line holds it, and the summary counts its keys and
// says why it is not recorded.
TEST_F(BatchTest, ARunThatFailsKeepsItsReport) {
  makeSmallDevice(path("root/good"));
  makeSmallDevice(path("root/unflushed"));
  const std::string preferences = path("root/unflushed/Library/Preferences");
  const HostResult batch = runHost({"batch", path("root"), "--json-lines", path("lines.jsonl")},
                                   withFileCallFaults({{"KBTEST_FAIL_FSYNC", preferences}}));
  EXPECT_EQ(batch.exitCode, 1) << batch.err;
  // The device is listed as not recorded, with the reason from its report, so that the reader
  // knows a second run will take it up again.
  EXPECT_NE(batch.out.find("Not recorded, by reason (a second run migrates them again):\n"
                           "  1 device: incomplete\n      " +
                           path("root/unflushed") + "\n"),
            std::string::npos)
      << batch.out;
  // The 2 counts both devices: the keys changed on the unflushed one are not lost from the summary
  // though its run failed.
  EXPECT_NE(batch.out.find("\n      2       0       0  AddingEmojiKeybordHandled\n"), std::string::npos) << batch.out;
  const std::map<std::string, Json> lines = linesByPath(path("lines.jsonl"));
  const Json& failed = lines.at(path("root/unflushed"));
  // A failure with exit 1 can still carry a report, whereas the damaged device of the first test
  // ends with exit 2 and a null one.
  EXPECT_EQ(failed["exitStatus"], 1);
  EXPECT_EQ(failed["report"]["record"]["reason"], "incomplete") << failed;
}

// Each run's warnings go on to stderr after the path of its device, escaped
// as every line is.
TEST_F(BatchTest, PassesEachRunsWarningsOnNamingItsDevice) {
  PrefDict facts;
  facts.set("BuildVersion", PrefValue(std::string("13")));
  // A word where the name promises a number makes each run warn about its device facts, which
  // gives the batch one warning per device to pass on.
  facts.set("DeviceClassNumber", PrefValue(std::string("phone")));
  // The newline in the second name would split its warning into two lines if it were passed on as
  // it is.
  for (const std::string device : {"root/a", "root/b\nc"}) {
    makeSmallDevice(path(device));
    writePlist(path(device + "/device.plist"), PrefValue(facts));
  }
  // One job at a time keeps the warnings in the order of the devices, which the loop below relies
  // on.
  const HostResult batch = runHost({"batch", path("root"), "--jobs", "1", "--dry-run"});
  EXPECT_EQ(batch.exitCode, 0) << batch.err;
  const std::vector<std::string> lines = batch.ownLines();
  ASSERT_EQ(lines.size(), 2u) << batch.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The doubled backslash makes this the escaped form, a backslash and an "n", and not the
    // newline that is in the folder's name.
    const std::string device = path(i == 0 ? "root/a" : "root/b\\nc");
    // The path stands here twice: batch puts it in front, and the run's own message names the
    // file. Both have to be escaped.
    EXPECT_EQ(lines[i].rfind("kbmigrate: warning: " + device + ": device facts " + device + "/device.plist: ", 0), 0u)
        << lines[i];
  }
}

// A plug-in given by a relative path that begins with "-" reaches each run
// as that plug-in, not as an option.
TEST_F(BatchTest, ItsRunsTakeAPluginPathThatBeginsWithADash) {
  makeSmallDevice(path("root/device"));
  fs::create_directories(path("-plugins"));
  fs::create_symlink(KB_PLUGIN_PATH, path("-plugins/libKeyboardMigrator.so"));
  // With sh -c the first word after the script is $0 and the second $1, so both paths reach the
  // shell without quoting of their own. The cd is needed because the plug-in's path must stay
  // relative, and exec hands on the program's own exit status.
  const HostResult batch = runProgram(
      "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" batch root --plugin=-plugins/libKeyboardMigrator.so",
                  scratch_.path(), KB_HOST_PATH});
  EXPECT_EQ(batch.exitCode, 0) << batch.err;
  // The run can only have migrated the device if it loaded the plug-in through the path given.
  EXPECT_EQ(batch.out.substr(0, batch.out.find('\n')), "1 device: 1 migrated, 0 already migrated, 0 failed");
}

TEST_F(BatchTest, ShardsTakeEveryDeviceOnceAndSummarizeAsOneBatch) {
  std::vector<std::string> devices;
  for (const char* name : {"a/1", "a/2", "b", "c/d/e", "f", "g", "h"}) {
    makeSmallDevice(path("root/") + name);
    devices.push_back(path("root/") + name);
  }
  // One damaged device makes the shards end differently and puts a failure into the summaries that
  // are compared.
  writeFile(path("root/g/device.plist"), "damaged");
  // The shards are dealt out over the sorted paths, so the expected sets need the same order.
  std::sort(devices.begin(), devices.end());
  const auto before = treeSnapshot(path("root"));

  // Dry runs leave the devices as they are, so the shards find the same state as the whole batch
  // and their summaries can match.
  const HostResult whole = runHost({"batch", path("root"), "--dry-run"});
  EXPECT_EQ(whole.exitCode, 1) << whole.err;
  EXPECT_EQ(whole.out.substr(0, whole.out.find('\n')), "7 devices: 6 migrated, 0 already migrated, 1 failed");
  std::vector<std::string> files;
  for (size_t shard = 1; shard <= 3; ++shard) {
    const std::string file = path("shard-" + std::to_string(shard) + ".jsonl");
    const HostResult part = runHost({"batch", path("root"), "--dry-run", "--shard", std::to_string(shard) + "/3",
                                     "--json-lines", file});
    // Shard 3 holds the damaged device and ends with 1, the others with 0; 2 would mean that the
    // command line was refused.
    EXPECT_LE(part.exitCode, 1) << part.err;
    std::set<std::string> expected;
    for (size_t i = shard - 1; i < devices.size(); i += 3) expected.insert(devices[i]);
    std::set<std::string> taken;
    for (const auto& [device, line] : linesByPath(file)) taken.insert(device);
    EXPECT_EQ(taken, expected) << "shard " << shard;
    files.push_back(file);
  }
  std::vector<std::string> args{"summarize"};
  // The files are given last shard first, so equal output also shows that their order does not
  // matter.
  args.insert(args.end(), files.rbegin(), files.rend());
  const HostResult merged = runHost(args);
  EXPECT_EQ(merged.exitCode, whole.exitCode) << merged.err;
  EXPECT_EQ(merged.out, whole.out);
  EXPECT_EQ(treeSnapshot(path("root")), before);

  // A device in two files counts once, by its last line.
  const HostResult twice = runHost({"summarize", files[0], files[0]});
  // Shard 1 holds three devices, none of them damaged. Given twice, it still counts 3, with one
  // warning for each device repeated.
  EXPECT_EQ(twice.out.substr(0, twice.out.find('\n')), "3 devices: 3 migrated, 0 already migrated, 0 failed");
  EXPECT_EQ(twice.ownLines().size(), 3u) << twice.err;
}

// Two devices whose paths differ in a byte that is not UTF-8 stay two
// devices: in batch's lines, which keep every byte, in its summary, which
// quotes them apart, and in the summary of those lines.
TEST_F(BatchTest, DevicesWhosePathsAreNotUtf8StayApart) {
  // The bytes 0xff and 0xfe occur nowhere in UTF-8. If both were replaced by the same substitute,
  // the two devices would become one.
  copyExample("phone-japan", path("root/x\xff"));
  makeSmallDevice(path("root/x\xfe"));
  writeFile(path("root/x\xfe/device.plist"), "damaged");

  const HostResult batch = runHost({"batch", path("root"), "--json-lines", path("lines.jsonl")});
  EXPECT_EQ(batch.exitCode, 1) << batch.err;
  EXPECT_EQ(batch.out.substr(0, batch.out.find('\n')), "2 devices: 1 migrated, 0 already migrated, 1 failed");
  // Quotes mark a path shown in escaped form, with the odd byte as \xfe, so it cannot be confused
  // with a plain path.
  EXPECT_NE(batch.out.find("\n      \"" + path("root/x") + "\\xfe\"\n"), std::string::npos) << batch.out;
  std::set<std::string> paths;
  std::istringstream in(readFile(path("lines.jsonl")));
  for (std::string line; std::getline(in, line);) {
    const Json object = Json::parse(line);
    // bytesFromJson gives back the exact bytes of the path. A line without a usable path puts "(no
    // path)" into the set and fails the comparison below.
    paths.insert(host::bytesFromJson(object["path"]).value_or("(no path)"));
    if (object["exitStatus"] == 0) {
      EXPECT_EQ(host::bytesFromJson(object["report"]["device"]), path("root/x\xff"));
    }
  }
  EXPECT_EQ(paths, (std::set<std::string>{path("root/x\xfe"), path("root/x\xff")}));

  const HostResult summary = runHost({"summarize", path("lines.jsonl")});
  EXPECT_EQ(summary.out, batch.out);
  EXPECT_EQ(summary.err, "");
}

// Lines whose paths and errors would forge lines and drive the terminal are
// summed up with every control character escaped, warnings included.
TEST_F(BatchTest, SummarizeShowsForgedLinesEscaped) {
  const std::string forged = R"(/d\u001b]0;pwned\u0007\n[system] FORGED\u0008\u009b31m)";
  const std::string line = R"({"path": ")" + forged + R"(", "exitStatus": 2, "report": null, "warnings": [], )" +
                           R"("error": "device facts )" + forged + R"(/device.plist \u001b[2J is damaged"})" + "\n";
  // The same line twice makes the device a repeated one, which brings its path into a warning, so
  // stderr is put to the test as well as stdout.
  writeFile(path("lines.jsonl"), line + line);
  const HostResult summary = runHost({"summarize", path("lines.jsonl")});
  EXPECT_EQ(summary.exitCode, 1) << summary.err;
  for (const std::string& text : {summary.out, summary.err}) {
    for (size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      // UTF-8 writes the C1 controls U+0080 to U+009F as 0xC2 and a byte from 0x80 to 0x9F. The
      // mask keeps the top three bits: 0x9B gives 0x80 and matches, 0xA0 gives 0xA0 and does not.
      const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
      // Newlines are let through because the output has its own; the check after the loop looks
      // for the forged one.
      ASSERT_FALSE((c < 0x20 && c != '\n') || c == 0x7F || c1) << "byte " << int{c} << " at " << i << " of\n" << text;
    }
    EXPECT_EQ(text.find("\n[system] FORGED"), std::string::npos) << text;
  }
  // The path became DEVICE before the reason was shown, while the ESC that followed it in the
  // message remains, in its escaped form.
  EXPECT_NE(summary.out.find("exit 2: device facts DEVICE/device.plist \\u001b[2J is damaged\n"), std::string::npos)
      << summary.out;
  EXPECT_EQ(summary.ownLines().size(), 1u) << summary.err;
}

TEST_F(BatchTest, RefusesWhatItCannotUseBeforeRunningAnything) {
  makeSmallDevice(path("root/device"));
  writeFile(path("file"), "x");
  writeFile(path("lines.jsonl"), "{\"path\": \"/d\", \"exitStatus\": 0, \"report\": null, \"warnings\": [], "
                                 "\"error\": null}\n{\"path\": 1}\n");
  // Valid but for "dryRun", which is a string here and must be refused by name.
  writeFile(path("dry.jsonl"), R"({"path": "/d", "exitStatus": 0, "report": {"record": {"status": "recorded"}, )"
                               R"("domains": {}, "dryRun": "yes"}, "warnings": [], "error": null})"
                               "\n");
  // Taken after the input files are written, so any later difference comes from a command that
  // should have been refused.
  const auto before = treeSnapshot(scratch_.path());
  const std::string root = path("root");
  // Each command line goes with a part of the message expected. The page spelled with "/./" names
  // the same file as --json-lines although neither exists yet, so comparing the two spellings as
  // text would not find it.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"batch", root, "--shard", "0/3"}, "--shard takes I/N"},
      {{"batch", root, "--shard", "4/3"}, "--shard takes I/N"},
      {{"batch", root, "--shard", "2"}, "--shard takes I/N"},
      {{"batch", root, "--jobs", "0"}, "--jobs takes a whole number of at least 1, not \"0\""},
      {{"batch", path("missing")}, "the root " + path("missing") + " does not exist"},
      {{"batch", root, path("file")}, "the root " + path("file") + " is not a folder"},
      {{"batch", root, "--json-lines", path("missing/lines.jsonl")}, "cannot create " + path("missing/lines.jsonl")},
      {{"summarize", path("lines.jsonl")}, path("lines.jsonl") + ":2: not a device's line of kbmigrate batch"},
      {{"summarize", path("missing.jsonl")}, "cannot read " + path("missing.jsonl")},
      {{"summarize", path("dry.jsonl")},
       path("dry.jsonl") + ":1: not a device's line of kbmigrate batch --json-lines (\"dryRun\" is not true or false)"},
      {{"batch", root, "--html", ""}, "--html needs the path of the page to write, not an empty one; see kbmigrate "
                                      "batch --help"},
      {{"batch", root, "--html", path("missing/page.html")},
       "cannot create " + path("missing/page.html") + " (No such file or directory)"},
      {{"batch", root, "--html", root}, "cannot create " + root + " (Is a directory)"},
      {{"batch", root, "--json-lines", path("new.jsonl"), "--html", scratch_.path() + "/./new.jsonl"},
       "--html " + scratch_.path() + "/./new.jsonl names " + path("new.jsonl") + ", which the page would replace"},
      {{"summarize", path("lines.jsonl"), "--html", path("lines.jsonl")}, "which the page would replace"},
      {{"summarize", path("lines.jsonl"), "--html"}, "the option --html needs a value; see kbmigrate summarize"},
  };
  for (const auto& [args, message] : cases) {
    const HostResult result = runHost(args);
    EXPECT_EQ(result.exitCode, 2) << args.back();
    EXPECT_EQ(result.out, "") << args.back();
    ASSERT_EQ(result.ownLines().size(), 1u) << result.err;
    EXPECT_NE(result.ownLines()[0].find(message), std::string::npos) << result.err;
  }
  // No output file may be left behind either: new.jsonl, which is valid as such, must not be
  // created when the page's path is refused.
  EXPECT_EQ(treeSnapshot(scratch_.path()), before);
}

TEST_F(BatchTest, ItsPageShowsAPathThatIsNotUtf8InItsOwnForm) {
  for (const char* name : {"bad\xff", "bad\xfe"}) {
    makeSmallDevice(path("root/") + name);
    writeFile(path("root/") + name + "/device.plist", "damaged");
  }
  // Both devices are damaged, so the batch exits 1, and the page has to be written all the same.
  const HostResult batch = runHost({"batch", path("root"), "--html", path("page.html")});
  EXPECT_EQ(batch.exitCode, 1) << batch.err;
  const std::string page = readFile(path("page.html"));
  // The quotes of the escaped form appear as &quot; in the page, and the backslash form keeps the
  // two names apart there too.
  for (const char* shown : {"\\xff&quot;", "\\xfe&quot;"}) {
    EXPECT_NE(page.find("<code class=\"path\">&quot;" + path("root/bad") + shown + "</code>"), std::string::npos)
        << shown;
  }
}

// The lines of a dry run of three devices, in a file.
class SummarizeTest : public BatchTest {
 protected:
  void SetUp() override {
    for (const char* name : {"a", "b", "c"}) makeSmallDevice(path("root/") + name);
    // A fatal failure in SetUp makes gtest leave out the test's body, so the tests below can rely
    // on lines_ and summary_.
    ASSERT_EQ(runHost({"batch", path("root"), "--dry-run", "--json-lines", lines_}).exitCode, 0);
    // The summary read from a plain file is the measure for all other kinds of input.
    const HostResult fromFile = runHost({"summarize", lines_});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    summary_ = fromFile.out;
    ASSERT_EQ(summary_.substr(0, summary_.find('\n')), "3 devices: 3 migrated, 0 already migrated, 0 failed");
  }

  // kbmigrate summarize ARGS... through a shell, which makes the pipes and
  // FIFOs named in `args`; the words of `args` go to it as they are.
  HostResult shell(const std::string& args, const std::string& before = "") {
    // bash and not sh, because <(...) is not part of the POSIX shell. The program is $0, and the
    // two paths come through the environment, so `args` can name them as quoted variables.
    // `before` runs ahead of the exec and has to end in something that lets it follow.
    return runProgram("/bin/bash", {"-c", before + "exec \"$0\" summarize " + args, KB_HOST_PATH},
                      {{"LINES", lines_}, {"FIFO", path("fifo")}});
  }

  // Calling path() here works because scratch_ belongs to the base class, which is constructed
  // before this member.
  std::string lines_ = path("lines.jsonl");
  std::string summary_;
};

TEST_F(SummarizeTest, ReadsEachInputOnceFromFilesPipesAndFifosAlike) {
  // None of these inputs can be rewound or opened afresh for a second pass. The FIFO's writer runs
  // in the background, since opening a FIFO to write waits until a reader has opened it.
  const std::vector<std::tuple<std::string, std::string, std::string>> inputs = {
      {"a pipe", "", "<(cat \"$LINES\")"},
      {"standard input", "", "/dev/stdin <\"$LINES\""},
      {"a FIFO", "mkfifo \"$FIFO\" && { cat \"$LINES\" >\"$FIFO\" & } && ", "\"$FIFO\""},
  };
  for (const auto& [what, before, args] : inputs) {
    const HostResult result = shell(args, before);
    EXPECT_EQ(result.exitCode, 0) << what << ": " << result.err;
    EXPECT_EQ(result.out, summary_) << what;
    EXPECT_EQ(result.err, "") << what;
  }
  // A device in a pipe and again in a file counts once, by the file's line.
  const HostResult twice = shell("<(cat \"$LINES\") \"$LINES\"");
  EXPECT_EQ(twice.exitCode, 0) << twice.err;
  EXPECT_EQ(twice.out, summary_);
  ASSERT_EQ(twice.ownLines().size(), 3u) << twice.err;
  // The name the shell gives the pipe is not fixed, so the comparison begins after it, at the line
  // number.
  EXPECT_NE(twice.ownLines()[0].find(":1 and again in " + lines_ + ":1; the later line counts"), std::string::npos)
      << twice.err;
}

TEST_F(SummarizeTest, ShowsHowFarItReadOnATerminalOnly) {
  // stderr on a terminal of its own, stdout in a file.
  const std::string program =
      "import os, pty, sys\n"
      "pid, fd = pty.fork()\n"
      "if pid == 0:\n"
      "    out = os.open(sys.argv[3], os.O_WRONLY | os.O_CREAT | os.O_TRUNC)\n"
      "    os.dup2(out, 1)\n"
      "    os.execv(sys.argv[1], [sys.argv[1], 'summarize', sys.argv[2]])\n"
      "seen = b''\n"
      "while True:\n"
      "    try:\n"
      "        data = os.read(fd, 65536)\n"
      "    except OSError:\n"
      "        break\n"
      "    if not data:\n"
      "        break\n"
      "    seen += data\n"
      "os.waitpid(pid, 0)\n"
      "sys.stdout.buffer.write(seen)\n";
  // The Python program gives kbmigrate a pseudo-terminal, moves its stdout to out.txt and prints
  // what the terminal received, so terminal.out holds the stderr of kbmigrate. It passes on no
  // exit status of kbmigrate: the 0 below is Python's.
  const HostResult terminal = runProgram(KB_PYTHON, {"-c", program, KB_HOST_PATH, lines_, path("out.txt")});
  ASSERT_EQ(terminal.exitCode, 0) << terminal.err;
  // The carriage return and the erase sequence clear the line before each count is written, so the
  // counts replace one another in place.
  EXPECT_NE(terminal.out.find("\r\x1b[K1 line read, 1 device (file 1 of 1)"), std::string::npos) << terminal.out;
  // Taken off again before the summary.
  EXPECT_EQ(terminal.out.substr(terminal.out.size() - 4), "\r\x1b[K");
  EXPECT_EQ(readFile(path("out.txt")), summary_);
}

TEST_F(SummarizeTest, ReplacesThePageWholeOrLeavesItAsItWas) {
  writeFile(path("page.html"), "the page before");
  // The page itself could still be written in place; what fails is creating a file beside it. An
  // old page that is unchanged afterwards shows that there is no fallback to overwriting it.
  const HostResult refused = runHost({"summarize", lines_, "--html", path("page.html")},
                                     withFileCallFaults({{"KBTEST_IMMUTABLE_FOLDER", scratch_.path()}}));
  EXPECT_EQ(refused.exitCode, 1);
  // The summary is printed in full even though the page fails, and the failure shows in the exit
  // status and on stderr.
  EXPECT_EQ(refused.out, summary_);
  ASSERT_EQ(refused.ownLines().size(), 1u) << refused.err;
  EXPECT_EQ(refused.ownLines()[0].rfind("kbmigrate: error: cannot write the page " + path("page.html") +
                                            ": cannot create a temporary file to replace " + path("page.html") +
                                            ": Operation not permitted",
                                        0),
            0u)
      << refused.err;
  EXPECT_EQ(readFile(path("page.html")), "the page before");

  const HostResult written = runTestHost({"summarize", lines_, "--html", path("page.html")},
                                         {{"KBTEST_WRITE_TRACE", path("trace")}});
  EXPECT_EQ(written.exitCode, 0) << written.err;
  EXPECT_EQ(written.out, summary_);
  const std::string page = readFile(path("page.html"));
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n", 0), 0u);
  // "</html>" and its newline are 8 bytes; found at the very end, they show that the page was not
  // cut short.
  EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
  // Through the durable replacement: a temporary file renamed over OUT.
  EXPECT_EQ(readFile(path("trace")), "replace " + path("page.html") + " " + std::to_string(page.size()) + "\n");
}

}  // namespace
}  // namespace kb::testing
