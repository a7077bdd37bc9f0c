// A small fleet of every kind of device that a batch meets, for the tests of
// the fleet's page and of the engines that spread a fleet over shards.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/doubles/file_call_faults.h"

namespace kb::testing {

struct MixedFleet {
  std::string root;
  // The environment of every command that runs the fleet: under it, the
  // device "read-only" cannot be written.
  Environment environment;
  // Every device's path, in path order.
  std::vector<std::string> devices;
};

// Makes the fleet below `root`, the same each time:
//   hongkong, site-a/pad, site-a/phone  migrated
//   migrated                            already migrated
//   damaged                             fails, exit 2: its device.plist is damaged
//   read-only                           fails, exit 1: its preferences cannot be written
//   no-record                           migrated, not recorded (domainUnusable)
//   <b>x</b>                            migrated, not recorded (unknownBuild): a
//                                       name with markup in it (two folders)
MixedFleet makeMixedFleet(const std::string& root);

// The lines of a --json-lines file, by their devices' paths; a device in
// two lines fails the test.
std::map<std::string, nlohmann::ordered_json> linesByPath(const std::string& file);

}  // namespace kb::testing
