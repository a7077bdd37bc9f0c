// `kbmigrate batch`: migrates every device under a set of folders.
#include <memory>

#include "host/commands/commands.h"
#include "host/fleet/batch_command.h"

namespace kb::host {

void addBatchCommand(Command& kbmigrate, const CommonWords& common) {
  // The options are bound to fields of this object here but read only when the action runs, after
  // this function has returned. The action's copy of the shared pointer keeps the object alive
  // until then.
  const auto options = std::make_shared<BatchOptions>();
  Command& batch =
      kbmigrate.addCommand("batch", "Migrate every device directory under ROOT..., each in a run of its own");
  batch.arguments("ROOT", options->roots, "Folders to search for device directories");
  batch.option("--jobs", "N", options->jobs, "Runs at a time (default: the number of processors)",
               "a whole number of runs at a time");
  batch.flag("--dry-run", options->dryRun, "Migrate scratch copies; every device stays unchanged");
  batch.option("--json-lines", "FILE", options->jsonLines, "Write each device's outcome to FILE, a JSON line each",
               "the path of the file to write the lines to");
  // With 2/4 a run takes the 2nd, 6th, 10th and so on of the sorted devices, so the four shards
  // together cover each device once, provided every run finds the same devices.
  batch.option("--shard", "I/N", options->shard,
               "Take only shard I of N (1/4 .. 4/4): every N-th of the devices found, in path order",
               "I/N, the I-th of N shards");
  addPageOption(batch, options->html);
  batch.option("--lock-wait", "SECONDS", options->lockWait,
               "Each run waits at most SECONDS for a lock on its device (default 300; 0: a locked device fails at "
               "once)",
               "a whole number of seconds");
  batch.exitStatus(
      "  0  every device migrated, or found migrated already\n"
      "  1  a device's run failed, a folder could not be searched, or a line or the page could not be written\n"
      "  2  a usage error, a plug-in that cannot be loaded, a ROOT that is missing or no folder, or a FILE or OUT\n"
      "     that cannot be created; nothing ran\n");
  // `common` is captured by reference and must outlive the command. The plug-in path is asked for
  // only here, when the command runs, not while it is being registered.
  batch.action([options, &common](std::ostream& out) {
    options->plugin = common.pluginPath();
    return runBatch(common.files, *options, out);
  });
}

}  // namespace kb::host
