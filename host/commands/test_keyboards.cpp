// `kbmigrate test-keyboards`: the plug-in's test entry on a device.
#include "host/commands/commands.h"

namespace kb::host {

void addTestKeyboardsCommand(Command& kbmigrate, const CommonWords& common) {
  const auto [test, options] =
      addMigrationCommand(kbmigrate, "test-keyboards", "Rewrite DEVICE's keyboard list alone, for a locale", common);
  test.requiredOption("--test-locale", "ID", options.testLocale, "Locale handed to the test entry",
                      "a locale, such as en_JP");
}

}  // namespace kb::host
