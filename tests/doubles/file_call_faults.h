// The environment of a host process into which tests/doubles/file_call_faults.c
// is preloaded, with the switches given (see there).
#pragma once

#include <cstdlib>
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

}  // namespace kb::testing
