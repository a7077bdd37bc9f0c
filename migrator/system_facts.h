// The facts about the system that gate the migration steps.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/interfaces/device_properties.h"

namespace kb {

// A version fact whose source is absent.
inline constexpr int64_t VersionUnknown = std::numeric_limits<int64_t>::max();

// "LastSystemVersion" of the host's domain "com.orvane.migration", read afresh
// at every call; VersionUnknown when it is absent.
int64_t PreviousSystemVersion();
// The host's current build version string as a number; VersionUnknown when
// the host has none.
int64_t CurrentBuildVersion();

// Version gates. A version is compared with a gate number as an unsigned
// 64-bit integer, so a negative version lies above every gate number;
// VersionUnknown is never below a gate number, so gates that want it name it.
inline bool versionBelow(int64_t version, uint64_t gate) { return static_cast<uint64_t>(version) < gate; }
inline bool versionAtMost(int64_t version, uint64_t gate) { return static_cast<uint64_t>(version) <= gate; }
// The common form of a gate: the version is unknown or strictly below `gate`.
inline bool versionUnknownOrBelow(int64_t version, uint64_t gate) {
  return version == VersionUnknown || versionBelow(version, gate);
}
inline bool versionUnknownOrAtMost(int64_t version, uint64_t gate) {
  return version == VersionUnknown || versionAtMost(version, gate);
}

// The device class: kPhoneDeviceClass, kTabletDeviceClass or another
// (platform/interfaces/device_properties.h).
int32_t currentDeviceClass();

// Whether the running system is an internal variant, asked for the keyboard
// subsystem.
bool isInternalVariant();

}  // namespace kb
