// `kbmigrate test-keyboards`: the plug-in's test entry on a device.
#include <memory>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/device/device_lock.h"

namespace kb::host {
namespace {

struct TestKeyboardsWords {
  RunOptions options;
  std::optional<std::string> lockWait;
};

}  // namespace

void addTestKeyboardsCommand(Command& kbmigrate, const CommonWords& common) {
  const auto words = std::make_shared<TestKeyboardsWords>();
  Command& test = kbmigrate.addCommand("test-keyboards", "Rewrite DEVICE's keyboard list alone, for a locale");
  test.argument("DEVICE", words->options.device, "Device directory");
  test.requiredOption("--test-locale", "ID", words->options.testLocale, "Locale handed to the test entry",
                      "a locale, such as en_JP");
  addMigrationOptions(test, words->options, words->lockWait);
  test.action([words, &common](std::ostream& out) {
    words->options.plugin = common.pluginPath();
    if (words->lockWait) words->options.lockWait = parseLockWait(*words->lockWait);
    runMigrationCommand(words->options, out);
    return kExitSuccess;
  });
}

}  // namespace kb::host
