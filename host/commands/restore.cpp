// `kbmigrate restore`: puts a device back from its backup.
#include <memory>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/device/backup_restore.h"
#include "host/device/device_lock.h"

namespace kb::host {
namespace {

// `lockWait` holds the text of --lock-wait as typed; the action turns it into the wait in
// `options`.
struct RestoreWords {
  RestoreOptions options;
  std::optional<std::string> lockWait;
};

}  // namespace

void addRestoreCommand(Command& kbmigrate, const CommonWords& common) {
  const auto words = std::make_shared<RestoreWords>();
  Command& restore = kbmigrate.addCommand("restore", "Put DEVICE back as it was before a run --backup DIR");
  restore.argument("DEVICE", words->options.device, "Device directory");
  restore.argument("DIR", words->options.backup, "The backup folder that run --backup made");
  addLockOptions(restore, words->options.noWait, words->lockWait);
  restore.action([words, &common](std::ostream& out) {
    // Parsed only when the option was given, so that RestoreOptions otherwise keeps its own
    // default. This has to happen before runRestoreCommand, which is handed only `options`.
    if (words->lockWait) words->options.lockWait = parseLockWait(*words->lockWait);
    runRestoreCommand(common.files, words->options, out);
    return kExitSuccess;
  });
}

}  // namespace kb::host
