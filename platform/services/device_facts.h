// The device facts of one device directory: its device.plist, with the
// command line's fact flags put over it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/interfaces/device_properties.h"
#include "platform/interfaces/migration_host.h"
#include "platform/interfaces/system_variant.h"
#include "platform/values/pref_value.h"

namespace kb {

// The fact flags of the command line; a set flag wins over device.plist.
struct DeviceFactOverrides {
  std::optional<std::string> build;
  std::optional<int32_t> deviceClass, screenWidth, screenHeight;
  std::optional<float> screenScale;
  bool internal = false;
};

// A fact that device.plist sets with a value that counts as absent: its key,
// and what the value would have to be ("a string", "an integer in the signed
// 32-bit range", ...).
struct IgnoredFact {
  std::string key;
  const char* expected;
};

// The facts of `devicePlist`, of the keys that DeviceFacts reads, that are
// set to a value that counts as absent.
std::vector<IgnoredFact> ignoredFacts(const PrefDict& devicePlist);

// Answers the device-property, internal-variant and build-version queries.
// In device.plist, "BuildVersion" is a string, "DeviceClassNumber",
// "main-screen-width" and "main-screen-height" are integers, "main-screen-scale"
// is a real or an integer and "InternalVariant" a boolean; a value of another
// type, or an integer outside the signed 32-bit range, counts as absent.
class DeviceFacts : public DeviceProperties, public SystemVariant, public MigrationHost {
 public:
  // `devicePlist` is the root dictionary of DEVICE/device.plist (empty when
  // the file is absent).
  DeviceFacts(const PrefDict& devicePlist, const DeviceFactOverrides& overrides);

  // The flag for `name` when set, else the integer stored under `name` when
  // it fits in 32 bits, else `fallback`.
  int32_t int32Property(const std::string& name, int32_t fallback) override;
  // The flag for `name` when set, else the real or integer stored under
  // `name` when it is within the float range, else `fallback`.
  float float32Property(const std::string& name, float fallback) override;
  // True when the internal flag is set or "InternalVariant" is the boolean
  // true; the same answer for every subsystem.
  bool isInternalVariant(const std::string& subsystem) override;
  // The build flag when set, else the string "BuildVersion", else absent.
  std::optional<std::string> currentBuildVersionString() override;

 private:
  PrefDict facts_;
  DeviceFactOverrides overrides_;
};

}  // namespace kb
