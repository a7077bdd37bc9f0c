#include "host/device/backup_restore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iostream>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/values/readable_value.h"
#include "host/device/backup_manifest.h"
#include "host/device/device_commit.h"
#include "host/device/device_inputs.h"
#include "host/device/device_journal.h"
#include "host/device/device_lock.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
#include "host/common/output_buffer.h"
#include "platform/fs/durable_file.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// One entry of the backup and what the device holds there now.
struct Step {
  const ManifestEntry* entry;
  EntryState now;
};

// The folder that the path `path` (below the device) lies in, and its name.
std::string_view folderOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string nameOf(std::string_view path) { return std::string(path.substr(path.rfind('/') + 1)); }

// Whether the device's entry is as the backup explains it: as it was before
// the run (its content: a restore cut short may not have set its mode yet),
// or as the run left it: removed, or, for a replaced or created file, as the
// record after the run says, or any file when the run was interrupted.
bool explained(const ManifestEntry& entry, const EntryState& now) {
  if (now.sameContent(entry.before)) return true;
  if (entry.change == Change::Removed) return now.kind == EntryState::Kind::Absent;
  if (entry.left) return now == *entry.left;
  return now.kind == EntryState::Kind::Absent || now.kind == EntryState::Kind::File;
}

// The backup folder's manifest, read through the folder opened without
// following a link. Throws HostError when either is not the running user's
// alone (another user's, or one others may write to: the manifest could have
// been swapped or changed), when it is missing or not a file, or damaged.
Manifest readManifest(FileSystem& files, const std::string& folder) {
  const std::string path = folder + "/manifest";
  const std::string named = "the backup " + folder;
  std::string opened = folder;
  while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
  const UniqueFd folderFd = files.openFolder(opened, Follow::No);
  if (!folderFd.valid()) {
    if (isSymbolicLink(files, AT_FDCWD, opened)) {
      throw HostError(named + " is refused: it is a symbolic link; give the folder itself");
    }
    throw HostError(named + " cannot be read" + because(errno));
  }
  struct stat st {};
  if (files.statOpen(folderFd.get(), st) != 0) throw HostError(named + " cannot be read" + because(errno));
  if (const std::optional<std::string> problem = notPrivate(st)) {
    throw HostError(named + " is refused: the folder " + *problem + "; nothing was restored");
  }
  EntryState state;
  std::string content;
  if (const int error = readEntryState(files, folderFd.get(), "manifest", state, &content)) {
    throw HostError(named + " holds no manifest: " + path + " cannot be read" + because(error));
  }
  if (state.kind == EntryState::Kind::Absent) throw HostError(named + " holds no manifest " + path);
  if (state.kind != EntryState::Kind::File) {
    throw HostError(named + " is refused: " + path + " is " + describeKind(state.kind) + ", not a file");
  }
  st.st_uid = state.owner->uid;
  st.st_mode = state.mode;
  if (const std::optional<std::string> problem = notPrivate(st)) {
    throw HostError(named + " is refused: " + path + " " + *problem + "; nothing was restored");
  }
  Manifest manifest;
  if (std::optional<std::string> problem = parseManifest(std::move(content), manifest)) {
    throw HostError(named + " is refused: " + path + ": " + *problem);
  }
  return manifest;
}

