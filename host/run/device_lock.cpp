/*
 * Takes a flock on the device folder in two steps: a non-blocking try first, so that the wait can
 * be announced or refused, then a call that blocks until the holder lets go.
 */
#include "host/run/device_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <iostream>

#include "host/run/host_error.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

bool lockFolder(int fd, int operation) {
  for (;;) {
    // A signal handler that runs during a blocking flock ends it with EINTR, which is no refusal,
    // so the call is repeated.
    if (::flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

DeviceLock::DeviceLock(const std::string& device, Mode mode, bool wait) {
  fd_ = UniqueFd(::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) throw HostError("cannot lock the device " + device + ": " + std::strerror(errno));
  const int operation = mode == Mode::Exclusive ? LOCK_EX : LOCK_SH;
  if (lockFolder(fd_.get(), operation | LOCK_NB)) return;
  const int error = errno;
  if (error == EWOULDBLOCK) {
    if (!wait) {
      throw HostError("another kbmigrate command is working on " + device + "; --no-wait does not wait for it");
    }
    std::cerr << "kbmigrate: warning: another kbmigrate command is working on " << escaped(device)
              << "; waiting for it" << std::endl;
    if (lockFolder(fd_.get(), operation)) return;
  }
  // EWOULDBLOCK from the first try means that the blocking call failed too, and errno is now that
  // call's.
  const std::string reason = std::strerror(error == EWOULDBLOCK ? errno : error);
  throw HostError("cannot lock the device " + device + ": " + reason);
}

}  // namespace kb::host
