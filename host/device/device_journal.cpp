/*
 * Turns a DeviceJournal into a property list and back, and finds, writes and removes the file that
 * holds it. A write goes from journalValue through encodePlist into replaceFileDurably; a read
 * goes through decodePlist into journalFrom. The reading helpers throw Malformed at the first
 * missing or mistyped member, and findJournal catches it, so its callers get a state and a problem
 * text instead. Both directions must agree on key names and value types, so a change to one needs
 * the same change in the other.
 */
#include "host/device/device_journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/fs/descriptors.h"
#include "platform/fs/durable_file.h"
#include "platform/plist/plist_codec.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

// journalFrom accepts this exact number alone, so after a raise a journal left behind under the
// old number is reported as Unusable and not replayed.
constexpr int kJournalVersion = 1;
// A journal holds the new values of a commit; beyond this it is no journal of
// ours (a domain file is at most 1 GiB).
constexpr size_t kMaxJournalSize = size_t{4} << 30;

// File names need not be valid UTF-8, so they are kept as data; bytesOf is the inverse.
PrefValue bytesValue(const std::string& bytes) { return PrefValue::data(PrefValue::Data(bytes.begin(), bytes.end())); }

// "Deleted" and "Set" are written even when they are empty, because editFrom treats a missing one
// as Malformed.
PrefValue editValue(const DomainEdit& edit) {
  PrefValue::Array deleted;
  deleted.reserve(edit.deleted.size());
  for (const std::string& key : edit.deleted) deleted.emplace_back(key);
  PrefDict entry;
  entry.set("Domain", bytesValue(edit.domain));
  entry.set("Deleted", PrefValue(std::move(deleted)));
  entry.set("Set", PrefValue(edit.set));
  return PrefValue(std::move(entry));
}

// A journal's content that does not read as one.
struct Malformed {};

// For required members; optional ones are looked up with find directly. The reference points into
// `dict`, which must outlive it.
const PrefValue& member(const PrefDict& dict, const char* key) {
  const PrefValue* value = dict.find(key);
  if (value == nullptr) throw Malformed{};
  return *value;
}

// Answers a copy, unlike arrayOf and dictOf, whose references last only as long as `value`.
std::string bytesOf(const PrefValue& value) {
  const PrefValue::Data* data = value.asData();
  if (data == nullptr) throw Malformed{};
  return std::string(data->begin(), data->end());
}

const PrefValue::Array& arrayOf(const PrefValue& value) {
  const PrefValue::Array* array = value.asArray();
  if (array == nullptr) throw Malformed{};
  return *array;
}

const PrefDict& dictOf(const PrefValue& value) {
  const PrefDict* dict = value.asDict();
  if (dict == nullptr) throw Malformed{};
  return *dict;
}

// The inverse of editValue. The edit starts with an empty deleted list, which the loop then fills
// in the stored order.
DomainEdit editFrom(const PrefValue& value) {
  const PrefDict& entry = dictOf(value);
  DomainEdit edit{bytesOf(member(entry, "Domain")), {}, dictOf(member(entry, "Set"))};
  for (const PrefValue& key : arrayOf(member(entry, "Deleted"))) {
    // One key that is not a string rejects the whole journal, so that no edit is replayed with a
    // deletion left out.
    if (!key.isString()) throw Malformed{};
    edit.deleted.push_back(*key.asString());
  }
  return edit;
}

// The marker and version are checked before any other member is read. The remaining parts are
// optional, and one that is absent leaves its field empty; one that is present must be well
// formed. Unknown keys are ignored.
DeviceJournal journalFrom(const PrefValue& root) {
  const PrefDict& top = dictOf(root);
  const PrefValue& marker = member(top, "Journal");
  if (!marker.isString() || *marker.asString() != "kbmigrate" || member(top, "Version").integerValue() != kJournalVersion) {
    throw Malformed{};
  }
  DeviceJournal journal;
  // journalValue leaves out an empty list, so an absent "Domains" means no domains and is no
  // error.
  if (const PrefValue* domains = top.find("Domains")) {
    for (const PrefValue& edit : arrayOf(*domains)) journal.domains.push_back(editFrom(edit));
  }
  if (const PrefValue* removals = top.find("Removals")) {
    for (const PrefValue& path : arrayOf(*removals)) journal.removals.push_back(bytesOf(path));
  }
  if (const PrefValue* record = top.find("Record")) journal.record = editFrom(*record);
  // A restore needs both its members: "Backup" as data and "Manifest" as a string.
  if (const PrefValue* restore = top.find("Restore")) {
    const PrefDict& source = dictOf(*restore);
    const PrefValue& digest = member(source, "Manifest");
    if (!digest.isString()) throw Malformed{};
    journal.restore = DeviceJournal::Restore{bytesOf(member(source, "Backup")), *digest.asString()};
  }
  return journal;
}

