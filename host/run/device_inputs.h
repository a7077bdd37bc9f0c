// The inputs of a command, read and checked before anything is changed: the
// device directory, its device.plist and the input-mode data.
#pragma once

#include <optional>
#include <string>

#include "host/run/messages.h"
#include "platform/services/input_mode_data.h"
#include "platform/values/pref_value.h"

namespace kb::host {

// What a command needs of DEVICE/Library/Preferences.
enum class PreferencesFolder {
  Required,
  // Required, and the refusal names --create, which makes it.
  RequiredUnlessCreated,
  // Made by the command where it is missing.
  Created,
};

// The absolute path of the device directory `path`. Throws HostError when it
// is missing, not a folder or cannot be listed, or when it holds no
// Library/Preferences (unless `preferences` is Created). A Library or
// Preferences that is there but is no folder is left for the store, which
// resolves no domain there.
std::string checkDeviceDirectory(const std::string& path, PreferencesFolder preferences = PreferencesFolder::Required);

// The dictionary in DEVICE/device.plist, empty when the file is absent; each
// fact set to a value of the wrong type or range goes to `warnings` (it
// counts as absent). Throws HostError when the file is not a regular file,
// cannot be read or parsed, or its root is not a dictionary.
PrefDict loadDevicePlist(const std::string& deviceDirectory, WarningLog& warnings);

// The input-mode data in the property list at `path`. Throws HostError when
// the file cannot be read or parsed or does not hold input-mode data.
InputModeData loadInputModeData(const std::string& path);

// The whole content of the regular file at `path` (a link to one is followed).
// Throws HostError, naming the file as `what`, when it cannot be read.
std::string readWholeFile(const std::string& path, const std::string& what);

}  // namespace kb::host
