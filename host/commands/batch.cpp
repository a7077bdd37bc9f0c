// `kbmigrate batch`: migrates every device under a set of folders.
#include <memory>

#include "host/commands/commands.h"
#include "host/fleet/batch_command.h"

namespace kb::host {

void addBatchCommand(CLI::App& kbmigrate, Actions& actions, const std::string& plugin) {
  const auto options = std::make_shared<BatchOptions>();
  CLI::App* batch =
      kbmigrate.add_subcommand("batch", "Migrate every device directory under ROOT..., each in a run of its own");
  batch->add_option("ROOT", options->roots, "Folders to search for device directories")->required();
  batch->add_option("--jobs", options->jobs, "Runs at a time (default: the number of processors)");
  batch->add_flag("--dry-run", options->dryRun, "Migrate scratch copies; every device stays unchanged");
  batch->add_option("--json-lines", options->jsonLines, "Write each device's outcome to FILE, a JSON line each");
  batch->add_option("--shard", options->shard,
                    "Take only shard I of N (1/4 .. 4/4): every N-th of the devices found, in path order");
  batch->add_option("--html", options->html, "Write the page of the fleet to OUT, one HTML file")->option_text("OUT");
  batch->add_option("--lock-wait", options->lockWait,
                    "Each run waits at most SECONDS for a lock on its device (default 300; 0: a locked device "
                    "fails at once)")
      ->option_text("SECONDS");
  batch->footer(
      "Exit status:\n"
      "  0  every device migrated, or found migrated already\n"
      "  1  a device's run failed, a folder could not be searched, or a line or the page could not be written\n"
      "  2  a usage error, a ROOT that is missing or no folder, or a FILE or OUT that cannot be created; nothing "
      "ran\n");
  actions.emplace_back(batch, [options, &plugin](std::ostream& out) {
    options->plugin = plugin;
    return runBatch(*options, out);
  });
}

}  // namespace kb::host
