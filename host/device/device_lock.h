// The lock that lets one command at a time migrate a device.
#pragma once

#include <chrono>
#include <string>

#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"

namespace kb::host {

struct DeviceFolder;

// The limit of --lock-wait SECONDS: a whole number of seconds, 0 or more.
// Throws UsageError for any other text.
std::chrono::milliseconds parseLockWait(const std::string& seconds);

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

  // Takes the lock on the open device directory `device` through `files`.
  // When another process holds it, says so on stderr and waits for it up to
  // `limit`, or, with a limit of zero, does not wait at all. Throws HostError
  // when the lock is still held after that, or cannot be taken.
  DeviceLock(FileSystem& files, const DeviceFolder& device, Mode mode, std::chrono::milliseconds limit);
  // Takes the exclusive lock at once when no other process holds it, and
  // holds nothing otherwise (held() tells), saying nothing: for a command
  // that may do what a command holding it does, and leaves it to that one.
  struct IfFree {};
  DeviceLock(FileSystem& files, const DeviceFolder& device, IfFree);
  ~DeviceLock();
  bool held() const { return held_; }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  FileSystem& files_;
  // An open file of the device directory of the lock's own, so that the
  // lock goes with it and with no other descriptor.
  UniqueFd fd_;
  bool held_ = true;
};

// The store's own lock on the device's Library/Preferences, which every write
// of a domain file takes, held for the object's life; nothing to hold when
// the folder is not there. Waited for as DeviceLock waits, with a warning on
// stderr; throws HostError when it is still held after the limit, or cannot
// be taken.
class PreferencesLock {
 public:
  PreferencesLock(FileSystem& files, const DeviceFolder& device, std::chrono::milliseconds limit);
  ~PreferencesLock();
  PreferencesLock(const PreferencesLock&) = delete;
  PreferencesLock& operator=(const PreferencesLock&) = delete;

 private:
  FileSystem& files_;
  UniqueFd fd_;
};

}  // namespace kb::host
