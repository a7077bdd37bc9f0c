// The preference store over a device directory: one property-list file per
// domain, DEVICE/Library/Preferences/NAME.plist. What it promises (which
// domains resolve, damaged files and failed reads, durability and the order
// of writes, what other processes see) is set out once, in docs/store.md,
// and the owner and mode of what it creates in docs/snapshots.md; this
// comment says how it keeps that.
//
// When Library or Library/Preferences is not a folder, no domain resolves; a
// missing one is created when a domain is first written.
//
// Each file is parsed once per store unless another process replaced it. A
// file keeps its form (binary or XML); a new file is binary, and so is a
// file whose content came to hold text that XML cannot hold (which the store
// warns about once). A domain is written only when its content changed,
// always through an atomic, durable replacement (see replaceFileDurably).
// Writing takes an exclusive flock on the preferences folder itself (a lock
// that lives exactly as long as the folder and leaves no file behind), waited
// for within a limit (limitLockWaits; a write whose lock is not had in time
// fails, as a write that the file system refused); under
// it the file is read again when another process changed it, this store's
// changed keys are applied to its current content in the order they were
// made, and the result is written. Temporary files left behind by a writer
// that was killed are removed when the folder is first opened, under the
// same lock, so that no writer's file in flight is ever taken away.
//
// When changes reach the disk. Changes stay in memory until
// commitPendingWrites (the end of a run, of a prefs command, or the
// store's destruction); synchronize writes nothing but is an ordering point.
// Every change is numbered in the order it was made, and so is every
// synchronize, in one sequence across all domains. A change is ranked by the
// first synchronize of its domain after it (changes without one rank after
// all that have one), then by its own number: the order in which a store that
// wrote each domain at its synchronize would have made them visible. A
// change that sets a key the domain does not hold (neither in its file nor
// from an earlier change) only adds, and may be written at any time. A
// change that replaces or removes a value the domain holds may reach its file
// only once every change of a lower rank, in any domain, has reached its
// own. That is what another process reading the files while they are written
// relies on: a value moved is written to its destination, which is
// synchronized, before it is deleted from its source, so a reader finds it
// in both or in one of them, never in neither; a flag read and deleted
// before a rewritten value that takes it over is synchronized only after that
// value's domain.
//
// Writing a file makes all of the domain's pending changes visible at once,
// so commitPendingWrites writes, as long as changes wait:
//   - whole, every domain whose replacing changes all rank before every
//     change that waits in another domain (a domain that only adds keys
//     always qualifies);
//   - when none does, the domain that holds the lowest-ranked waiting
//     change, up to just before its first replacing change that ranks after
//     a change waiting in another domain. Moves in both directions between
//     two domains make each one's replacing changes wait for the other's;
//     this breaks the cycle, and the rest of the domain waits for a later
//     turn.
// Each domain is thus written once, or again where such a cycle runs through
// it, however many keys a run moves; a domain whose changes cancel out is
// not written. A write that fails stops all later ones (see failure()),
// which keeps this order.
//
// What survives a crash. Every file is replaced whole (its temporary file
// flushed before it is renamed over it), so a kill or a power cut at any
// instant leaves each file as it was or as one complete newer version. What
// makes a commit of several domains all or nothing is not this order but a
// journal that holds the commit before its first write (the host's:
// host/device/device_journal.h, described in docs/store.md): the host writes
// the journal of the commit's pendingEdits, commits with CommitFlush::Once
// (each write under a lock of its own, merged with what other processes
// stored, as always), removes the journal, and the next command finishes a
// journal that a crash left (applyEdit of each edit, then a commit). A
// replacing change that reaches its file before a change it depends on thus
// loses nothing after a crash. CommitFlush::Once renames each
// file into place without flushing the folder, which is flushed once after
// the last: a power cut may then keep some renames and lose others, which the
// journal makes good. Without a journal (CommitFlush::EachWrite, a store used
// on its own), each replacement and its folder are flushed before the next
// begins, so the files become durable in the order above.
//
// Failures and refusals come back as StoreFailure: what kind, on which path,
// with which error number. Every call on the device goes through the
// FileSystem the store is given.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"
#include "platform/interfaces/preference_store.h"
#include "platform/store/domain_file.h"
#include "platform/store/store_failure.h"

