// The inputs of a command, read and checked before anything is changed: the
// device directory, its device.plist and the input-mode data.
#pragma once

#include <optional>
#include <string>

#include "platform/input_mode_data.h"
#include "platform/pref_value.h"

namespace kb::host {

// The absolute path of the device directory `path`. Throws HostError when it
// is missing, not a folder or cannot be listed.
std::string checkDeviceDirectory(const std::string& path);

// The dictionary in DEVICE/device.plist, empty when the file is absent.
// Throws HostError when it is not a regular file, cannot be read or parsed,
// or its root is not a dictionary.
PrefDict loadDevicePlist(const std::string& deviceDirectory);

// The input-mode data in the property list at `path`. Throws HostError when
// the file cannot be read or parsed or does not hold input-mode data.
InputModeData loadInputModeData(const std::string& path);

// The whole content of the regular file at `path` (a link to one is followed).
// Throws HostError, naming the file as `what`, when it cannot be read.
std::string readWholeFile(const std::string& path, const std::string& what);

}  // namespace kb::host
