/*
 * Keeps, in a manifest inside a separate folder, what a run is about to change on the device, so
 * that the changes can be put back. The constructor checks the folder and writes the header.
 * beforeChange has to be called ahead of each replacement or removal, and it flushes the original
 * state to disk before it answers success. The first failure is remembered and refuses later
 * changes too. finish comes last: it records how the files written by the run were left, then adds
 * the end record.
 */
#include "host/run/device_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "host/run/host_error.h"

namespace kb::host {
namespace {

constexpr const char* kManifestName = "manifest";

std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// For "a/b" the answer is "a", for "/b" it is "/", and for a bare "b" it is ".", so the result can
// be opened as a folder.
std::string parentOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The real path of `path`, which need not exist: its folder's real path and
// its own name.
std::string realPathOf(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  const std::string parent = parentOf(path);
  // When the folder has no real path either, the path comes back as it was given.
  if (!::realpath(parent.c_str(), resolved)) return path;
  const std::string folder = resolved;
  return (folder == "/" ? "" : folder) + "/" + path.substr(path.find_last_of('/') + 1);
}

// A write may take fewer bytes than offered, so the loop goes on with the rest, and a call
// interrupted by a signal is repeated. On false, errno holds the reason and part of the bytes may
// already be in the file.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The records of a removed entry and of everything below it, a folder
// before what it holds, for the paths not kept yet. Answers the error
// number, with `problem` saying what failed, when one cannot be read.
int collectRemoved(int folderFd, const std::string& name, const std::string& relative,
                   const std::unordered_set<std::string>& kept, std::string& records, std::vector<std::string>& paths,
                   std::string& problem) {
  // The first record of a path is the one that counts. If "a/b" was replaced before "a" is
  // removed, a second record of "a/b" would hold the run's bytes instead of the original ones.
  if (kept.count(relative)) return 0;
  EntryState state;
  std::string bytes;
  if (const int error = readEntryState(folderFd, name, state, &bytes)) {
    problem = "cannot read " + relative;
    return error;
  }
  if (state.kind == EntryState::Kind::Absent) return 0;
  if (state.kind == EntryState::Kind::Other) {
    problem = relative + " is a special file, which a backup cannot keep";
    return ENOTSUP;
  }
  // The folder's record goes in before the descent, so that a restore working in manifest order
  // has the folder again before it fills it.
  records += entryRecord(relative, Change::Removed, state);
  records += bytes;
  paths.push_back(relative);
  if (state.kind != EntryState::Kind::Folder) return 0;
  const UniqueFd folder(::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::vector<std::string> names;
  if (!folder.valid() || !listFolder(folder.get(), names)) {
    problem = "cannot read " + relative;
    return errno;
  }
  for (const std::string& child : names) {
    if (const int error = collectRemoved(folder.get(), child, relative + "/" + child, kept, records, paths, problem)) {
      return error;
    }
  }
  return 0;
}

}  // namespace

DeviceBackup::DeviceBackup(const std::string& folder, const std::string& device)
    : folder_(folder), device_(device), manifestPath_(folder + "/" + kManifestName) {
  const std::string named = "the backup folder " + folder;
  const std::string realDevice = realPathOf(device);
  const std::string realFolder = realPathOf(folder);
  // The added "/" keeps siblings apart: for a device at "/d/one", the folder "/d/one/b" is refused
  // and "/d/one2" is not.
  if (realFolder == realDevice || realFolder.rfind(realDevice + "/", 0) == 0) {
    throw HostError(named + " lies inside the device " + device + "; choose a folder outside it");
  }
  deviceFd_ = UniqueFd(::open(device.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat deviceStat {};
  if (!deviceFd_.valid() || ::fstat(deviceFd_.get(), &deviceStat) != 0) {
    throw HostError("the device directory " + device + " cannot be read" + because(errno));
  }
  // Made before anything is, so that nothing is made when it cannot be.
  const std::string header =
      headerRecord({realDevice, static_cast<uint64_t>(deviceStat.st_dev), static_cast<uint64_t>(deviceStat.st_ino)});

  bool created = false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) throw HostError(named + " is a symbolic link; give the folder itself");
    if (!S_ISDIR(st.st_mode)) throw HostError(named + " is not a folder");
  } else if (errno == ENOENT) {
    if (::mkdir(folder.c_str(), 0700) != 0) throw HostError("cannot create " + named + because(errno));
    created = true;
  } else {
    throw HostError(named + " cannot be read" + because(errno));
  }
  const UniqueFd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folderFd.valid()) throw HostError(named + " cannot be opened" + because(errno));
  std::vector<std::string> present;
  if (!created && (!listFolder(folderFd.get(), present) || !present.empty())) {
    throw HostError(named + " is not empty; give a new or an empty folder, so that two backups never mix");
  }
  // Undoes what was made when the manifest cannot be made whole.
  const auto fail = [&](const std::string& what) {
    // Saved first, because the clean-up calls below can overwrite errno. A folder that existed
    // before the constructor ran is left in place.
    const int error = errno;
    ::unlinkat(folderFd.get(), kManifestName, 0);
    if (created) ::rmdir(folder.c_str());
    throw HostError("cannot " + what + " " + manifestPath_ + because(error));
  };
  // An empty folder that was already there may be open to other users, and the manifest will hold
  // the contents of device files.
  if (::fchmod(folderFd.get(), 0700) != 0) fail("make private the folder of");
  manifestFd_ =
      UniqueFd(::openat(folderFd.get(), kManifestName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!manifestFd_.valid()) fail("create");
  // The umask may have taken bits from the mode given at creation, so it is set again. The folder
  // is flushed as well, since the manifest's name is stored there and not with its bytes.
  if (::fchmod(manifestFd_.get(), 0600) != 0 || !writeAll(manifestFd_.get(), header) ||
      ::fsync(manifestFd_.get()) != 0 || ::fsync(folderFd.get()) != 0) {
    fail("write");
  }
  // A new folder's own name is stored in its parent, which therefore needs a flush too.
  if (created) {
    const UniqueFd parent(::open(parentOf(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.valid() || ::fsync(parent.get()) != 0) fail("flush the folder of");
  }
  // From here on size_ is the end of the last complete append, the point to which a failed one is
  // cut back.
  size_ = static_cast<off_t>(header.size());
}

// A later problem does not replace the first one in failure_. Once it is set, beforeChange refuses
// whatever follows.
std::optional<DurableFileError> DeviceBackup::refuse(const std::string& path, int code, const std::string& problem) {
  if (!failure_) failure_ = problem + because(code);
  return DurableFileError{DurableFileError::Step::Write, code, path};
}

// Success means that the records have reached the disk, so the caller may then change the
// original. size_ grows only after the flush.
std::optional<DurableFileError> DeviceBackup::append(const std::string& records) {
  if (!writeAll(manifestFd_.get(), records) || ::fdatasync(manifestFd_.get()) != 0) {
    const int error = errno;
    // A record cut short would hide every later one.
    if (::ftruncate(manifestFd_.get(), size_) == 0) ::lseek(manifestFd_.get(), size_, SEEK_SET);
    return refuse(manifestPath_, error, "cannot write " + manifestPath_);
  }
  size_ += static_cast<off_t>(records.size());
  return std::nullopt;
}

std::optional<DurableFileError> DeviceBackup::beforeChange(FileChange change, int folderFd, const std::string& name,
                                                           const std::string& path) {
  // Going on after a failure would change entries whose originals are not kept.
  if (failure_) return DurableFileError{DurableFileError::Step::Write, ECANCELED, path};
  if (path.rfind(device_ + "/", 0) != 0) {
    return refuse(path, EXDEV, "cannot keep the original of " + path + ", which lies outside the device");
  }
  const std::string relative = path.substr(device_.size() + 1);
  // A second change of the same path finds the run's own result there, which must not be recorded
  // as the original.
  if (kept_.count(relative)) return std::nullopt;
  std::string records;
  std::vector<std::string> paths;
  if (change == FileChange::Remove) {
    std::string problem;
    if (const int error = collectRemoved(folderFd, name, relative, kept_, records, paths, problem)) {
      return refuse(path, error, "cannot keep the original of " + problem);
    }
    // Nothing was there to remove, or it had all been recorded already.
    if (records.empty()) return std::nullopt;
  } else {
    EntryState state;
    std::string bytes;
    if (const int error = readEntryState(folderFd, name, state, &bytes)) {
      return refuse(path, error, "cannot read the original of " + path);
    }
    if (state.kind != EntryState::Kind::Absent && state.kind != EntryState::Kind::File) {
      return refuse(path, EINVAL, path + " is " + describeKind(state.kind) + ", not a file");
    }
    // A file that is there becomes Replaced, with its bytes after the record; an absent one
    // becomes Created, which a restore undoes by removing the file.
    records = entryRecord(relative, state.kind == EntryState::Kind::File ? Change::Replaced : Change::Created, state);
    records += bytes;
    paths.push_back(relative);
    written_.push_back(relative);
  }
  if (std::optional<DurableFileError> error = append(records)) {
    // The path was listed before the append, so it is taken off again; otherwise finish would
    // describe a file that has no record of its original.
    if (change == FileChange::Replace) written_.pop_back();
    return error;
  }
  // Marked as kept only now that the records are on disk. For a removed folder this covers the
  // paths below it too.
  kept_.insert(paths.begin(), paths.end());
  return std::nullopt;
}

std::optional<std::string> DeviceBackup::finish() {
  std::string records;
  for (const std::string& relative : written_) {
    const std::vector<std::string> components = *entryComponents(relative);
    const UniqueFd parent(openFolderBelow(deviceFd_.get(), components, components.size() - 1));
    EntryState state;
    const int error = parent.valid() ? readEntryState(parent.get(), components.back(), state) : errno;
    // ENOENT is no failure here: the file's folder may have been removed after the file was
    // written.
    if (error != 0 && error != ENOENT) return "cannot read " + device_ + "/" + relative + because(error);
    records += leftRecord(relative, state);
  }
  // The states and the end record go out in one append, so a failed write is cut back as a whole
  // and leaves no end without the states before it.
  records += endRecord();
  if (append(records)) return "cannot write " + manifestPath_ + because(errno);
  return std::nullopt;
}

}  // namespace kb::host