namespace kb {

// What a commit writes to one domain: every key its changes touch. Applied
// to the content the domain's file held when the commit began, to what a
// write of part of the changes left, or to what the commit left, it gives
// what the commit leaves. First every key in `deleted` is removed (every
// touched key the domain does not hold at the end, and every key the commit
// places at its end, new or removed and set again), then every entry of
// `set` is set in its order (every touched key the domain holds at the end,
// in the order it has then).
struct DomainEdit {
  std::string domain;
  std::vector<std::string> deleted;
  PrefDict set;
};

// When commitPendingWrites flushes the preferences folder.
enum class CommitFlush {
  // After each replacement, before the next one begins.
  EachWrite,
  // Once, after the last replacement: for a commit that a journal holds.
  Once,
};

class FilePreferenceStore : public PreferenceStore {
 public:
  // Domains live in deviceDirectory + "/Library/Preferences/NAME.plist",
  // reached through `files`. `warnings` receives one line per domain that
  // does not resolve because its file is damaged or not a regular file, once
  // per domain, and one line per domain written in binary form because XML
  // cannot hold its content.
  FilePreferenceStore(FileSystem& files, std::string deviceDirectory, std::ostream& warnings);
  // Commits pending writes.
  ~FilePreferenceStore() override;

  FilePreferenceStore(const FilePreferenceStore&) = delete;
  FilePreferenceStore& operator=(const FilePreferenceStore&) = delete;

  using PreferenceStore::copyKeyList;
  using PreferenceStore::copyValue;
  using PreferenceStore::setValue;
  using PreferenceStore::synchronize;

  DomainRef sharedDomainFor(const std::string& name) override;
  OptionalValue copyValue(const std::string& key, const std::string& domain) override;
  // Setting a value identical to the stored one (same type and content)
  // changes nothing.
  void setValue(const std::string& key, OptionalValue value, const std::string& domain) override;
  std::optional<std::vector<std::string>> copyKeyList(const std::string& domain) override;
  // An ordering point for the domain's changes made so far (see above);
  // nothing is written here.
  void synchronize(const std::string& domain) override;

  // Writes every domain with changes not yet on disk, in an order that keeps
  // every removed or replaced value elsewhere until its change is written;
  // durable on return, the folder flushed as `flush` says.
  void commitPendingWrites(CommitFlush flush = CommitFlush::EachWrite);

  // What committing the pending changes now writes: one edit per domain
  // with pending changes, in the order of the domains' first changes,
  // against what its file holds now, read again where another process
  // changed it. Absent when a file can no longer be read or used (failure()
  // tells why). The commit that follows applies the same changes to the
  // files as they then are, so what another process writes meanwhile is
  // kept as it is by every write.
  std::optional<std::vector<DomainEdit>> pendingEdits();

  // Makes the changes of `edit` in its domain: the deleted keys, then the
  // set ones. Applied to a file that holds what the edit leaves, it
  // changes nothing.
  void applyEdit(const DomainEdit& edit);

  // Tells whatever wraps the file system (a backup) that the domains of
  // `edits` are about to be replaced, before a journal of them is written.
  // False when one may not be (failure() tells why).
  bool announce(const std::vector<DomainEdit>& edits);

  // Forgets the changes not yet written, as a commit that could not begin
  // leaves them: for a later run to make again.
  void dropPendingChanges();

  // How many domain files this store has renamed into place.
  size_t replacementsMade() const { return replacements_; }

  // Opens the preferences folder now rather than at the first use of a
  // domain, so that a failure to read the device is known before anything
  // is done with it.
  void open();

  // Reaches the device directory through the open folder `deviceFd` (the
  // store keeps a descriptor of its own) rather than by its path, which then
  // only names it in messages, so that nothing renamed above the device can
  // point the store elsewhere; a scratch copy of a device is so reached and
  // named as the device. Called before the store is first used.
  void reachDeviceThrough(int deviceFd);

  // How long a write waits for the lock on the preferences folder while
  // another process holds it; zero never waits. kDefaultLockWait unless set.
  void limitLockWaits(std::chrono::milliseconds limit);

  // The form the domain's file is written in: the form it was last read or
  // written in, binary for a domain without a file.
  PlistFormat formOf(const std::string& domain) const;

  // What made this store stop writing: a read of the device that failed, a
  // write that could not be made durable, or a domain refused when it was to
  // be written (its warning names it); absent while every write was made.
  // From then on this store writes nothing more: a step that moves a value
  // deletes its source only after the destination was written, so a later
  // write could persist a deletion whose destination never reached the disk.
  // What was not written stays where it was, for the next run. A failed read
  // or write goes to no warning: the caller reports it, as its message says.
  const std::optional<StoreFailure>& failure() const { return failure_; }

  // Every domain set aside because its file is damaged or not a regular
  // file, and the preferences folder when it is not a folder, in the order
  // they were refused (each also went to the warnings): the work that needed
  // them could not be done.
  const std::vector<StoreFailure>& refusals() const { return refusals_; }

  // Whether the domain resolves and has a file (an empty domain without one
  // is not there).
  bool hasFile(const std::string& domain);

