#include "host/device/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>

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
  std::string held;
  std::string path;
  std::string locked;
};

// Takes the lock `operation` on `fd`: at once, or, while another process
// holds it, after one warning and within `limit` (none when it is zero).
void takeLock(int fd, int operation, std::chrono::milliseconds limit, const LockLines& lines) {
  LockOutcome outcome = lockWithin(fd, operation, std::chrono::milliseconds(0));
  if (outcome == LockOutcome::Busy) {
    if (limit.count() == 0) throw HostError(lines.held + "; --no-wait does not wait for it");
    std::cerr << "kbmigrate: warning: " << escaped(lines.held) << "; waiting for it" << std::endl;
    outcome = lockWithin(fd, operation, limit);
    if (outcome == LockOutcome::Busy) {
      throw HostError(
          "another process has held the lock on " + lines.path + " for longer than the " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
          " seconds a command waits for it (flock does not tell which process holds it); nothing was changed");
    }
  }
  if (outcome == LockOutcome::Failed) throw HostError("cannot lock " + lines.locked + ": " + std::strerror(errno));
}

}  // namespace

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

DeviceLock::DeviceLock(const DeviceFolder& device, Mode mode, std::chrono::milliseconds limit) {
  fd_ = UniqueFd(::openat(device.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) throw HostError("cannot lock the device " + device.path + ": " + std::strerror(errno));
  takeLock(fd_.get(), mode == Mode::Exclusive ? LOCK_EX : LOCK_SH, limit,
           {"another kbmigrate command is working on " + device.path, device.path, "the device " + device.path});
}

DeviceLock::~DeviceLock() { ::flock(fd_.get(), LOCK_UN); }

PreferencesLock::PreferencesLock(const DeviceFolder& device, std::chrono::milliseconds limit) {
  const std::string path = device.path + "/Library/Preferences";
  fd_ = openFolderBelow(device.fd.get(), {"Library", "Preferences"}, 2);
  if (fd_.valid()) takeLock(fd_.get(), LOCK_EX, limit, {"another process holds the lock on " + path, path, path});
}

PreferencesLock::~PreferencesLock() {
  if (fd_.valid()) ::flock(fd_.get(), LOCK_UN);
}

}  // namespace kb::host