// Checks, changing nothing, that the device holds every path the run may
// change (startStates) as the backup began with it, where the manifest
// records no change of the path; throws HostError naming the first path that
// differs, or that is new, as a manifest cut short or that of another run
// leaves them. A manifest of an earlier kbmigrate kept no such states.
void checkStart(FileSystem& files, const Manifest& manifest, int deviceFd, const std::string& device) {
  if (!manifest.header.start) return;
  std::unordered_set<std::string> recorded;
  for (const ManifestEntry& entry : manifest.entries) recorded.insert(entry.path);
  if (manifest.torn) recorded.insert(manifest.torn->path);
  std::vector<StartEntry> now;
  std::string problem;
  if (const int error = startStates(files, deviceFd, now, problem)) {
    throw HostError("the device " + device + " " + problem + because(error) + "; nothing was restored");
  }
  std::unordered_map<std::string, const EntryState*> nowAt;
  for (const StartEntry& entry : now) nowAt.emplace(entry.path, &entry.state);
  const auto unexplained = [&](const std::string& path, const EntryState& state) {
    return HostError(device + "/" + path + " is " + describeKind(state.kind) +
                     ", which is neither as the backup found it when the run began nor a change the backup records: "
                     "the manifest does not explain the device (cut short, or that of another run); nothing was "
                     "restored");
  };
  std::unordered_set<std::string> started;
  for (const StartEntry& entry : *manifest.header.start) {
    started.insert(entry.path);
    if (recorded.count(entry.path)) continue;
    const auto found = nowAt.find(entry.path);
    const EntryState absent;
    const EntryState& state = found == nowAt.end() ? absent : *found->second;
    if (!state.sameContent(entry.state)) throw unexplained(entry.path, state);
  }
  for (const StartEntry& entry : now) {
    if (!recorded.count(entry.path) && !started.count(entry.path)) throw unexplained(entry.path, entry.state);
  }
}

// Checks every entry against the device, changing nothing; throws HostError
// naming the first that the backup cannot explain.
std::vector<Step> plan(FileSystem& files, const Manifest& manifest, int deviceFd, const std::string& device,
                       const std::string& backup) {
  std::vector<Step> steps;
  // Folders that the restore makes again, by their path.
  std::unordered_set<std::string> madeAgain;
  FolderTrail trail(files, files.duplicate(deviceFd));
  // What the device holds at `entry`'s path now; throws when it cannot be
  // looked at.
  const auto stateAt = [&](const ManifestEntry& entry, EntryState& now) {
    const std::string shown = device + "/" + entry.path;
    const std::string_view folder = folderOf(entry.path);
    if (trail.moveTo(folder) >= 0) {
      if (const int error = readEntryState(files, trail.top(), nameOf(entry.path), now)) {
        throw HostError(shown + " cannot be read" + because(error) + "; nothing was restored");
      }
    } else if (errno == ELOOP || errno == ENOTDIR) {
      throw HostError(shown +
                      " lies behind a symbolic link or a file, which restore never follows; nothing was "
                      "restored");
    } else if (errno != ENOENT || !madeAgain.count(std::string(folder))) {
      throw HostError("the folder of " + shown + " cannot be opened" + because(errno) +
                      ", so the backup cannot be put back; nothing was restored");
    }
  };
  for (const ManifestEntry& entry : manifest.entries) {
    Step step{&entry, {}};
    stateAt(entry, step.now);
    if (!explained(entry, step.now)) {
      throw HostError(device + "/" + entry.path + " has changed since the run: it is " +
                      describeKind(step.now.kind) +
                      " that is neither as the run left it nor as it was before; nothing was restored");
    }
    if (entry.before.kind == EntryState::Kind::Folder && step.now.kind == EntryState::Kind::Absent) {
      madeAgain.insert(entry.path);
    }
    steps.push_back(std::move(step));
  }
  // A record whose original bytes the manifest does not hold is a write
  // that a crash cut short only when its change was never made.
  if (const std::optional<ManifestEntry>& torn = manifest.torn) {
    EntryState now;
    stateAt(*torn, now);
    if (!now.sameContent(torn->before)) {
      throw HostError("the backup " + backup + " is refused: " + backup + "/manifest: it is damaged at byte " +
                      std::to_string(torn->bytesAt) + ": the record of " + torn->path + " claims " +
                      std::to_string(torn->before.size) +
                      " bytes that the manifest does not hold, and the device does not hold there what the record "
                      "says it held before the run, so no crash cut it short; nothing was restored");
    }
  }
  checkStart(files, manifest, deviceFd, device);
  return steps;
}

[[noreturn]] void failed(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("cannot " + what + " " + path + because(error) +
                           "; the device is partly restored, and kbmigrate restore again completes it");
}

