#include "platform/store/file_preference_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "platform/fs/descriptors.h"
#include "platform/fs/durable_file.h"
#include "platform/plist/plist_codec.h"
#include "platform/values/escaped_text.h"

namespace kb {
namespace {

constexpr size_t kMaxDomainName = 255;
constexpr size_t kMaxFileName = 255;
constexpr const char* kFileSuffix = ".plist";

bool validDomainName(const std::string& name) {
  return !name.empty() && name.size() <= kMaxDomainName && name != "." && name != ".." &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string fileNameOf(const std::string& domain) { return domain + kFileSuffix; }

void apply(PrefDict& dict, const std::string& key, const OptionalValue& value) {
  if (value) {
    dict.set(key, *value);
  } else {
    dict.erase(key);
  }
}

// A warning is one line that sets nothing on a terminal: names and paths
// are escaped.
std::string printable(const std::string& text) { return escaped(text); }

// A temporary file made for a domain file: ".NAME.plist.tmp-XXXXXX", or a
// name cut to the longest file name when NAME is long.
bool isLeftoverOfAWrite(std::string_view name) {
  constexpr std::string_view kMarker = ".plist.tmp-";
  constexpr size_t kSuffix = 6;
  if (!isDurableTemporaryName(name)) return false;
  return name.size() == kMaxFileName ||
         name.substr(name.size() - kSuffix - kMarker.size(), kMarker.size()) == kMarker;
}

// Why a read domain file does not resolve, for the warning; absent when it
// does (its file was loaded or is absent) or could not be read at all.
std::optional<std::string> refusalOf(const DomainFileRead& read) {
  switch (read.status) {
    case DomainFileRead::Status::Absent:
    case DomainFileRead::Status::Loaded:
    case DomainFileRead::Status::Unreadable:
      return std::nullopt;
    case DomainFileRead::Status::Damaged:
      return "is damaged (" + read.problem + ")";
    case DomainFileRead::Status::NotRegular:
      return read.problem;
  }
  return read.problem;
}

// Holds the exclusive lock on the preferences folder for one scope, once
// it is had within the limit.
class FolderLock {
 public:
  FolderLock(FileSystem& files, int folderFd, std::chrono::milliseconds limit)
      : files_(files), fd_(folderFd), outcome_(files.lock(folderFd, LockMode::Exclusive, limit)), error_(errno) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() {
    if (held()) files_.unlock(fd_);
  }

  bool held() const { return outcome_ == LockOutcome::Locked; }
  LockOutcome outcome() const { return outcome_; }
  int error() const { return error_; }

 private:
  FileSystem& files_;
  int fd_;
  LockOutcome outcome_;
  int error_;
};

}  // namespace

FilePreferenceStore::FilePreferenceStore(FileSystem& files, std::string deviceDirectory, std::ostream& warnings)
    : files_(files), deviceDirectory_(withoutTrailingSlashes(std::move(deviceDirectory))), warnings_(warnings) {}

FilePreferenceStore::~FilePreferenceStore() { commitPendingWrites(); }

std::string FilePreferenceStore::preferencesPath() const { return deviceDirectory_ + "/Library/Preferences"; }

std::string FilePreferenceStore::filePath(const std::string& name) const {
  return preferencesPath() + "/" + fileNameOf(name);
}

void FilePreferenceStore::warn(const std::string& line) { warnings_ << line << std::endl; }

void FilePreferenceStore::open() {
  if (folderState_ == FolderState::Unopened || folderState_ == FolderState::Missing) openFolder(false);
}

void FilePreferenceStore::reachDeviceThrough(int deviceFd) { deviceFd_ = files_.duplicate(deviceFd); }

void FilePreferenceStore::limitLockWaits(std::chrono::milliseconds limit) { lockWait_ = limit; }

std::string FilePreferenceStore::lockProblem(LockOutcome outcome, int error) const {
  const std::string folder = printable(preferencesPath());
  if (outcome == LockOutcome::Failed) return "cannot lock " + folder + ": " + std::strerror(error);
  if (lockWait_.count() == 0) return "another process holds the lock on " + folder;
  return "another process has held the lock on " + folder + " for longer than the " +
         std::to_string(std::chrono::duration_cast<std::chrono::seconds>(lockWait_).count()) +
         " seconds a command waits for it";
}

void FilePreferenceStore::openFolder(bool create) {
  if (!deviceFd_.valid()) {
    UniqueFd device = files_.openFolder(deviceDirectory_, Follow::Yes);
    if (!device.valid()) {
      const int error = errno;
      if (error == ENOENT) {
        if (create) {
          writeFailed("", deviceDirectory_, error,
                      "cannot open the device directory " + printable(deviceDirectory_) + ": " +
                          std::strerror(error));
        }
        folderState_ = FolderState::Missing;
      } else {
        readFailed("", deviceDirectory_, "opened", error);
        folderState_ = FolderState::Unusable;
      }
      return;
    }
    deviceFd_ = std::move(device);
  }
  // Each folder is opened in the one before it, from the device directory.
  UniqueFd opened;
  int fd = deviceFd_.get();
  std::string path = deviceDirectory_;
  for (const char* part : {"Library", "Preferences"}) {
    const std::string parentPath = path;
    path = path + "/" + part;
    bool created = false;
    if (create) {
      created = files_.makeFolderAt(fd, part, 0755) == 0;
      if (!created && errno != EEXIST) {
        writeFailed("", path, errno, "cannot create " + printable(path) + ": " + std::strerror(errno));
        folderState_ = FolderState::Missing;
        return;
      }
    }
    UniqueFd next = files_.openFolderAt(fd, part);
    const int error = errno;
    if (next.valid() && created) {
      takeFolderOwner(files_, next.get(), fd);
      // The new folder's entry is made durable in its parent; a folder that
      // might vanish again would take the writes into it along.
      if (std::optional<DurableFileError> failed = flushFolder(files_, fd, parentPath)) {
        writeFailed("", failed->path, failed->code, printable(failed->message()));
        folderState_ = FolderState::Unusable;
        return;
      }
    }
    if (!next.valid()) {
      folderState_ = error == ENOENT ? FolderState::Missing : FolderState::Unusable;
      if (error == ENOTDIR || error == ELOOP) {
        const std::string line = printable(path) + (error == ELOOP ? " is a symbolic link" : " is not a folder") +
                                 "; no preference domain resolves";
        warn(line);
        refusals_.push_back({StoreFailure::Kind::DomainRefused, "", path, error, line});
      } else if (error == ENOENT && created) {
        // Removed by another process as soon as it was made.
        writeFailed("", path, error, "cannot open " + printable(path) + ": " + std::strerror(error));
      } else if (error != ENOENT) {
        readFailed("", path, "opened", error);
      }
      return;
    }
    opened = std::move(next);
    fd = opened.get();
  }
  folderFd_ = std::move(opened);
  folderState_ = FolderState::Open;
  removeLeftoverTemporaries();
}

void FilePreferenceStore::removeLeftoverTemporaries() {
  const auto leftovers = [this] {
    std::vector<ListedEntry> entries;
    files_.listEntries(folderFd_.get(), entries);
    std::vector<std::string> names;
    for (ListedEntry& entry : entries) {
      if (isLeftoverOfAWrite(entry.name)) names.push_back(std::move(entry.name));
    }
    return names;
  };
  if (leftovers().empty()) return;
  // Under the lock no writer is in the middle of a replacement, so every
  // temporary file present then is a leftover of one that was killed. When
  // the lock cannot be had they stay, for a later open.
  const FolderLock lock(files_, folderFd_.get(), lockWait_);
  if (!lock.held()) return;
  for (const std::string& name : leftovers()) files_.removeAt(folderFd_.get(), name, RemoveKind::File);
}

FilePreferenceStore::Domain* FilePreferenceStore::resolve(const std::string& name) {
  if (!validDomainName(name)) return nullptr;
  auto found = domains_.find(name);
  if (found != domains_.end()) return found->second.resolves ? &found->second : nullptr;

  // A missing folder is looked for again: another writer may have made it.
  open();
  if (folderState_ == FolderState::Unusable) return nullptr;

  Domain& domain = domains_[name];
  if (folderState_ == FolderState::Missing) return &domain;

  if (!readFile(name, domain)) return nullptr;
  domain.content = domain.onDisk;
  return &domain;
}

bool FilePreferenceStore::readFile(const std::string& name, Domain& domain) {
  DomainFileRead read = readDomainFile(files_, folderFd_.get(), fileNameOf(name));
  if (std::optional<std::string> problem = refusalOf(read)) {
    refuse(name, domain, *problem);
    return false;
  }
  if (read.status == DomainFileRead::Status::Unreadable) {
    setAsideUnreadable(name, domain, read.error);
    return false;
  }
  if (read.status == DomainFileRead::Status::Loaded) {
    domain.onDisk = std::move(read.content);
    domain.stamp = read.stamp;
    domain.format = read.format;
  } else {
    forgetFile(domain);
  }
  return true;
}

void FilePreferenceStore::forgetFile(Domain& domain) {
  domain.onDisk = PrefDict();
  domain.stamp.reset();
  domain.format = PlistFormat::Binary;
}

void FilePreferenceStore::refuse(const std::string& name, Domain& domain, const std::string& problem) {
  const std::string line = "preference domain " + printable(name) + ": " + printable(filePath(name)) + " " +
                           printable(problem) + "; it is left unchanged";
  warn(line);
  refusals_.push_back({StoreFailure::Kind::DomainRefused, name, filePath(name), 0, line});
  setAside(domain);
}

void FilePreferenceStore::setAsideUnreadable(const std::string& name, Domain& domain, int code) {
  readFailed(name, filePath(name), "read", code);
  setAside(domain);
}

void FilePreferenceStore::setAside(Domain& domain) {
  domain.resolves = false;
  domain.pending.clear();
  domain.content = domain.onDisk;
}

DomainRef FilePreferenceStore::sharedDomainFor(const std::string& name) {
  if (resolve(name) == nullptr) return std::nullopt;
  return SharedDomain(name);
}

OptionalValue FilePreferenceStore::copyValue(const std::string& key, const std::string& domain) {
  Domain* d = resolve(domain);
  if (d == nullptr) return std::nullopt;
  const PrefValue* value = d->content.find(key);
  return value ? OptionalValue(*value) : std::nullopt;
}

void FilePreferenceStore::setValue(const std::string& key, OptionalValue value, const std::string& domain) {
  Domain* d = resolve(domain);
  if (d == nullptr) return;
  const PrefValue* stored = d->content.find(key);
  if (value ? stored != nullptr && identicalValues(*stored, *value) : stored == nullptr) return;
  const bool replaces = stored != nullptr;
  apply(d->content, key, value);
  d->pending.push_back({++lastChange_, 0, replaces, key, std::move(value)});
  if (!d->changed) {
    d->changed = true;
    changeOrder_.push_back(domain);
  }
}

std::optional<std::vector<std::string>> FilePreferenceStore::copyKeyList(const std::string& domain) {
  Domain* d = resolve(domain);
  if (d == nullptr) return std::nullopt;
  return d->content.keys();
}

bool FilePreferenceStore::hasFile(const std::string& domain) {
  const Domain* d = resolve(domain);
  return d != nullptr && d->stamp.has_value();
}

std::optional<std::vector<std::string>> FilePreferenceStore::domainNames() {
  open();
  if (folderState_ == FolderState::Missing) return std::vector<std::string>{};
  if (folderState_ != FolderState::Open) return std::nullopt;
  std::vector<ListedEntry> entries;
  if (const int error = files_.listEntries(folderFd_.get(), entries)) {
    readFailed("", preferencesPath(), "read", error);
    return std::nullopt;
  }
  constexpr std::string_view kSuffix = kFileSuffix;
  std::vector<std::string> names;
  for (const ListedEntry& entry : entries) {
    const std::string_view file = entry.name;
    if (file.size() <= kSuffix.size() || file.substr(file.size() - kSuffix.size()) != kSuffix) continue;
    std::string name(file.substr(0, file.size() - kSuffix.size()));
    struct stat st{};
    if (validDomainName(name) && files_.statAt(folderFd_.get(), entry.name, st, Follow::No) == 0 &&
        S_ISREG(st.st_mode)) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<PrefDict> FilePreferenceStore::storedContent(const std::string& domain) const {
  const auto found = domains_.find(domain);
  if (found == domains_.end()) return std::nullopt;
  return found->second.onDisk;
}

void FilePreferenceStore::synchronize(const std::string& domain) {
  auto found = domains_.find(domain);
  if (found == domains_.end()) return;
  std::vector<Change>& pending = found->second.pending;
  // The changes an ordering point follows come first: the ones after the
  // last of them are those this point orders.
  const auto unordered =
      std::find_if(pending.rbegin(), pending.rend(), [](const Change& change) { return change.point != 0; }).base();
  if (unordered == pending.end()) return;
  const uint64_t point = ++lastChange_;
  for (auto it = unordered; it != pending.end(); ++it) it->point = point;
}

void FilePreferenceStore::commitPendingWrites(CommitFlush flush) {
  flushOnce_ = flush == CommitFlush::Once;
  while (!failure_ && writeNextTurn()) {
  }
  flushOnce_ = false;
  // What was renamed is made durable, also after a write that failed.
  if (!renamedUnflushed_) return;
  renamedUnflushed_ = false;
  if (std::optional<DurableFileError> error = flushFolder(files_, folderFd_.get(), preferencesPath())) {
    writeFailed("", error->path, error->code, printable(error->message()));
  }
}

PrefDict FilePreferenceStore::withPending(const Domain& domain) {
  PrefDict content = domain.onDisk;
  for (const Change& change : domain.pending) apply(content, change.key, change.value);
  return content;
}

std::optional<std::vector<DomainEdit>> FilePreferenceStore::pendingEdits() {
  std::vector<DomainEdit> edits;
  for (const std::string& name : changeOrder_) {
    Domain& domain = domains_.at(name);
    if (!domain.resolves || domain.pending.empty()) continue;
    if (folderState_ == FolderState::Open) {
      if (!refreshForWrite(name, domain)) {
        // A read that failed held the writes; a file refused did not yet.
        if (!failure_) holdWrites(refusals_.back());
        return std::nullopt;
      }
      domain.content = withPending(domain);
    }
    const PrefDict& before = domain.onDisk;
    const PrefDict& after = domain.content;
    // Every key the changes touch is in the edit, so that applying it to
    // what a write of part of them left gives the same as to the file
    // before them.
    std::unordered_set<std::string_view> touched, removedOnTheWay;
    for (const Change& change : domain.pending) {
      touched.insert(change.key);
      if (!change.value) removedOnTheWay.insert(change.key);
    }
    DomainEdit edit{name, {}, {}};
    for (const std::string_view key : touched) {
      if (!after.contains(key)) edit.deleted.emplace_back(key);
    }
    std::sort(edit.deleted.begin(), edit.deleted.end());
    for (const auto& entry : after) {
      if (!touched.count(entry.key)) continue;
      // A key that the changes set anew goes to the end, after every key
      // the file keeps in its place.
      if (!before.contains(entry.key) || removedOnTheWay.count(entry.key)) edit.deleted.push_back(entry.key);
      edit.set.set(entry.key, entry.value);
    }
    if (!edit.deleted.empty() || !edit.set.empty()) edits.push_back(std::move(edit));
  }
  return edits;
}

void FilePreferenceStore::dropPendingChanges() {
  for (auto& [name, domain] : domains_) {
    domain.pending.clear();
    domain.content = domain.onDisk;
  }
}

void FilePreferenceStore::applyEdit(const DomainEdit& edit) {
  for (const std::string& key : edit.deleted) setValue(key, std::nullopt, edit.domain);
  for (const auto& entry : edit.set) setValue(entry.key, entry.value, edit.domain);
}

bool FilePreferenceStore::announce(const std::vector<DomainEdit>& edits) {
  if (folderState_ != FolderState::Open) return !failure_;
  for (const DomainEdit& edit : edits) {
    if (std::optional<DurableFileError> refused = files_.beforeChange(
            FileChange::Replace, folderFd_.get(), fileNameOf(edit.domain), filePath(edit.domain))) {
      writeFailed(edit.domain, refused->path, refused->code,
                  "preference domain " + printable(edit.domain) + ": " + printable(refused->message()));
      return false;
    }
  }
  return !failure_;
}

FilePreferenceStore::Rank FilePreferenceStore::rankOf(const Change& change) {
  return {change.point == 0 ? UINT64_MAX : change.point, change.order};
}

bool FilePreferenceStore::writeNextTurn() {
  struct Waiting {
    const std::string* name;
    Domain* domain;
    // Of the first pending change, and of the last one that replaces or
    // removes a value (none when no change does).
    Rank first;
    std::optional<Rank> lastReplacing;
  };
  std::vector<Waiting> waiting;
  for (const std::string& name : changeOrder_) {
    Domain& domain = domains_.at(name);
    if (!domain.resolves || domain.pending.empty()) continue;
    std::optional<Rank> lastReplacing;
    for (const Change& change : domain.pending) {
      if (change.replaces) lastReplacing = rankOf(change);
    }
    waiting.push_back({&name, &domain, rankOf(domain.pending.front()), lastReplacing});
  }
  if (waiting.empty()) return false;

  // The earliest waiting change, and the earliest outside its domain.
  const auto earliest = std::min_element(waiting.begin(), waiting.end(),
                                         [](const Waiting& a, const Waiting& b) { return a.first < b.first; });
  Rank secondEarliest{UINT64_MAX, UINT64_MAX};
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    if (it != earliest) secondEarliest = std::min(secondEarliest, it->first);
  }
  // Every domain whose replacing changes all come before every change that
  // waits elsewhere is written whole. The figures are those from before this
  // turn's writes, which only make later changes the earliest elsewhere: a
  // domain found free to write stays so.
  bool wroteWhole = false;
  for (auto it = waiting.begin(); it != waiting.end(); ++it) {
    const Rank earliestElsewhere = it == earliest ? secondEarliest : earliest->first;
    if (!it->lastReplacing || *it->lastReplacing < earliestElsewhere) {
      write(*it->name, *it->domain, it->domain->pending.size());
      wroteWhole = true;
    }
  }
  if (wroteWhole) return true;

  // Every domain waits for another: the one with the earliest change is
  // written up to its first replacing change that must wait.
  const std::vector<Change>& pending = earliest->domain->pending;
  size_t count = 0;
  while (count < pending.size() && !(pending[count].replaces && secondEarliest < rankOf(pending[count]))) ++count;
  write(*earliest->name, *earliest->domain, count);
  return true;
}

bool FilePreferenceStore::refreshForWrite(const std::string& name, Domain& domain) {
  DomainFileProbe probe = probeDomainFile(files_, folderFd_.get(), fileNameOf(name));
  switch (probe.status) {
    case DomainFileProbe::Status::Absent:
      // Another process removed the file: start again from an empty domain.
      if (domain.stamp) forgetFile(domain);
      return true;
    case DomainFileProbe::Status::NotRegular:
      refuse(name, domain, probe.problem);
      return false;
    case DomainFileProbe::Status::Unreadable:
      setAsideUnreadable(name, domain, probe.error);
      return false;
    case DomainFileProbe::Status::Regular:
      break;
  }
  if (domain.stamp && *domain.stamp == probe.stamp) return true;
  return readFile(name, domain);
}

void FilePreferenceStore::write(const std::string& name, Domain& domain, size_t count) {
  if (!domain.resolves || domain.pending.empty() || failure_) return;
  auto mergedWithDisk = [&domain, count] {
    PrefDict merged = domain.onDisk;
    for (size_t i = 0; i < count; ++i) apply(merged, domain.pending[i].key, domain.pending[i].value);
    return merged;
  };
  // The domain as this store sees it once `merged` is its file's content.
  auto settle = [&domain, count](PrefDict merged) {
    domain.onDisk = merged;
    domain.pending.erase(domain.pending.begin(), domain.pending.begin() + static_cast<std::ptrdiff_t>(count));
    for (const Change& change : domain.pending) apply(merged, change.key, change.value);
    domain.content = std::move(merged);
  };
  auto nothingToWrite = [&domain, &settle](PrefDict& merged) {
    if (!identicalValues(merged, domain.onDisk)) return false;
    settle(std::move(merged));
    return true;
  };

  if (folderState_ == FolderState::Missing) {
    // Changes that cancel out create no folder.
    PrefDict merged = mergedWithDisk();
    if (nothingToWrite(merged)) return;
    openFolder(true);
  }
  if (folderState_ != FolderState::Open) {
    // What kept the folder from opening held the writes, or the folder was
    // refused.
    if (!failure_) {
      holdWrites(*std::find_if(refusals_.begin(), refusals_.end(),
                               [](const StoreFailure& refusal) { return refusal.domain.empty(); }));
    }
    return;
  }

  const FolderLock lock(files_, folderFd_.get(), lockWait_);
  if (!lock.held()) {
    writeFailed(name, preferencesPath(), lock.outcome() == LockOutcome::Failed ? lock.error() : 0,
                "preference domain " + printable(name) + ": " + lockProblem(lock.outcome(), lock.error()));
    return;
  }
  if (!refreshForWrite(name, domain)) {
    // A read that failed held the writes; a file refused did not yet.
    if (!failure_) holdWrites(refusals_.back());
    return;
  }
  PrefDict merged = mergedWithDisk();
  if (nothingToWrite(merged)) return;

  // An existing file keeps its form; a new one is binary. Content that XML
  // cannot hold is written in binary form, which every reader reads,
  // rather than altered or refused.
  PlistFormat format = formOf(domain);
  PrefValue root(std::move(merged));
  if (format == PlistFormat::Xml) {
    if (const std::optional<XmlUnwritable> unwritable = findXmlUnwritable(root)) {
      warn("preference domain " + printable(name) + ": the XML form of " + printable(filePath(name)) + " cannot hold " +
           printable(unwritable->message()) + "; it is written in binary form instead");
      format = PlistFormat::Binary;
    }
  }
  std::optional<DurableFileError> error = replaceFileDurably(
      files_, folderFd_.get(), preferencesPath(), fileNameOf(name),
      [&root, format](ByteSink& out) { encodePlist(root, format, out); },
      flushOnce_ ? FolderFlush::ByCaller : FolderFlush::AfterRename);
  if (error) {
    writeFailed(name, error->path, error->code, "preference domain " + printable(name) + ": " + printable(error->message()));
    // Until the rename the old file is in place and the changes stay pending.
    if (error->step != DurableFileError::Step::FlushFolder) return;
  }
  ++replacements_;
  if (flushOnce_) renamedUnflushed_ = true;
  DomainFileProbe written = probeDomainFile(files_, folderFd_.get(), fileNameOf(name));
  if (written.status == DomainFileProbe::Status::Regular) {
    domain.stamp = written.stamp;
  } else {
    domain.stamp.reset();
  }
  domain.format = format;
  settle(std::move(*root.asDict()));
}

PlistFormat FilePreferenceStore::formOf(const Domain& domain) {
  return domain.stamp ? domain.format : PlistFormat::Binary;
}

PlistFormat FilePreferenceStore::formOf(const std::string& domain) const {
  const auto found = domains_.find(domain);
  return found == domains_.end() ? PlistFormat::Binary : formOf(found->second);
}

void FilePreferenceStore::holdWrites(StoreFailure failure) {
  if (!failure_) failure_ = std::move(failure);
}

void FilePreferenceStore::readFailed(const std::string& domain, const std::string& path, const char* what,
                                     int code) {
  holdWrites({StoreFailure::Kind::ReadFailed, domain, path, code,
              printable(path) + " cannot be " + what + " (" + std::strerror(code) + ")"});
}

void FilePreferenceStore::writeFailed(const std::string& domain, const std::string& path, int code,
                                      const std::string& message) {
  holdWrites({StoreFailure::Kind::WriteFailed, domain, path, code, message});
}

}  // namespace kb