  // The names of the domains whose files the preferences folder holds
  // (regular files NAME.plist of a valid domain name), in byte order; empty
  // when the folder is missing, absent when it cannot be used or read (the
  // read then shows in failure()).
  std::optional<std::vector<std::string>> domainNames();

  // The domain as its file holds it, as this store last read or wrote it:
  // without the changes that wait to be written. Absent when the store
  // never read the domain.
  std::optional<PrefDict> storedContent(const std::string& domain) const;

 private:
  // Holds the writes after `failure`, the first that did; a later one is
  // dropped.
  void holdWrites(StoreFailure failure);
  // Holds the writes after a write of `domain` failed at `path` with the
  // error number `code` (0 for none), as `message` says.
  void writeFailed(const std::string& domain, const std::string& path, int code, const std::string& message);
  // Holds the writes after `path` could not be `what` ("opened", "read").
  void readFailed(const std::string& domain, const std::string& path, const char* what, int code);

  struct Change {
    // The change's place among all of this store's changes and ordering
    // points, from 1.
    uint64_t order;
    // The first ordering point of its domain after it; 0 before there is one.
    uint64_t point;
    // Whether the key held a value, stored or set by an earlier change,
    // which this change replaces or removes.
    bool replaces;
    std::string key;
    // Absent for a deletion.
    OptionalValue value;
  };

  struct Domain {
    bool resolves = true;
    // Whether this store ever changed the content (it is then in changeOrder_).
    bool changed = false;
    // As last read or written, and as this store sees it.
    PrefDict onDisk;
    PrefDict content;
    // This store's changes not yet written, in the order they were made.
    std::vector<Change> pending;
    // The file as last read or written; absent when there was none.
    std::optional<FileStamp> stamp;
    PlistFormat format = PlistFormat::Binary;
  };

  enum class FolderState { Unopened, Missing, Open, Unusable };

  Domain* resolve(const std::string& name);
  // Reads the domain's file as it stands on disk (no file: an empty domain);
  // false, with the domain set aside, when the file cannot be used.
  bool readFile(const std::string& name, Domain& domain);
  // The domain as without a file.
  static void forgetFile(Domain& domain);
  // Opens DEVICE/Library/Preferences without following a link on the way;
  // with `create`, makes the parts that are missing.
  void openFolder(bool create);
  void removeLeftoverTemporaries();
  // Why the lock on the preferences folder was not had.
  std::string lockProblem(LockOutcome outcome, int error) const;
  // Writes the domain's first `count` pending changes, applied to its file's
  // current content; the later ones stay pending.
  void write(const std::string& name, Domain& domain, size_t count);
  // The domain as this store sees it: its file's content with the pending
  // changes applied.
  static PrefDict withPending(const Domain& domain);
  // The order of durability: by ordering point, changes without one last,
  // then by the order they were made.
  using Rank = std::pair<uint64_t, uint64_t>;
  static Rank rankOf(const Change& change);
  // Writes one domain, whole or in part, whose turn it is by the rule above;
  // false when nothing waits.
  bool writeNextTurn();
  // Brings `domain` up to date with its file under the lock; false when the
  // file is no longer usable.
  bool refreshForWrite(const std::string& name, Domain& domain);
  // Warns that the file of `name` is damaged or not a regular file, and sets
  // the domain aside.
  void refuse(const std::string& name, Domain& domain, const std::string& problem);
  // Records that the file of `name` could not be read (the error number
  // `code`), and sets the domain aside.
  void setAsideUnreadable(const std::string& name, Domain& domain, int code);
  // Sets aside a domain whose file cannot be used: it no longer resolves,
  // and what it held pending is dropped.
  static void setAside(Domain& domain);
  static PlistFormat formOf(const Domain& domain);
  // The path of the domain's file, and of the preferences folder, as
  // messages name them.
  std::string filePath(const std::string& name) const;
  std::string preferencesPath() const;
  void warn(const std::string& line);

  FileSystem& files_;
  std::string deviceDirectory_;
  std::ostream& warnings_;
  // The device directory, once opened (or as given by reachDeviceThrough).
  UniqueFd deviceFd_;
  std::chrono::milliseconds lockWait_ = kDefaultLockWait;
  FolderState folderState_ = FolderState::Unopened;
  UniqueFd folderFd_;
  std::unordered_map<std::string, Domain> domains_;
  std::vector<std::string> changeOrder_;
  uint64_t lastChange_ = 0;
  std::optional<StoreFailure> failure_;
  std::vector<StoreFailure> refusals_;
  // While a commit flushes the folder once: whether a file was renamed into
  // it since its last flush.
  bool flushOnce_ = false;
  bool renamedUnflushed_ = false;
  size_t replacements_ = 0;
};

}  // namespace kb
