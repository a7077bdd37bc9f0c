// `kbmigrate restore DEVICE DIR`: puts back what a `run --backup DIR` of
// DEVICE changed.
#pragma once

#include <chrono>
#include <ostream>
#include <string>

#include "host/device/device_journal.h"
#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"

namespace kb::host {

struct RestoreOptions {
  std::string device;
  std::string backup;
  // Refuses, rather than waits, when another command is working on the
  // device, or another process holds the lock on its preferences.
  bool noWait = false;
  // How long to wait for those locks otherwise.
  std::chrono::milliseconds lockWait = kDefaultLockWait;
};

// Under the device's exclusive lock and the lock on its preferences, checks
// every entry of the backup before it changes anything, then puts each back
// through a durable replacement: a replaced or removed file's bytes and
// mode, a removed folder, link or FIFO, and removes a file the run created.
// What it makes again takes the owner and group it had (the parent folder's
// where the backup did not record them) before its content and mode; a
// set-user-ID or set-group-ID bit only as permittedMode allows it. Writes
// only inside the device, which it opens once, resolving every path one
// component at a time from there without following a link, at any depth.
// An entry already as it was before is left alone, so a restore that was
// interrupted can be run again. Writes one line per change to `out`.
//
// Throws HostError, with nothing changed, when the backup cannot be read, is
// damaged, is not the running user's alone (the folder or the manifest
// belongs to another user or may be written by others), belongs to another
// device folder (by its device and inode numbers), holds a path that leads
// out of the device, when a path it holds is now neither as the run left it
// nor as it was before (for an interrupted run, whose end is not recorded, a
// replaced or created file may hold anything), or when a lock is held longer
// than the restore waits. Throws std::runtime_error when a change failed on
// the way.
//
// The restore first finishes what an interrupted command left in the
// device's journal, and, before its first change, writes a journal that
// names the backup and the digest of its manifest (device_journal.h), which
// it removes once everything is back: a restore interrupted anywhere is
// finished by the next command that writes to the device.
void runRestoreCommand(FileSystem& files, const RestoreOptions& options, std::ostream& out);

// Finishes the restore that the journal of the device directory open as
// `deviceFd` (at `device`) names: puts back the backup `restore.backup`,
// whose manifest must still have the digest `restore.manifestDigest`, as
// runRestoreCommand does, under the store's lock on the preferences folder
// (waited for up to `lockWait`), printing nothing. For a command that holds
// the device's exclusive lock. Throws HostError, with nothing changed, when
// the backup cannot be read, has changed, belongs to another device folder,
// or no longer explains the device; std::runtime_error when a change failed.
void finishRestore(FileSystem& files, int deviceFd, const std::string& device, const DeviceJournal::Restore& restore,
                   std::chrono::milliseconds lockWait);

}  // namespace kb::host
