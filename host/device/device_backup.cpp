#include "host/device/device_backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/device/device_inputs.h"
#include "host/device/device_journal.h"
#include "host/common/host_error.h"

namespace kb::host {
namespace {

constexpr const char* kManifestName = "manifest";

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The real path of `path`, which need not exist: its folder's real path and
// its own name.
std::string realPathOf(FileSystem& files, const std::string& path) {
  std::string resolved;
  if (files.realPath(path, resolved) == 0) return resolved;
  if (files.realPath(parentOf(path), resolved) != 0) return path;
  return (resolved == "/" ? "" : resolved) + "/" + path.substr(path.find_last_of('/') + 1);
}

// Appends the record of the entry `name` of the open folder `folderFd`, at
// `relative`, and its original bytes; `state` tells what it is. Answers the
// error number, with `problem` saying what failed, when it cannot be read or
// kept.
int collectEntry(FileSystem& files, int folderFd, const std::string& name, const std::string& relative,
                 EntryState& state, std::string& records, std::vector<std::string>& paths, std::string& problem) {
  std::string bytes;
  if (const int error = readEntryState(files, folderFd, name, state, &bytes)) {
    problem = "cannot read " + relative;
    return error;
  }
  if (state.kind == EntryState::Kind::Absent) return 0;
  if (state.kind == EntryState::Kind::Other) {
    problem = relative + " is a special file, which a backup cannot keep";
    return ENOTSUP;
  }
  records += entryRecord(relative, Change::Removed, state);
  records += bytes;
  paths.push_back(relative);
  return 0;
}

// The records of a removed entry and of everything below it, a folder
// before what it holds, for the paths not kept yet, to any depth. Answers
// the error number, with `problem` saying what failed, when one cannot be
// read.
int collectRemoved(FileSystem& files, int folderFd, const std::string& name, const std::string& relative,
                   const std::unordered_set<std::string>& kept, std::string& records, std::vector<std::string>& paths,
                   std::string& problem) {
  return walkEntries(
      files, folderFd, name, relative,
      [&](int parentFd, const std::string& child, const std::string& path, bool& descend) {
        if (kept.count(path)) return 0;
        EntryState state;
        if (const int error = collectEntry(files, parentFd, child, path, state, records, paths, problem)) return error;
        descend = state.kind == EntryState::Kind::Folder;
        return 0;
      },
      problem);
}

}  // namespace

DeviceBackup::DeviceBackup(FileSystem& files, const std::string& folder, const DeviceFolder& device)
    : FileSystemWrapper(files), folder_(folder), device_(device.path), manifestPath_(folder + "/" + kManifestName) {
  const std::string named = "the backup folder " + folder;
  const std::string realDevice = realPathOf(files, device.path);
  const std::string realFolder = realPathOf(files, folder);
  if (realFolder == realDevice || realFolder.rfind(realDevice + "/", 0) == 0) {
    throw HostError(named + " lies inside the device " + device.path + "; choose a folder outside it");
  }
  deviceFd_ = files.duplicate(device.fd.get());
  if (!deviceFd_.valid()) throw HostError("the device directory " + device.path + " cannot be read" + because(errno));
  // Made before anything is, so that nothing is made when it cannot be. What
  // the device holds now lets a restore tell whether the manifest explains
  // the device it puts back.
  std::vector<StartEntry> start;
  std::string problem;
  if (const int error = startStates(files, deviceFd_.get(), start, problem)) {
    throw HostError("the device " + device.path + " cannot be backed up: " + problem + because(error));
  }
  const std::string header =
      headerRecord({realDevice, static_cast<uint64_t>(device.identity.device),
                    static_cast<uint64_t>(device.identity.inode), std::move(start)});

  // Opened without following a link, and looked at through what was opened.
  std::string opened = folder;
  while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
  bool created = false;
  UniqueFd folderFd = files.openFolder(opened, Follow::No);
  if (!folderFd.valid() && errno == ENOENT) {
    if (files.makeFolderAt(AT_FDCWD, opened, 0700) != 0) throw HostError("cannot create " + named + because(errno));
    created = true;
    folderFd = files.openFolder(opened, Follow::No);
  }
  if (!folderFd.valid()) {
    if (isSymbolicLink(files, AT_FDCWD, opened)) {
      throw HostError(named + " is a symbolic link; give the folder itself");
    }
    if (errno == ENOTDIR) throw HostError(named + " is not a folder");
    throw HostError(named + " cannot be opened" + because(errno));
  }
  struct stat st {};
  if (files.statOpen(folderFd.get(), st) != 0) throw HostError(named + " cannot be read" + because(errno));
  // A folder that another user owns or may write to could have the
  // manifest swapped under the run, or before a restore.
  if (const std::optional<std::string> problem = created ? std::nullopt : notPrivate(st)) {
    throw HostError(named + " " + *problem + "; give a new folder, or an empty one of your own that no one else may "
                    "write to");
  }
  if (created && st.st_uid != ::geteuid()) {
    throw HostError(named + " was replaced by a folder of another user while it was made; nothing was changed");
  }
  std::vector<std::string> present;
  if (!created && (!listFolder(files, folderFd.get(), present) || !present.empty())) {
    throw HostError(named + " is not empty; give a new or an empty folder, so that two backups never mix");
  }
  // Undoes what was made when the manifest cannot be made whole.
  const auto fail = [&](const std::string& what) {
    const int error = errno;
    files.removeAt(folderFd.get(), kManifestName, RemoveKind::File);
    if (created) files.removeAt(AT_FDCWD, opened, RemoveKind::Folder);
    throw HostError("cannot " + what + " " + manifestPath_ + because(error));
  };
  if (files.setMode(folderFd.get(), 0700) != 0) fail("make private the folder of");
  manifestFd_ = files.createFileAt(folderFd.get(), kManifestName, 0600);
  if (!manifestFd_.valid()) fail("create");
  if (files.setMode(manifestFd_.get(), 0600) != 0 || !writeAll(files, manifestFd_.get(), header) ||
      files.flushFile(manifestFd_.get()) != 0 || files.flushFolder(folderFd.get()) != 0) {
    fail("write");
  }
  if (created) {
    const UniqueFd parent = files.openFolder(parentOf(opened), Follow::Yes);
    if (!parent.valid() || files.flushFolder(parent.get()) != 0) fail("flush the folder of");
  }
  size_ = static_cast<off_t>(header.size());
}

std::optional<DurableFileError> DeviceBackup::refuse(const std::string& path, int code, const std::string& problem) {
  if (!failure_) failure_ = problem + because(code);
  return DurableFileError{DurableFileError::Step::Write, code, path};
}

std::optional<DurableFileError> DeviceBackup::append(const std::string& records) {
  FileSystem& files = target();
  if (!writeAll(files, manifestFd_.get(), records) || files.flushFileData(manifestFd_.get()) != 0) {
    const int error = errno;
    // A record cut short would hide every later one.
    if (files.truncate(manifestFd_.get(), size_) == 0) files.seek(manifestFd_.get(), size_, SEEK_SET);
    return refuse(manifestPath_, error, "cannot write " + manifestPath_);
  }
  size_ += static_cast<off_t>(records.size());
  return std::nullopt;
}

std::optional<DurableFileError> DeviceBackup::beforeChange(FileChange change, int folderFd, const std::string& name,
                                                           const std::string& path) {
  if (std::optional<DurableFileError> refused = keep(change, folderFd, name, path)) return refused;
  return FileSystemWrapper::beforeChange(change, folderFd, name, path);
}

std::optional<DurableFileError> DeviceBackup::keep(FileChange change, int folderFd, const std::string& name,
                                                   const std::string& path) {
  FileSystem& files = target();
  if (failure_) return DurableFileError{DurableFileError::Step::Write, ECANCELED, path};
  if (path.rfind(device_ + "/", 0) != 0) {
    return refuse(path, EXDEV, "cannot keep the original of " + path + ", which lies outside the device");
  }
  const std::string relative = path.substr(device_.size() + 1);
  // The journal is the host's own, there only while a command writes, and
  // removed before the command ends.
  if (kept_.count(relative) || isJournalEntry(relative)) return std::nullopt;
  std::string records;
  std::vector<std::string> paths;
  if (change == FileChange::Remove) {
    std::string problem;
    if (const int error = collectRemoved(files, folderFd, name, relative, kept_, records, paths, problem)) {
      return refuse(path, error, "cannot keep the original of " + problem);
    }
    if (records.empty()) return std::nullopt;
  } else {
    EntryState state;
    std::string bytes;
    if (const int error = readEntryState(files, folderFd, name, state, &bytes)) {
      return refuse(path, error, "cannot read the original of " + path);
    }
    if (state.kind != EntryState::Kind::Absent && state.kind != EntryState::Kind::File) {
      return refuse(path, EINVAL, path + " is " + describeKind(state.kind) + ", not a file");
    }
    records = entryRecord(relative, state.kind == EntryState::Kind::File ? Change::Replaced : Change::Created, state);
    records += bytes;
    paths.push_back(relative);
    written_.push_back(relative);
  }
  if (std::optional<DurableFileError> error = append(records)) {
    if (change == FileChange::Replace) written_.pop_back();
    return error;
  }
  kept_.insert(paths.begin(), paths.end());
  return std::nullopt;
}

std::optional<std::string> DeviceBackup::finish() {
  FileSystem& files = target();
  std::string records;
  for (const std::string& relative : written_) {
    const std::vector<std::string> components = *entryComponents(relative);
    const UniqueFd parent = openFolderBelow(files, deviceFd_.get(), components, components.size() - 1);
    EntryState state;
    const int error = parent.valid() ? readEntryState(files, parent.get(), components.back(), state) : errno;
    if (error != 0 && error != ENOENT) return "cannot read " + device_ + "/" + relative + because(error);
    records += leftRecord(relative, state);
  }
  records += endRecord();
  if (append(records)) return "cannot write " + manifestPath_ + because(errno);
  return std::nullopt;
}

}  // namespace kb::host
