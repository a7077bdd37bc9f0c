/*
 * Takes the locks on a device's folder and on its Library/Preferences, and releases each with the
 * object that holds it. Both waiting constructors go through takeLock, which tries once without
 * waiting, then warns and waits up to the limit. The IfFree constructor bypasses it and records
 * its result in held_. runMigrationCommand takes the device lock before the preferences lock.
 */
#include "host/device/device_lock.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>

#include "host/device/device_inputs.h"
#include "host/common/host_error.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

// What the lines about one lock say: that another process holds it, the
// path it is on, and what it locks.
struct LockLines {
  // A full clause: it begins the refusal of a command that does not wait, and the warning of one
  // that does.
  std::string held;
  std::string path;
  // Completes "cannot lock ...", so for a device it reads "the device /path" where `path` is the
  // bare path.
  std::string locked;
};

// Takes the lock `operation` on `fd`: at once, or, while another process
// holds it, after one warning and within `limit` (none when it is zero).
void takeLock(FileSystem& files, int fd, LockMode mode, std::chrono::milliseconds limit, const LockLines& lines) {
  // The first try never waits, so a free lock is taken without a line on stderr.
  LockOutcome outcome = files.lock(fd, mode, std::chrono::milliseconds(0));
  if (outcome == LockOutcome::Busy) {
    if (limit.count() == 0) throw HostError(lines.held + "; --no-wait does not wait for it");
    std::cerr << "kbmigrate: warning: " << escaped(lines.held) << "; waiting for it" << std::endl;
    // This wait can also end in Failed, which the check after the block turns into an error.
    outcome = files.lock(fd, mode, limit);
    if (outcome == LockOutcome::Busy) {
      throw HostError(
          "another process has held the lock on " + lines.path + " for longer than the " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
          " seconds a command waits for it (flock does not tell which process holds it); nothing was changed");
    }
  }
  // Reached after either try; returning from here means that the lock is held, which both classes
  // rely on.
  if (outcome == LockOutcome::Failed) throw HostError("cannot lock " + lines.locked + ": " + std::strerror(errno));
}

}  // namespace

// from_chars takes no white space and no sign for an unsigned value. "90" gives 90000 ms; "90s"
// stops before the end, "-1" does not parse, and "86401" is over the maximum, so each of these is
// refused.
std::chrono::milliseconds parseLockWait(const std::string& seconds) {
  // A day at most: a limit that long is as good as none.
  constexpr unsigned kMaxSeconds = 86400;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  if (seconds.empty() || error != std::errc() || end != seconds.data() + seconds.size() || value > kMaxSeconds) {
    throw UsageError("--lock-wait takes a whole number of seconds from 0 to " + std::to_string(kMaxSeconds) +
                     ", not " + quotedExcerpt(seconds));
  }
  return std::chrono::seconds(value);
}

// When this throws, the destructor does not run, but fd_ is already built and closes itself. On
// return held_ keeps its initial true.
DeviceLock::DeviceLock(FileSystem& files, const DeviceFolder& device, Mode mode, std::chrono::milliseconds limit)
    : files_(files), fd_(files.openFolderAt(device.fd.get(), ".")) {
  if (!fd_.valid()) throw HostError("cannot lock the device " + device.path + ": " + std::strerror(errno));
  takeLock(files_, fd_.get(), mode == Mode::Exclusive ? LockMode::Exclusive : LockMode::Shared, limit,
           {"another kbmigrate command is working on " + device.path, device.path, "the device " + device.path});
}

DeviceLock::DeviceLock(FileSystem& files, const DeviceFolder& device, IfFree)
    : files_(files), fd_(files.openFolderAt(device.fd.get(), ".")) {
  // An open that failed, a busy lock and a lock error all give false; the lock is not tried on an
  // invalid descriptor.
  held_ = fd_.valid() && files_.lock(fd_.get(), LockMode::Exclusive, std::chrono::milliseconds(0)) == LockOutcome::Locked;
}

DeviceLock::~DeviceLock() {
  // Runs before fd_ is closed, and skips a lock that the IfFree constructor did not get.
  if (held_) files_.unlock(fd_.get());
}

PreferencesLock::PreferencesLock(FileSystem& files, const DeviceFolder& device, std::chrono::milliseconds limit)
    : files_(files), fd_(openFolderBelow(files, device.fd.get(), {"Library", "Preferences"}, 2)) {
  // For the messages only; the lock is taken through the descriptor.
  const std::string path = device.path + "/Library/Preferences";
  if (fd_.valid()) {
    takeLock(files_, fd_.get(), LockMode::Exclusive, limit, {"another process holds the lock on " + path, path, path});
  }
}

PreferencesLock::~PreferencesLock() {
  // A valid descriptor means a held lock here, because the constructor throws when takeLock fails.
  if (fd_.valid()) files_.unlock(fd_.get());
}

}  // namespace kb::host
