#include "host/run/backup_restore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "host/report/readable_value.h"
#include "host/run/backup_manifest.h"
#include "host/run/device_inputs.h"
#include "host/run/device_lock.h"
#include "host/run/host_error.h"
#include "platform/store/durable_file.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

using Components = std::vector<std::string>;

// One entry of the backup and what the device holds there now.
struct Step {
  const ManifestEntry* entry;
  Components components;
  EntryState now;
};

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

std::string joined(const Components& components, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? "/" : "") + components[i];
  return path;
}

Manifest readManifest(const std::string& folder) {
  const std::string path = folder + "/manifest";
  const std::string named = "the backup " + folder;
  const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folderFd.valid()) throw HostError(named + " cannot be read" + because(errno));
  EntryState state;
  std::string content;
  if (const int error = readEntryState(folderFd.get(), "manifest", state, &content)) {
    throw HostError(named + " holds no manifest: " + path + " cannot be read" + because(error));
  }
  if (state.kind == EntryState::Kind::Absent) throw HostError(named + " holds no manifest " + path);
  if (state.kind != EntryState::Kind::File) {
    throw HostError(named + " is refused: " + path + " is " + describeKind(state.kind) + ", not a file");
  }
  Manifest manifest;
  if (std::optional<std::string> problem = parseManifest(std::move(content), manifest)) {
    throw HostError(named + " is refused: " + path + ": " + *problem);
  }
  return manifest;
}

