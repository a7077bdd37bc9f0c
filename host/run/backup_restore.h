// `kbmigrate restore DEVICE DIR`: puts back what a `run --backup DIR` of
// DEVICE changed.
#pragma once

#include <ostream>
#include <string>

namespace kb::host {

struct RestoreOptions {
  std::string device;
  std::string backup;
  // Refuses, rather than waits, when another command is working on the
  // device.
  bool noWait = false;
};

// Under the device's exclusive lock, checks every entry of the backup before
// it changes anything, then puts each back through a durable replacement:
// a replaced or removed file's bytes and mode, a removed folder, link or
// FIFO, and removes a file the run created. Writes only inside the device,
// resolving every path one component at a time without following a link.
// An entry already as it was before is left alone, so a restore that was
// interrupted can be run again. Writes one line per change to `out`.
//
// Throws HostError, with nothing changed, when the backup cannot be read, is
// damaged, belongs to another device folder (by its device and inode
// numbers), holds a path that leads out of the device, or when a path it
// holds is now neither as the run left it nor as it was before (for an
// interrupted run, whose end is not recorded, a replaced or created file may
// hold anything). Throws std::runtime_error when a change failed on the way.
void runRestoreCommand(const RestoreOptions& options, std::ostream& out);

}  // namespace kb::host