// Leaves out each part the journal does not have. For a restore alone the result has three keys:
// "Journal", "Version" and "Restore".
PrefValue journalValue(const DeviceJournal& journal) {
  PrefDict top;
  top.set("Journal", PrefValue("kbmigrate"));
  top.set("Version", PrefValue::integer(kJournalVersion));
  if (!journal.domains.empty()) {
    PrefValue::Array domains;
    domains.reserve(journal.domains.size());
    for (const DomainEdit& edit : journal.domains) domains.push_back(editValue(edit));
    top.set("Domains", PrefValue(std::move(domains)));
  }
  if (!journal.removals.empty()) {
    PrefValue::Array removals;
    for (const std::string& path : journal.removals) removals.push_back(bytesValue(path));
    top.set("Removals", PrefValue(std::move(removals)));
  }
  if (journal.record) top.set("Record", editValue(*journal.record));
  if (journal.restore) {
    PrefDict source;
    source.set("Backup", bytesValue(journal.restore->backup));
    source.set("Manifest", PrefValue(journal.restore->manifestDigest));
    top.set("Restore", PrefValue(std::move(source)));
  }
  return PrefValue(std::move(top));
}

// Whether `name` is a temporary file of a journal that was being written.
bool isJournalTemporary(std::string_view name) {
  // kJournalName has its own leading dot, so the prefix begins with two:
  // "..kbmigrate-journal.tmp-" is 24 characters, and a match such as
  // "..kbmigrate-journal.tmp-a1B2c3" is exactly 30.
  const std::string prefix = std::string(".") + kJournalName + ".tmp-";
  return isDurableTemporaryName(name) && name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool isJournalEntry(std::string_view name) { return name == kJournalName || isJournalTemporary(name); }

namespace {

// Called for modes that are not regular files, so the last answer covers devices, sockets and
// pipes.
std::string kindOf(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a folder";
  return "a special file";
}

}  // namespace

// The temporary files are collected whatever the state is: Complete with a filled `torn` is
// possible, and removeJournal can then take both away. Torn is answered only when the journal
// itself is absent.
FoundJournal findJournal(FileSystem& files, int deviceFd) {
  FoundJournal found;
  std::vector<ListedEntry> entries;
  files.listEntries(deviceFd, entries);
  for (ListedEntry& entry : entries) {
    if (isJournalTemporary(entry.name)) found.torn.push_back(std::move(entry.name));
  }
  struct stat st {};
  if (files.statAt(deviceFd, kJournalName, st, Follow::No) != 0) {
    // Only ENOENT proves that there is no journal. After any other error one may be there, so the
    // answer is Unusable and not None.
    if (errno != ENOENT) {
      found.state = FoundJournal::State::Unusable;
      found.problem = std::string("cannot be looked at (") + std::strerror(errno) + ")";
    } else if (!found.torn.empty()) {
      found.state = FoundJournal::State::Torn;
    }
    return found;
  }
  // Set ahead of the checks, so that each early return below reports Unusable; only the end of the
  // function changes it to Complete.
  found.state = FoundJournal::State::Unusable;
  if (!S_ISREG(st.st_mode)) {
    found.problem = "is " + kindOf(st.st_mode) + ", not a journal kbmigrate wrote";
    return found;
  }
  const UniqueFd fd = openRegularFileAt(files, deviceFd, kJournalName, st);
  std::string bytes;
  if (!fd.valid() || !readAll(files, fd.get(), bytes, kMaxJournalSize)) {
    found.problem = std::string("cannot be read (") + std::strerror(errno) + ")";
    return found;
  }
  const PlistReadResult decoded = decodePlist(bytes);
  try {
    if (!decoded.value) throw Malformed{};
    // journalFrom builds the whole journal before this assignment, so when it throws,
    // `found.journal` stays empty and not half filled.
    found.journal = journalFrom(*decoded.value);
  } catch (const Malformed&) {
    found.problem = "is not a journal kbmigrate wrote";
    return found;
  }
  found.state = FoundJournal::State::Complete;
  return found;
}

// The property list is built in full before the replacement starts; the callback only encodes it,
// and `root` lives until replaceFileDurably returns.
std::optional<DurableFileError> writeJournal(FileSystem& files, int deviceFd, const std::string& device,
                                             const DeviceJournal& journal) {
  const PrefValue root = journalValue(journal);
  return replaceFileDurably(files, deviceFd, device, kJournalName,
                            [&root](ByteSink& out) { encodePlist(root, PlistFormat::Binary, out); });
}

// Stops at the first failure: a temporary file that cannot be removed leaves the journal in place,
// and the folder is not flushed.
std::optional<std::string> removeJournal(FileSystem& files, int deviceFd, const std::string& device,
                                         const std::vector<std::string>& torn) {
  const auto remove = [&](const std::string& name) -> std::optional<std::string> {
    // A name already gone counts as removed, so the call can be repeated after an interruption or
    // made when there is no journal.
    if (files.removeAt(deviceFd, name, RemoveKind::File) != 0 && errno != ENOENT) {
      return "cannot remove " + escaped(device + "/" + name) + ": " + std::strerror(errno);
    }
    return std::nullopt;
  };
  for (const std::string& name : torn) {
    if (std::optional<std::string> problem = remove(name)) return problem;
  }
  if (std::optional<std::string> problem = remove(kJournalName)) return problem;
  // Without this flush a power loss could bring the removed journal back, and the next command
  // would find it Complete and apply it again.
  if (std::optional<DurableFileError> error = flushFolder(files, deviceFd, device)) return escaped(error->message());
  return std::nullopt;
}

}  // namespace kb::host