// Checks every entry against the device, changing nothing; throws HostError
// naming the first that the backup cannot explain.
std::vector<Step> plan(const Manifest& manifest, int deviceFd, const std::string& device) {
  std::vector<Step> steps;
  // Folders that the restore makes again, by their path.
  std::set<std::string> madeAgain;
  for (const ManifestEntry& entry : manifest.entries) {
    Step step{&entry, *entryComponents(entry.path), {}};
    const std::string shown = device + "/" + entry.path;
    const std::string parent = joined(step.components, step.components.size() - 1);
    const UniqueFd parentFd(openFolderBelow(deviceFd, step.components, step.components.size() - 1));
    if (parentFd.valid()) {
      if (const int error = readEntryState(parentFd.get(), step.components.back(), step.now)) {
        throw HostError(shown + " cannot be read" + because(error) + "; nothing was restored");
      }
    } else if (errno == ELOOP || errno == ENOTDIR) {
      throw HostError(shown +
                      " lies behind a symbolic link or a file, which restore never follows; nothing was "
                      "restored");
    } else if (errno != ENOENT || !madeAgain.count(parent)) {
      throw HostError("the folder of " + shown + " cannot be opened" + because(errno) +
                      ", so the backup cannot be put back; nothing was restored");
    }
    if (!explained(entry, step.now)) {
      throw HostError(shown + " has changed since the run: it is " + describeKind(step.now.kind) +
                      " that is neither as the run left it nor as it was before; nothing was restored");
    }
    if (entry.before.kind == EntryState::Kind::Folder && step.now.kind == EntryState::Kind::Absent) {
      madeAgain.insert(entry.path);
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

[[noreturn]] void failed(const std::string& what, const std::string& path, int error) {
  throw std::runtime_error("cannot " + what + " " + path + because(error) +
                           "; the device is partly restored, and kbmigrate restore again completes it");
}

// Sets the mode of the entry `name` of `folderFd` (not a link) and flushes
// it; a FIFO's mode reaches the disk with its folder's flush.
void setMode(int folderFd, const std::string& name, mode_t mode, const std::string& shown) {
  const UniqueFd fd(::openat(folderFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || ::fchmod(fd.get(), mode) != 0 ||
      (!S_ISFIFO(st.st_mode) && ::fsync(fd.get()) != 0)) {
    failed("set the mode of", shown, errno);
  }
}

// Sets the mode of the entry `name` of `folderFd` to `mode` unless it has
// it already.
void putModeBack(int folderFd, const std::string& name, mode_t mode, const std::string& shown) {
  struct stat st {};
  if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || (st.st_mode & 07777) != mode) {
    setMode(folderFd, name, mode, shown);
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
std::vector<std::string> removeLeftovers(int folderFd, const std::set<std::string>& targets) {
  std::vector<std::string> names, removed;
  listFolder(folderFd, names);
  for (const std::string& name : names) {
    for (const std::string& target : targets) {
      if (isLeftoverOf(name, target) && ::unlinkat(folderFd, name.c_str(), 0) == 0) {
        removed.push_back(name);
        break;
      }
    }
  }
  return removed;
}

}  // namespace

void runRestoreCommand(const RestoreOptions& options, std::ostream& out) {
  const std::string device = checkDeviceDirectory(options.device);
  const Manifest manifest = readManifest(options.backup);
  const DeviceLock lock(device, DeviceLock::Mode::Exclusive, !options.noWait);
  const UniqueFd deviceFd(::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!deviceFd.valid() || ::fstat(deviceFd.get(), &st) != 0) {
    throw HostError("the device directory " + device + " cannot be read" + because(errno));
  }
  if (static_cast<uint64_t>(st.st_dev) != manifest.header.deviceNumber ||
      static_cast<uint64_t>(st.st_ino) != manifest.header.inode) {
    const std::string owner = manifest.header.device == device
                                  ? "another folder that was at " + device + " (its device and inode numbers differ)"
                                  : "the device " + manifest.header.device;
    throw HostError("the backup " + options.backup + " belongs to " + owner + ", not to " + device +
                    "; nothing was restored");
  }
  // The store's own lock on the preferences folder keeps `prefs write` and
  // `prefs delete` out while the domain files are checked and put back.
  const UniqueFd preferences(openFolderBelow(deviceFd.get(), {"Library", "Preferences"}, 2));
  if (preferences.valid()) {
    while (::flock(preferences.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  const std::vector<Step> steps = plan(manifest, deviceFd.get(), device);

  OutputBuffer lines(out);
  size_t putBack = 0, removed = 0;
  // Folders whose entries changed, and folders whose mode is set once
  // what they hold is back (a folder without write permission could not be
  // filled), deepest last.
  std::set<Components> changedFolders;
  std::vector<const Step*> folderModes;
  // The files that the run or this restore replace or create, by their
  // folder: a replacement killed on the way leaves a temporary file there.
  std::map<Components, std::set<std::string>> written;
  for (const Step& step : steps) {
    const ManifestEntry& entry = *step.entry;
    const EntryState& before = entry.before;
    const std::string& name = step.components.back();
    const std::string shown = device + "/" + entry.path;
    const Components parentComponents(step.components.begin(), step.components.end() - 1);
    const UniqueFd parentFd(openFolderBelow(deviceFd.get(), step.components, step.components.size() - 1));
    if (!parentFd.valid()) failed("open the folder of", shown, errno);
    const std::string parentPath =
        device + (parentComponents.empty() ? "" : "/" + joined(step.components, parentComponents.size()));

    bool changed = true;
    if (step.now.sameContent(before)) {
      changed = false;
      if (before.kind == EntryState::Kind::File || before.kind == EntryState::Kind::Fifo) {
        if (step.now.mode != before.mode) setMode(parentFd.get(), name, before.mode, shown);
      }
    } else if (before.kind == EntryState::Kind::Absent) {
      if (::unlinkat(parentFd.get(), name.c_str(), 0) != 0 && errno != ENOENT) failed("remove", shown, errno);
      changedFolders.insert(parentComponents);
    } else if (before.kind == EntryState::Kind::File) {
      if (std::optional<DurableFileError> error =
              replaceFileDurably(parentFd.get(), parentPath, name, manifest.bytesOf(entry))) {
        failed("restore", shown, error->code);
      }
      putModeBack(parentFd.get(), name, before.mode, shown);
    } else if (before.kind == EntryState::Kind::Folder) {
      if (::mkdirat(parentFd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) failed("create", shown, errno);
      changedFolders.insert(parentComponents);
    } else if (before.kind == EntryState::Kind::Link) {
      if (::symlinkat(before.target.c_str(), parentFd.get(), name.c_str()) != 0) failed("create", shown, errno);
      changedFolders.insert(parentComponents);
    } else if (before.kind == EntryState::Kind::Fifo) {
      if (::mkfifoat(parentFd.get(), name.c_str(), 0600) != 0) failed("create", shown, errno);
      setMode(parentFd.get(), name, before.mode, shown);
      changedFolders.insert(parentComponents);
    }
    if (before.kind == EntryState::Kind::Folder) folderModes.push_back(&step);
    if (before.kind == EntryState::Kind::Absent || before.kind == EntryState::Kind::File) {
      written[parentComponents].insert(name);
    }
    if (!changed) continue;
    lines.append(entry.change == Change::Created ? "removed " : "restored ");
    writeName(entry.path, NameUse::RestOfLine, lines);
    lines.append('\n');
    ++(entry.change == Change::Created ? removed : putBack);
  }
  for (const auto& [folder, targets] : written) {
    const UniqueFd fd(openFolderBelow(deviceFd.get(), folder, folder.size()));
    if (!fd.valid()) continue;
    for (const std::string& name : removeLeftovers(fd.get(), targets)) {
      lines.append("removed ");
      writeName(joined(folder, folder.size()) + "/" + name, NameUse::BeforeMore, lines);
      lines.append(" (left by an interrupted write)\n");
      ++removed;
      changedFolders.insert(folder);
    }
  }
  for (auto step = folderModes.rbegin(); step != folderModes.rend(); ++step) {
    const Components& components = (*step)->components;
    const UniqueFd parentFd(openFolderBelow(deviceFd.get(), components, components.size() - 1));
    if (!parentFd.valid()) failed("open the folder of", device + "/" + (*step)->entry->path, errno);
    putModeBack(parentFd.get(), components.back(), (*step)->entry->before.mode, device + "/" + (*step)->entry->path);
  }
  for (const Components& folder : changedFolders) {
    const std::string path = device + (folder.empty() ? "" : "/" + joined(folder, folder.size()));
    const UniqueFd fd(openFolderBelow(deviceFd.get(), folder, folder.size()));
    if (!fd.valid()) failed("open", path, errno);
    if (std::optional<DurableFileError> error = flushFolder(fd.get(), path)) failed("flush", path, error->code);
  }
  if (putBack + removed == 0) {
    lines.append(escaped(device) + " already is as the backup " + escaped(options.backup) +
                 " keeps it; nothing was changed.\n");
  } else {
    lines.append("Restored " + escaped(device) + " from " + escaped(options.backup) + ": " + std::to_string(putBack) +
                 " put back, " + std::to_string(removed) + " removed (created by the run).\n");
  }
  lines.flush();
}

}  // namespace kb::host
