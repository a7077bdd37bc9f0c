// The device directories under a set of folders, for `kbmigrate batch`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/run/messages.h"

namespace kb::host {

struct FoundDevices {
  // Absolute paths, sorted by their bytes, each device once.
  std::vector<std::string> devices;
  // Whether a folder under a root could not be searched (its devices are
  // missing from `devices`); a warning named it.
  bool incomplete = false;
};

// Every device directory under the folders `roots` (a root may be a device
// itself): a folder that holds Library/Preferences, where neither Library
// nor Preferences is a link. The search never follows a link, so it never
// leaves the roots, and never descends into a device it found. A folder that
// looks like a device through a link, and a folder that cannot be searched,
// are named in a warning. Throws HostError when a root is missing or is no
// folder.
FoundDevices findDevices(const std::vector<std::string>& roots, WarningLog& warnings);

// The devices of shard `index` (counted from 1) of `count`: every count-th
// one, starting with the index-th.
std::vector<std::string> shardOf(const std::vector<std::string>& devices, size_t index, size_t count);

}  // namespace kb::host