// Sets the mode of the entry `name` of `folderFd` (not a link) and flushes
// it; a FIFO's mode reaches the disk with its folder's flush. The
// set-user-ID and set-group-ID bits of a file only as permittedMode allows
// them for the owner `recorded`.
void setMode(FileSystem& files, int folderFd, const std::string& name, mode_t mode,
             const std::optional<Owner>& recorded, const std::string& shown) {
  const UniqueFd fd = files.openToReadAt(folderFd, name, ReadOpen::Entry);
  struct stat st {};
  if (!fd.valid() || files.statOpen(fd.get(), st) != 0) failed("set the mode of", shown, errno);
  if (!S_ISDIR(st.st_mode)) mode = permittedMode(files, fd.get(), mode, recorded);
  if (files.setMode(fd.get(), mode) != 0 || (!S_ISFIFO(st.st_mode) && files.flushFile(fd.get()) != 0)) {
    failed("set the mode of", shown, errno);
  }
}

// Sets the mode of the folder `name` of `folderFd` to `mode` unless it has
// it already.
void putModeBack(FileSystem& files, int folderFd, const std::string& name, mode_t mode, const std::string& shown) {
  struct stat st {};
  if (files.statAt(folderFd, name, st, Follow::No) != 0 || (st.st_mode & 07777) != mode) {
    setMode(files, folderFd, name, mode, std::nullopt, shown);
  }
}

// Whether `name` is a temporary file that a replacement of `target` left
// when it was killed (durable_file.h): "." + the target's name, or as much
// of it as fits, + ".tmp-" + six letters or digits.
bool isLeftoverOf(const std::string& name, const std::string& target) {
  constexpr size_t kTail = 11;  // ".tmp-" and the six
  if (!isDurableTemporaryName(name)) return false;
  const std::string_view middle = std::string_view(name).substr(1, name.size() - 1 - kTail);
  return middle == target || (name.size() == NAME_MAX && target.compare(0, middle.size(), middle) == 0);
}

// Removes from the open folder `folderFd` the temporary files that
// replacements of `targets` left; answers their names.
std::vector<std::string> removeLeftovers(FileSystem& files, int folderFd, const std::set<std::string>& targets) {
  std::vector<std::string> names, removed;
  listFolder(files, folderFd, names);
  for (const std::string& name : names) {
    for (const std::string& target : targets) {
      if (isLeftoverOf(name, target) && files.removeAt(folderFd, name, RemoveKind::File) == 0) {
        removed.push_back(name);
        break;
      }
    }
  }
  return removed;
}

// How many paths a restore put back and removed.
struct PutBack {
  size_t putBack = 0;
  size_t removed = 0;
};

