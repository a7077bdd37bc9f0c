// The device directories under a set of folders, for `kbmigrate batch`.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/common/messages.h"
#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"

namespace kb::host {

// A device directory found: its absolute path and what identifies its folder,
// so that the run it is given to can tell that the path still leads there.
struct FoundDevice {
  std::string path;
  FileIdentity identity;
};

struct FoundDevices {
  // Sorted by their paths' bytes, each device once.
  std::vector<FoundDevice> devices;
  // Whether a folder under a root could not be searched (its devices are
  // missing from `devices`); a warning named it.
  bool incomplete = false;
};

// Every device directory under the folders `roots` (a root may be a device
// itself): a folder that holds Library/Preferences, where neither Library
// nor Preferences is a link. The search never follows a link, so it never
// leaves the roots, and never descends into a device it found: each folder
// is opened below the one above it, from the root, never by its path. A folder that
// looks like a device through a link, and a folder that cannot be searched,
// are named in a warning. Throws HostError when a root is missing or is no
// folder.
FoundDevices findDevices(FileSystem& files, const std::vector<std::string>& roots, WarningLog& warnings);

// The devices of shard `index` (counted from 1) of `count`: every count-th
// one, starting with the index-th.
std::vector<FoundDevice> shardOf(const std::vector<FoundDevice>& devices, size_t index, size_t count);

}  // namespace kb::host
