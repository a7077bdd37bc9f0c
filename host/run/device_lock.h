// The lock that lets one command at a time migrate a device.
#pragma once

#include <string>

#include "platform/fs/descriptors.h"

namespace kb::host {

// A flock on the device directory itself, held for the object's life. It
// creates nothing in the device, and it is a lock of its own: the store's
// locks, one write at a time, are on Library/Preferences, so a command that
// holds this lock still writes, and `prefs write` and `prefs delete`, which
// do not take it, still write while a migration runs. An exclusive lock is
// held by a command that changes the device as a whole; a shared one while
// a dry run copies it, so that the copy is never taken in the middle of a
// migration.
class DeviceLock {
 public:
  enum class Mode { Exclusive, Shared };

  // Takes the lock on `device`. When another command holds it, says so on
  // stderr and waits for it, or, without `wait`, throws HostError. Throws
  // HostError when the device cannot be locked.
  DeviceLock(const std::string& device, Mode mode, bool wait);
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  UniqueFd fd_;
};

}  // namespace kb::host
