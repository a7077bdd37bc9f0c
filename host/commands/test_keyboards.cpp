// `kbmigrate test-keyboards`: the plug-in's test entry on a device.
#include <memory>

#include "host/commands/commands.h"
#include "host/common/host_error.h"
#include "host/device/device_lock.h"

namespace kb::host {
namespace {

struct TestKeyboardsWords {
  RunOptions options;
  std::string testLocale;
  std::optional<std::string> lockWait;
};

}  // namespace

void addTestKeyboardsCommand(CLI::App& kbmigrate, Actions& actions, const std::string& plugin) {
  const auto words = std::make_shared<TestKeyboardsWords>();
  CLI::App* test = kbmigrate.add_subcommand("test-keyboards", "Rewrite DEVICE's keyboard list alone, for a locale");
  test->add_option("DEVICE", words->options.device, "Device directory")->required();
  test->add_option("--test-locale", words->testLocale, "Locale handed to the test entry")->required();
  addMigrationOptions(*test, words->options, words->lockWait);
  actions.emplace_back(test, [words, &plugin](std::ostream& out) {
    words->options.plugin = plugin;
    words->options.testLocale = words->testLocale;
    if (words->lockWait) words->options.lockWait = parseLockWait(*words->lockWait);
    runMigrationCommand(words->options, out);
    return kExitSuccess;
  });
}

}  // namespace kb::host
