// The environment of a host process into which tests/doubles/file_call_faults.c
// is preloaded, with the switches given (see there), and what its flush log
// says.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace kb::testing {

// Variables set in a child process's environment over the test's own.
using Environment = std::vector<std::pair<std::string, std::string>>;

inline Environment withFileCallFaults(Environment switches) {
  // The address sanitizer's runtime insists on being the first library
  // loaded, and a preloaded one comes before it: it is told to accept that.
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string asan = options && *options ? std::string(options) + ":" : std::string();
  switches.emplace_back("ASAN_OPTIONS", asan + "verify_asan_link_order=0");
  switches.emplace_back("LD_PRELOAD", KB_FILE_CALL_FAULTS);
  return switches;
}

// The paths of the files and folders flushed (fsync or fdatasync), in the
// order of the lines of the log KBTEST_FSYNC_LOG=`log`; other lines in it
// (of a write trace, KBTEST_WRITE_TRACE) are left out.
inline std::vector<std::string> flushedPaths(const std::string& log) {
  std::vector<std::string> paths;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    for (const std::string call : {"fsync ", "fdatasync "}) {
      if (line.rfind(call, 0) == 0) paths.push_back(line.substr(call.size()));
    }
  }
  return paths;
}

}  // namespace kb::testing