// Puts back every entry of `steps`, checked by plan(), into the device open
// as `deviceFd` (at `device`), with one line per path in `lines`.
PutBack putBack(FileSystem& files, int deviceFd, const std::string& device, const Manifest& manifest,
                const std::vector<Step>& steps, OutputBuffer& lines) {
  PutBack counts;
  // Folders whose entries changed, and folders whose mode is set once
  // what they hold is back (a folder without write permission could not be
  // filled), deepest first.
  std::set<std::string> changedFolders;
  std::vector<const Step*> folderModes;
  // The files that the run or this restore replace or create, by their
  // folder: a replacement killed on the way leaves a temporary file there.
  std::map<std::string, std::set<std::string>> written;
  // Every folder is reached from the device directory, one below another.
  FolderTrail trail(files, files.duplicate(deviceFd));
  const auto folderPath = [&](std::string_view folder) {
    return folder.empty() ? device : device + "/" + std::string(folder);
  };
  for (const Step& step : steps) {
    const ManifestEntry& entry = *step.entry;
    const EntryState& before = entry.before;
    const std::string name = nameOf(entry.path);
    const std::string folder(folderOf(entry.path));
    const std::string shown = device + "/" + entry.path;
    const int parentFd = trail.moveTo(folder);
    if (parentFd < 0) failed("open the folder of", shown, errno);
    // What the restore makes again takes the owner it had, or, where the
    // backup did not record it, its folder's.
    const Owner owner = before.owner.value_or(ownerOfFolder(files, parentFd));

    bool changed = true;
    if (step.now.sameContent(before)) {
      changed = false;
      if (before.kind == EntryState::Kind::File || before.kind == EntryState::Kind::Fifo) {
        if (step.now.mode != before.mode) setMode(files, parentFd, name, before.mode, before.owner, shown);
      }
    } else if (before.kind == EntryState::Kind::Absent) {
      if (files.removeAt(parentFd, name, RemoveKind::File) != 0 && errno != ENOENT) failed("remove", shown, errno);
      changedFolders.insert(folder);
    } else if (before.kind == EntryState::Kind::File) {
      if (std::optional<DurableFileError> error =
              replaceFileDurably(files, parentFd, folderPath(folder), name, manifest.bytesOf(entry),
                                 RecordedAttributes{before.owner, before.mode})) {
        failed("restore", shown, error->code);
      }
    } else if (before.kind == EntryState::Kind::Folder) {
      if (!createFolderAt(files, parentFd, name, owner).valid() && errno != EEXIST) failed("create", shown, errno);
      changedFolders.insert(folder);
    } else if (before.kind == EntryState::Kind::Link) {
      if (!createLinkAt(files, parentFd, name, before.target, owner)) failed("create", shown, errno);
      changedFolders.insert(folder);
    } else if (before.kind == EntryState::Kind::Fifo) {
      const UniqueFd fifo = createFifoAt(files, parentFd, name, owner);
      if (!fifo.valid() ||
          files.setMode(fifo.get(), permittedMode(files, fifo.get(), before.mode, before.owner)) != 0) {
        failed("create", shown, errno);
      }
      changedFolders.insert(folder);
    }
    if (before.kind == EntryState::Kind::Folder) folderModes.push_back(&step);
    if (before.kind == EntryState::Kind::Absent || before.kind == EntryState::Kind::File) {
      written[folder].insert(name);
    }
    if (!changed) continue;
    lines.append(entry.change == Change::Created ? "removed " : "restored ");
    writeName(entry.path, NameUse::RestOfLine, lines);
    lines.append('\n');
    ++(entry.change == Change::Created ? counts.removed : counts.putBack);
  }
  for (const auto& [folder, targets] : written) {
    const int fd = trail.moveTo(folder);
    if (fd < 0) continue;
    for (const std::string& name : removeLeftovers(files, fd, targets)) {
      lines.append("removed ");
      writeName((folder.empty() ? "" : folder + "/") + name, NameUse::BeforeMore, lines);
      lines.append(" (left by an interrupted write)\n");
      ++counts.removed;
      changedFolders.insert(folder);
    }
  }
  for (auto step = folderModes.rbegin(); step != folderModes.rend(); ++step) {
    const ManifestEntry& entry = *(*step)->entry;
    const std::string shown = device + "/" + entry.path;
    const int parentFd = trail.moveTo(folderOf(entry.path));
    if (parentFd < 0) failed("open the folder of", shown, errno);
    putModeBack(files, parentFd, nameOf(entry.path), entry.before.mode, shown);
  }
  for (const std::string& folder : changedFolders) {
    const std::string path = folderPath(folder);
    const int fd = trail.moveTo(folder);
    if (fd < 0) failed("open", path, errno);
    if (std::optional<DurableFileError> error = flushFolder(files, fd, path)) failed("flush", path, error->code);
  }
  return counts;
}

// Refuses, naming both, a backup that belongs to another device folder than
// `device` (by the device and inode numbers of its folder).
void checkBelongs(const Manifest& manifest, const DeviceFolder& device, const std::string& backup) {
  if (static_cast<uint64_t>(device.identity.device) != manifest.header.deviceNumber ||
      static_cast<uint64_t>(device.identity.inode) != manifest.header.inode) {
    const std::string owner = manifest.header.device == device.path
                                  ? "another folder that was at " + device.path +
                                        " (its device and inode numbers differ)"
                                  : "the device " + manifest.header.device;
    throw HostError("the backup " + backup + " belongs to " + owner + ", not to " + device.path +
                    "; nothing was restored");
  }
}

}  // namespace

