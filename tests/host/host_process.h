// Runs build/kbmigrate as a child process, and builds small device
// directories in scratch folders, for the host's tests.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/plist/plist_codec.h"
#include "platform/values/pref_value.h"
#include "tests/doubles/file_call_faults.h"

namespace kb::testing {

struct HostResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  // The lines of `err`.
  std::vector<std::string> errLines() const;
  // The lines of `err` that kbmigrate writes itself, "kbmigrate: error: ..."
  // and "kbmigrate: warning: ...", without the log lines.
  std::vector<std::string> ownLines() const;
};

// The standard input of a child process, and where its standard output goes.
struct Streams {
  std::string in;
  enum class Out {
    Captured,    // into HostResult::out
    DevFull,     // /dev/full: every write fails with ENOSPC
    Closed,      // no descriptor 1
    ReaderGone,  // a pipe whose reader has closed it: a write fails with EPIPE
  } out = Out::Captured;
};

// Runs `program` with `args`, with `environment` set over the test's own and
// the streams given. A run that has not ended within a minute is killed; one
// ended by a signal answers 128 + the signal's number.
HostResult runProgram(const std::string& program, const std::vector<std::string>& args,
                      const Environment& environment = {}, const Streams& streams = {});
// Runs kbmigrate so.
HostResult runHost(const std::vector<std::string>& args, const Environment& environment = {},
                   const Streams& streams = {});
// Runs kbmigrate's command line so in the test host (tests/doubles/host/
// kbtest_host.cpp), through the file system wrappers that `environment`
// asks for: KBTEST_CRASH_AT, KBTEST_WRITE_TRACE.
HostResult runTestHost(const std::vector<std::string>& args, const Environment& environment,
                       const Streams& streams = {});

// A scratch folder, removed with what it holds at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
// Writes `value` as a plist, creating the folders on the way.
void writePlist(const std::string& path, const PrefValue& value, PlistFormat format = PlistFormat::Binary);
// The path of the domain file of `domain` in `device`.
std::string domainPath(const std::string& device, const std::string& domain);

// Every entry below `root`, by relative path: "dir", "link -> TARGET",
// "file MODE CONTENT" or, for a FIFO or other special file, "other".
std::map<std::string, std::string> treeSnapshot(const std::string& root);

// A small phone device in Japan: keyboard settings still in the general
// settings domain, a keyboard list, a previous version and a learning file.
void makeSmallDevice(const std::string& device);

// A test on a small device (makeSmallDevice) in a scratch folder of its own.
class SmallDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = scratch_.path() + "/device";
    makeSmallDevice(device_);
  }

  ScratchDir scratch_;
  std::string device_;
};

// The whole domain as JSON through `prefs read --json`, or one key of it;
// absent when the key is not set or the domain has no file. A read that
// fails otherwise fails the test.
std::optional<nlohmann::ordered_json> readPref(const std::string& device, const std::string& domain,
                                               const std::string& key = "");
// Stores `value` through `prefs write --create`, which makes the device's
// preferences folder where it is missing; a refusal fails the test.
void writePref(const std::string& device, const std::string& domain, const std::string& key,
               const nlohmann::ordered_json& value);

}  // namespace kb::testing
