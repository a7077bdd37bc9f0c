// `kbmigrate restore`: puts a device back from its backup.
#include <memory>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/device/backup_restore.h"
#include "host/device/device_lock.h"

namespace kb::host {
namespace {

struct RestoreWords {
  RestoreOptions options;
  std::optional<std::string> lockWait;
};

}  // namespace

void addRestoreCommand(CLI::App& kbmigrate, Actions& actions) {
  const auto words = std::make_shared<RestoreWords>();
  CLI::App* restore = kbmigrate.add_subcommand("restore", "Put DEVICE back as it was before a run --backup DIR");
  restore->add_option("DEVICE", words->options.device, "Device directory")->required();
  restore->add_option("DIR", words->options.backup, "The backup folder that run --backup made")->required();
  restore->add_flag("--no-wait", words->options.noWait,
                    "Refuse, rather than wait, while another command works on DEVICE");
  restore->add_option("--lock-wait", words->lockWait, kLockWaitHelp)->option_text("SECONDS");
  actions.emplace_back(restore, [words](std::ostream& out) {
    if (words->lockWait) words->options.lockWait = parseLockWait(*words->lockWait);
    runRestoreCommand(words->options, out);
    return kExitSuccess;
  });
}

}  // namespace kb::host
