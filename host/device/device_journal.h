// The journal of a command that changes a device: what it is about to do,
// written whole into DEVICE/.kbmigrate-journal before its first change
// reaches the device, and removed once every change is durable, so that a
// command interrupted anywhere is finished by the next one (docs/store.md,
// "The journal of a commit"). A binary property list:
//
//   {"Journal": "kbmigrate", "Version": 1,
//    "Domains": [{"Domain": NAME, "Deleted": [KEY...], "Set": {KEY: VALUE...}}...],
//    "Removals": [PATH...],
//    "Record": {"Domain": NAME, "Deleted": [], "Set": {KEY: VALUE...}},
//    "Restore": {"Backup": DIR, "Manifest": DIGEST}}
//
// NAME, PATH (relative to the device) and DIR (an absolute path) are data,
// the bytes of the name; "Record" and "Restore" are there only when the
// command has them, and a journal of a restore holds "Restore" alone. The
// binary form keeps every value exactly as it is (types, order, bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/file_system.h"
#include "platform/store/file_preference_store.h"

namespace kb::host {

// The journal's name in the device directory. Its temporary file, while it is
// written, is "." + this + ".tmp-" + six letters or digits
// (replaceFileDurably).
inline constexpr const char* kJournalName = ".kbmigrate-journal";

// Whether `name`, an entry of a device directory, is the journal or the
// temporary file of one.
bool isJournalEntry(std::string_view name);

struct DeviceJournal {
  // The domains, in the order they are written.
  std::vector<DomainEdit> domains;
  // The learning files and folders still to remove, relative to the device.
  std::vector<std::string> removals;
  // The record of the update, written last, with the removals that could
  // not be made (see commitChanges).
  std::optional<DomainEdit> record;
  // A restore: the backup folder it puts back (its real path) and the
  // digest of its manifest.
  struct Restore {
    std::string backup;
    std::string manifestDigest;
  };
  std::optional<Restore> restore;
};

// What the device holds of a journal.
struct FoundJournal {
  enum class State {
    None,      // no journal
    Complete,  // `journal` holds it
    Torn,      // only the temporary files of journals never completed
    Unusable,  // DEVICE/.kbmigrate-journal is no journal kbmigrate wrote
  };
  State state = State::None;
  DeviceJournal journal;
  // The names of the temporary files of journals never completed, which
  // were never applied.
  std::vector<std::string> torn;
  // Why it is unusable.
  std::string problem;
};

// Looks for the journal in the device directory open as `deviceFd`, never
// following a link.
FoundJournal findJournal(FileSystem& files, int deviceFd);

// Writes `journal` durably into the device directory open as `deviceFd` (at
// `device`, which messages name): a temporary file, flushed, renamed into
// place and the folder flushed, with the owner and group of the device
// directory and mode 0600. Answers the error when it could not.
std::optional<DurableFileError> writeJournal(FileSystem& files, int deviceFd, const std::string& device,
                                             const DeviceJournal& journal);

// Removes the journal and the temporary files `torn` and flushes the device
// directory. Answers what failed, in one line, when it could not.
std::optional<std::string> removeJournal(FileSystem& files, int deviceFd, const std::string& device,
                                         const std::vector<std::string>& torn = {});

}  // namespace kb::host
