// The inputs of a command, read and checked before anything is changed: the
// device directory, its device.plist and the input-mode data.
#pragma once

#include <optional>
#include <string>

#include "host/common/messages.h"
#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"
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

// The device directory of a command: opened once, and from then on reached
// through its descriptor alone, so that nothing renamed or linked in its
// place or above it can point the command at another folder.
struct DeviceFolder {
  // Its absolute path, as messages name it.
  std::string path;
  UniqueFd fd;
  FileIdentity identity;
};

// Opens the device directory `path` (its last component is never followed
// when it is a symbolic link). Throws HostError when it is missing, a link,
// not a folder or cannot be listed, when it holds no Library/Preferences
// (unless `preferences` is Created), or when it is not the folder `expected`
// (by its device and inode numbers) where that is given. A Library or
// Preferences that is there but is no folder (a link, say) is left for the
// store, which resolves no domain there.
DeviceFolder openDeviceDirectory(FileSystem& files, const std::string& path,
                                 PreferencesFolder preferences = PreferencesFolder::Required,
                                 const std::optional<FileIdentity>& expected = std::nullopt);

// The largest device.plist that is read: a device's facts take a few hundred
// bytes, and a standard reader takes several times a file's size in memory.
inline constexpr size_t kMaxDevicePlistSize = size_t{1} << 20;

// The dictionary in the device's device.plist, empty when the file is
// absent; each fact set to a value of the wrong type or range goes to
// `warnings` (it counts as absent). It is opened in the device directory
// without following a link, and read through that descriptor. Throws
// HostError when the file is not a regular file, cannot be read or parsed,
// is larger than kMaxDevicePlistSize, or its root is not a dictionary.
PrefDict loadDevicePlist(FileSystem& files, const DeviceFolder& device, WarningLog& warnings);

// The input-mode data in the property list at `path`. Throws HostError when
// the file cannot be read or parsed or does not hold input-mode data.
InputModeData loadInputModeData(FileSystem& files, const std::string& path);

// The whole content of the regular file at `path` (a link to one is followed).
// Throws HostError, naming the file as `what`, when it cannot be read.
std::string readWholeFile(FileSystem& files, const std::string& path, const std::string& what);

}  // namespace kb::host