void runRestoreCommand(FileSystem& files, const RestoreOptions& options, std::ostream& out) {
  const DeviceFolder device = openDeviceDirectory(files, options.device);
  const Manifest manifest = readManifest(files, options.backup);
  const std::chrono::milliseconds lockWait = options.noWait ? std::chrono::milliseconds(0) : options.lockWait;
  const DeviceLock lock(files, device, DeviceLock::Mode::Exclusive, lockWait);
  checkBelongs(manifest, device, options.backup);
  WarningLog warnings(&std::cerr);
  finishInterruptedCommand(files, device.fd.get(), device.path, false, warnings, lockWait);
  // The store's own lock on the preferences folder keeps `prefs write` and
  // `prefs delete` out while the domain files are checked and put back.
  const PreferencesLock preferences(files, device, lockWait);
  const std::vector<Step> steps = plan(files, manifest, device.fd.get(), device.path, options.backup);

  // The journal names the backup, whose manifest holds everything the
  // restore puts back, so that the next command finishes an interrupted one.
  const bool changes = std::any_of(steps.begin(), steps.end(),
                                   [](const Step& step) { return !step.now.sameContent(step.entry->before); });
  if (changes) {
    std::string backup;
    if (files.realPath(options.backup, backup) != 0) backup = options.backup;
    if (std::optional<DurableFileError> error =
            writeJournal(files, device.fd.get(), device.path,
                         DeviceJournal{{}, {}, std::nullopt, DeviceJournal::Restore{backup, contentDigest(manifest.content)}})) {
      throw HostError("cannot write the journal of the restore: " + error->message() + "; nothing was restored");
    }
  }
  OutputBuffer lines(out);
  const PutBack counts = putBack(files, device.fd.get(), device.path, manifest, steps, lines);
  if (changes) {
    if (std::optional<std::string> problem = removeJournal(files, device.fd.get(), device.path)) {
      lines.flush();
      throw std::runtime_error("the device is restored, but " + *problem +
                               "; the next command finishes the restore again, which changes nothing more");
    }
  }
  if (counts.putBack + counts.removed == 0) {
    lines.append(escaped(device.path) + " already is as the backup " + escaped(options.backup) +
                 " keeps it; nothing was changed.\n");
  } else {
    lines.append("Restored " + escaped(device.path) + " from " + escaped(options.backup) + ": " +
                 std::to_string(counts.putBack) + " put back, " + std::to_string(counts.removed) +
                 " removed (created by the run).\n");
  }
  lines.flush();
}

void finishRestore(FileSystem& files, int deviceFd, const std::string& device, const DeviceJournal::Restore& restore,
                   std::chrono::milliseconds lockWait) {
  const std::string named = "the interrupted restore of " + device + " from " + restore.backup;
  Manifest manifest;
  DeviceFolder folder{device, files.duplicate(deviceFd), {}};
  struct stat st {};
  if (!folder.fd.valid() || files.statOpen(folder.fd.get(), st) != 0) {
    throw HostError("the device directory " + device + " cannot be read" + because(errno));
  }
  folder.identity = identityOf(st);
  try {
    manifest = readManifest(files, restore.backup);
    if (contentDigest(manifest.content) != restore.manifestDigest) {
      throw HostError("its manifest changed since the restore began; nothing was restored");
    }
    checkBelongs(manifest, folder, restore.backup);
  } catch (const HostError& e) {
    throw HostError(named + " cannot be finished: " + e.what() + " (remove " + device + "/" + kJournalName +
                    " to leave the device as it is)");
  }
  const PreferencesLock preferences(files, folder, lockWait);
  std::vector<Step> steps;
  try {
    steps = plan(files, manifest, deviceFd, device, restore.backup);
  } catch (const HostError& e) {
    throw HostError(named + " cannot be finished: " + e.what() + " (remove " + device + "/" + kJournalName +
                    " to leave the device as it is)");
  }
  OutputBuffer discarded;
  putBack(files, deviceFd, device, manifest, steps, discarded);
}

}  // namespace kb::host
