// The commit of a command's changes to a device, all or nothing: what the
// store holds pending, the learning-file removals still to make and the
// record of the update, held by the device's journal (device_journal.h)
// from before the first of them reaches the device until all are durable;
// and the finishing of what an interrupted command left in a journal.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "host/common/messages.h"
#include "platform/files/posix_file_manager.h"
#include "platform/fs/file_system.h"
#include "platform/interfaces/file_manager.h"
#include "platform/interfaces/preference_store.h"
#include "platform/interfaces/step_observer.h"
#include "platform/store/file_preference_store.h"

namespace kb::host {

// Where a commit works: the device directory open, and its path, which
// messages name. On a scratch copy nothing is journaled: the copy goes with
// the command.
struct CommitPlace {
  FileSystem& files;
  int deviceFd;
  std::string device;
  bool scratchCopy = false;
};

// What a commit writes through: `store` holds the domains' pending changes;
// `writes` (the store, or a wrapper of it that follows the writes) takes the
// record's keys, and `remover` (a file manager of the device's library, or a
// wrapper of it) makes the removals, whose folders `library` flushes;
// `steps`, when given, is told when the removals and when the record begin.
struct CommitWriters {
  FilePreferenceStore& store;
  PreferenceStore& writes;
  FileManager& remover;
  PosixFileManager& library;
  StepObserver* steps = nullptr;
};

// A learning file or folder that could not be removed.
struct FailedRemoval {
  // As the commit was given it: relative to the device.
  std::string path;
  // One line: what could not be removed (the path or an entry below it)
  // and why.
  std::string problem;
};

struct CommitOutcome {
  // What made the commit stop, in one line (the store's failure, or that of
  // the journal); absent when everything is written and durable.
  std::optional<StoreFailure> failure;
  // The removals that could not be made, which the record keeps pending.
  std::vector<FailedRemoval> pending;
  // Set when a change failed after others had reached the device: the
  // journal, which stays, holds what is missing, for the next command.
  std::optional<std::string> journalKept;
};

// Commits what `writers.store` holds pending, then makes `removals` (paths
// relative to the device, below the learning-file container; one that is
// gone already counts as made), flushes their folders, and then writes
// `record` (keys set in one domain) with kPendingRemovalsKey holding the
// removals that could not be made, or without it when none is left. When the
// commit changes more than one domain file (the record counts as one), the
// domains it replaces are first announced to the file system (a backup
// keeps them) and the journal of all of it is written durably; the domains
// are then written with one flush of their folder, and the journal is
// removed once everything is durable. Each domain is written under the
// store's lock of its own, merged with what other processes stored. On a
// failure before any domain file was replaced the journal is removed again:
// nothing was changed.
CommitOutcome commitChanges(const CommitPlace& place, const CommitWriters& writers,
                            const std::vector<std::string>& removals, const std::optional<DomainEdit>& record);

// The removals that the record in `domain` of `store` keeps pending
// (kPendingRemovalsKey), relative to the device: the strings and data of its
// array that name an entry below the learning-file container. Any other
// element goes to `warnings` and is dropped when the record is next written.
std::vector<std::string> pendingRemovalsOf(PreferenceStore& store, const std::string& domain, WarningLog& warnings);

// Finishes what an interrupted command left in the journal of the device
// directory open as `deviceFd` (at `device`), for a command that holds the
// device's exclusive lock (DeviceLock), under which no other command is in
// the middle of its journal: a complete journal is applied
// again (which changes nothing that it changed already) and removed; the
// temporary files of a journal never completed, of a command that changed
// nothing, are removed. One warning says which. A journal of a restore is
// finished by putting its backup back again (backup_restore.h); on a scratch
// copy (`scratchCopy`), which holds no learning file's content, it is
// refused. Each write waits for the store's lock up to `lockWait`. Throws
// HostError, with nothing changed, when DEVICE/.kbmigrate-journal is no
// journal kbmigrate wrote, or when a restore cannot be finished (its backup
// is gone, changed, or no longer explains the device); std::runtime_error
// when a change failed on the way (the journal stays for the next command).
void finishInterruptedCommand(FileSystem& files, int deviceFd, const std::string& device, bool scratchCopy,
                              WarningLog& warnings, std::chrono::milliseconds lockWait);

}  // namespace kb::host
