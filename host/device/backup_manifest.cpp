/*
 * Records what entries of a device held before they were changed, and reads those records back. A
 * manifest is a header line in JSON, then one line per changed entry, followed directly by the raw
 * bytes of a file that was replaced or removed, with lines for what was left and an end line.
 * readEntryState and walkEntries gather states from disk, the record functions only build text,
 * and parseManifest checks that text against the rules. It accepts a tail cut short as an
 * interrupted write but reports other irregularities as damage.
 */
#include "host/device/backup_manifest.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "host/common/preference_names.h"
#include "host/values/byte_string_json.h"
#include "platform/fs/durable_file.h"
#include "platform/values/text_hash.h"

namespace kb::host {

namespace {

using Json = nlohmann::json;

// `bits` has to lie between 1 and 63: with 0 the right shift would be by 64, which is undefined.
uint64_t rotateLeft(uint64_t x, int bits) { return (x << bits) | (x >> (64 - bits)); }

// Gives sixteen digits, highest first and with leading zeros kept, so a digest of two lanes is 32
// characters long.
void appendHex(uint64_t x, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(x >> shift) & 0xF];
}

}  // namespace

std::string contentDigest(std::string_view bytes) {
  // Two lanes over the content's 8-byte words, each word taken by both with
  // other constants, and the length folded in at the end.
  uint64_t a = 0x9E3779B97F4A7C15ull;
  uint64_t b = 0xD6E8FEB86659FD93ull;
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since the data need not be aligned for a
    // uint64_t.
    std::memcpy(&word, bytes.data() + at, 8);
    a = rotateLeft(a ^ (word * 0x87C37B91114253D5ull), 31) * 0x4CF5AD432745937Full;
    b = rotateLeft(b ^ (word * 0x52DCE729ull), 29) * 0x9E3779B97F4A7C15ull + 0x38495AB5ull;
  }
  uint64_t tail = 0;
  for (size_t i = at; i < bytes.size(); ++i) {
    // Packs the 0 to 7 bytes left over, the first one lowest: of 11 bytes, `at` is 8, and bytes 8,
    // 9 and 10 land at bits 0, 8 and 16. The cast to unsigned char keeps a byte above 0x7F from
    // extending its sign over the others.
    tail |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i - at));
  }
  // The length tells apart contents whose tails read alike: "a" alone and "a" with a zero byte
  // after it both have the tail 0x61.
  a = finalMix(a ^ (tail * 0x87C37B91114253D5ull) ^ bytes.size());
  b = finalMix(b ^ (tail * 0x4CF5AD432745937Full) ^ rotateLeft(bytes.size(), 17) ^ a);
  std::string out;
  appendHex(a, out);
  appendHex(b, out);
  return out;
}

// Mode and owner take no part, so a file whose permissions alone changed still has the same
// content. Folders, FIFOs, special files and absent entries are equal by kind alone.
bool EntryState::sameContent(const EntryState& other) const {
  if (kind != other.kind) return false;
  if (kind == Kind::File) return size == other.size && digest == other.digest;
  if (kind == Kind::Link) return target == other.target;
  return true;
}

namespace {

// Each kind's name in a manifest and in a message, in the order of the kinds.
struct KindNames {
  const char* stored;
  const char* described;
};
// Indexed by the enumerator's value, so a new kind needs its row at the same position. stateFrom
// compares against the stored names, so changing one here alone would make its states unreadable.
constexpr KindNames kKindNames[] = {{"absent", "absent"},  {"file", "a file"}, {"folder", "a folder"},
                                    {"link", "a symbolic link"}, {"fifo", "a FIFO"}, {"other", "a special file"}};

const char* kindName(EntryState::Kind kind) { return kKindNames[static_cast<size_t>(kind)].stored; }

}  // namespace

std::string describeKind(EntryState::Kind kind) { return kKindNames[static_cast<size_t>(kind)].described; }

// Returns 0 or an error number. A missing entry is a success that leaves `state` at its default,
// absent. `bytes`, when given, is set only for a regular file and otherwise keeps what it held.
int readEntryState(FileSystem& files, int folderFd, const std::string& name, EntryState& state, std::string* bytes) {
  state = EntryState{};
  struct stat st {};
  // Links are not followed, so a link is recorded as itself and not as what it points to.
  if (files.statAt(folderFd, name, st, Follow::No) != 0) return errno == ENOENT ? 0 : errno;
  state.mode = st.st_mode & 07777;
  state.owner = ownerOf(st);
  if (S_ISDIR(st.st_mode)) {
    state.kind = EntryState::Kind::Folder;
  } else if (S_ISFIFO(st.st_mode)) {
    state.kind = EntryState::Kind::Fifo;
  } else if (S_ISLNK(st.st_mode)) {
    state.kind = EntryState::Kind::Link;
    if (files.readLinkAt(folderFd, name, state.target) != 0) return errno;
    // stateJson writes no mode for a link, so the state read back from a manifest matches this
    // one.
    state.mode = 0;
  } else if (S_ISREG(st.st_mode)) {
    state.kind = EntryState::Kind::File;
    // What is read is what was opened: its mode and owner are its own.
    const UniqueFd fd = openRegularFileAt(files, folderFd, name, st);
    if (!fd.valid()) return errno;
    state.mode = st.st_mode & 07777;
    state.owner = ownerOf(st);
    std::string content;
    if (!readAll(files, fd.get(), content, SIZE_MAX)) return errno;
    // Taken from what was read, not from st_size, so that size, digest and bytes agree even if the
    // file changes length meanwhile.
    state.size = content.size();
    state.digest = contentDigest(content);
    if (bytes) *bytes = std::move(content);
  } else {
    state.kind = EntryState::Kind::Other;
  }
  return 0;
}

// Returns the reason as a clause to follow the file's name, or nothing when the file passes. Mode
// 0664 is refused for its group write bit, 0020, while 0644 passes; read access for others is not
// looked at.
std::optional<std::string> notPrivate(const struct stat& st) {
  if (st.st_uid != ::geteuid()) {
    return "belongs to the user of uid " + std::to_string(st.st_uid) + ", not to the user that runs kbmigrate (uid " +
           std::to_string(::geteuid()) + ")";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("may be written by others than its owner (mode ") + mode + ")";
  }
  return std::nullopt;
}

// Splits a relative path that stays below its starting folder: "Library/Preferences" gives two
// components, while "/etc", "a//b", "a/" and "a/../b" give nothing.
std::optional<std::vector<std::string>> entryComponents(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string> components;
  size_t at = 0;
  for (;;) {
    const size_t end = std::min(path.find('/', at), path.size());
    const std::string_view component = path.substr(at, end - at);
    if (component.empty() || component == "." || component == ".." || component.size() > NAME_MAX) {
      return std::nullopt;
    }
    components.emplace_back(component);
    if (end == path.size()) return components;
    at = end + 1;
  }
}

// Visits `name` and, where the visit sets `descend`, what lies below it, each folder before its
// contents. It keeps its own stack instead of recursing, so a deep tree does not use up the call
// stack. A nonzero result of a visit ends the walk and is returned as it is; `problem` is set here
// only for folders that the walk itself cannot read.
int walkEntries(FileSystem& files, int folderFd, const std::string& name, const std::string& relative,
                const EntryVisit& visit, std::string& problem) {
  bool descend = false;
  if (const int error = visit(folderFd, name, relative, descend)) return error;
  if (!descend) return 0;
  // The folders on the way, each with its listing, opened below one another.
  FolderTrail trail(files, files.duplicate(folderFd));
  struct Level {
    std::vector<std::string> names;
    size_t next = 0;
    size_t pathLength;
  };
  // Moves in step with `trail`: while the loop visits, trail.top() is the folder whose names
  // levels.back() lists.
  std::vector<Level> levels;
  std::string path = relative;
  const auto enter = [&](const std::string& child) {
    Level level{{}, 0, path.size()};
    if (!trail.enter(child) || !listFolder(files, trail.top(), level.names)) {
      problem = "cannot read " + path;
      return errno;
    }
    levels.push_back(std::move(level));
    return 0;
  };
  if (const int error = enter(name)) return error;
  while (!levels.empty()) {
    Level& level = levels.back();
    // Drops the child visited last, or the subtree just finished: from "a/b/c", a level with
    // pathLength 3 gets back "a/b".
    path.resize(level.pathLength);
    if (level.next == level.names.size()) {
      levels.pop_back();
      // The trail goes up only while a level remains, because that level's next child is looked up
      // in the folder on top.
      if (!levels.empty() && !trail.leave()) {
        problem = "cannot read the folder above " + path;
        return errno;
      }
      continue;
    }
    const std::string& child = level.names[level.next++];
    path += "/" + child;
    // Reset before each visit, so an entry whose visitor returns early without setting it is not
    // entered.
    descend = false;
    if (const int error = visit(trail.top(), child, path, descend)) return error;
    if (descend) {
      // `level` may dangle after this, since enter() grows `levels`; the next pass takes it anew.
      if (const int error = enter(child)) return error;
    }
  }
  return 0;
}

// Lists the entries directly in Library/Preferences, sorted by name and without entering
// subfolders, then the learning container with everything below it. A missing folder adds nothing
// and is no error. On failure `states` may hold a part of the list.
int startStates(FileSystem& files, int deviceFd, std::vector<StartEntry>& states, std::string& problem) {
  states.clear();
  const auto add = [&](int folderFd, const std::string& name, const std::string& path) {
    EntryState state;
    if (const int error = readEntryState(files, folderFd, name, state)) {
      problem = "cannot read " + path;
      return error;
    }
    // An entry that vanished between the listing and the read is left out rather than recorded as
    // absent.
    if (state.kind != EntryState::Kind::Absent) states.push_back({path, std::move(state)});
    return 0;
  };
  const std::vector<std::string> preferences = {"Library", "Preferences"};
  const UniqueFd preferencesFd = openFolderBelow(files, deviceFd, preferences, preferences.size());
  if (preferencesFd.valid()) {
    std::vector<std::string> names;
    if (!listFolder(files, preferencesFd.get(), names)) {
      problem = "cannot read Library/Preferences";
      return errno;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (isDurableTemporaryName(name)) continue;
      if (const int error = add(preferencesFd.get(), name, "Library/Preferences/" + name)) return error;
    }
  } else if (errno != ENOENT) {
    problem = "cannot open Library/Preferences";
    return errno;
  }
  const std::vector<std::string> container = *entryComponents(kLearningContainer);
  // Opens all but the last component, so that the walk visits the container itself as an entry,
  // which may also be absent.
  const UniqueFd parent = openFolderBelow(files, deviceFd, container, container.size() - 1);
  if (!parent.valid()) {
    if (errno == ENOENT) return 0;
    problem = "cannot open the folder of " + std::string(kLearningContainer);
    return errno;
  }
  return walkEntries(
      files, parent.get(), container.back(), kLearningContainer,
      [&](int folderFd, const std::string& name, const std::string& path, bool& descend) {
        // What a restore killed on its way left beside a file it put back.
        if (isDurableTemporaryName(name)) return 0;
        if (const int error = add(folderFd, name, path)) return error;
        // add() records nothing for an absent entry, so the last state belongs to this one only if
        // the paths match. Without that check, a folder recorded earlier would make the walk try
        // to enter an entry that is gone.
        descend = !states.empty() && states.back().path == path && states.back().state.kind == EntryState::Kind::Folder;
        return 0;
      },
      problem);
}

namespace {

const char* changeName(Change change) {
  switch (change) {
    case Change::Replaced:
      return "replaced";
    case Change::Removed:
      return "removed";
    case Change::Created:
      return "created";
  }
  return "replaced";
}

Json stateJson(const EntryState& state) {
  Json out = {{"kind", kindName(state.kind)}};
  if (state.kind == EntryState::Kind::Absent) return out;
  if (state.kind != EntryState::Kind::Link) out["mode"] = state.mode;
  if (state.owner) {
    out["uid"] = state.owner->uid;
    out["gid"] = state.owner->gid;
  }
  if (state.kind == EntryState::Kind::File) {
    out["size"] = state.size;
    out["digest"] = state.digest;
  }
  if (state.kind == EntryState::Kind::Link) out["target"] = bytesJson<Json>(state.target);
  return out;
}

// A record that does not read as one.
struct BadRecord {
  std::string problem;
};

// The byte string (byte_string_json.h) that the member `name` of `json`
// holds.
std::string bytesMember(const Json& json, const char* name) {
  // A missing member makes at() throw a Json::exception, which parseManifest turns into its
  // general message; BadRecord carries a more exact one.
  std::optional<std::string> bytes = bytesFromJson(json.at(name));
  if (!bytes) throw BadRecord{std::string("\"") + name + "\" is not a path"};
  return std::move(*bytes);
}

// An owner or group number that a file may have: not -1, which stands for
// none.
template <typename Id>
Id idFrom(const Json& json) {
  const uint64_t id = json.get<uint64_t>();
  // For a 32-bit Id the limit is 4294967295. A negative number wraps to a huge uint64_t in the
  // conversion and is refused here too.
  if (id >= static_cast<uint64_t>(static_cast<Id>(-1))) throw BadRecord{"an owner or group is out of range"};
  return static_cast<Id>(id);
}

EntryState stateFrom(const Json& json, int version) {
  if (!json.is_object()) throw BadRecord{"a state is not an object"};
  EntryState state;
  const std::string kind = json.at("kind").get<std::string>();
  if (kind == "absent") return state;
  // A manifest of version 1 is not asked for an owner, which then stays unset.
  if (version >= 2) state.owner = Owner{idFrom<uid_t>(json.at("uid")), idFrom<gid_t>(json.at("gid"))};
  if (kind == "file") {
    state.kind = EntryState::Kind::File;
    state.size = json.at("size").get<uint64_t>();
    state.digest = json.at("digest").get<std::string>();
  } else if (kind == "folder") {
    state.kind = EntryState::Kind::Folder;
  } else if (kind == "link") {
    state.kind = EntryState::Kind::Link;
    state.target = bytesMember(json, "target");
    // The system takes a link's target as a non-empty string ended by a NUL byte, so such a target
    // could not be created again as recorded.
    if (state.target.empty() || state.target.find('\0') != std::string::npos) throw BadRecord{"a link has no target"};
    return state;
  } else if (kind == "fifo") {
    state.kind = EntryState::Kind::Fifo;
  } else if (kind == "other") {
    state.kind = EntryState::Kind::Other;
  } else {
    throw BadRecord{"the kind \"" + kind + "\" cannot be restored"};
  }
  const uint64_t mode = json.at("mode").get<uint64_t>();
  if (mode > 07777) throw BadRecord{"a mode is out of range"};
  state.mode = static_cast<mode_t>(mode);
  return state;
}

// JSON strings escape their newlines and this compact form adds none, so the one appended here is
// the line's only newline and parseManifest can find the record's end by it. The strict handler
// throws on text that is not UTF-8, which is why paths are passed through bytesJson first.
std::string line(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::strict) + "\n"; }

bool onlyZeros(std::string_view bytes) { return bytes.find_first_not_of('\0') == std::string_view::npos; }

// The version this program writes; it reads it and every earlier one.
constexpr int kVersion = 3;

}  // namespace

std::string headerRecord(const ManifestHeader& header) {
  Json start = Json::array();
  // A start list that is not set is written as an empty one.
  for (const StartEntry& entry : header.start.value_or(std::vector<StartEntry>())) {
    start.push_back({{"path", bytesJson<Json>(entry.path)}, {"state", stateJson(entry.state)}});
  }
  return line({{"backup", "kbmigrate"},
               {"version", kVersion},
               {"device", bytesJson<Json>(header.device)},
               {"deviceNumber", header.deviceNumber},
               {"inode", header.inode},
               {"start", std::move(start)}});
}

// "bytes" announces how many raw bytes follow the line. The caller has to append exactly that many
// with no newline after them, since the next record is expected right behind.
std::string entryRecord(const std::string& path, Change change, const EntryState& before) {
  return line({{"path", bytesJson<Json>(path)},
               {"change", changeName(change)},
               {"before", stateJson(before)},
               {"bytes", before.kind == EntryState::Kind::File ? before.size : 0}});
}

// Has to come after the entry record of the same path, which must not be a removal; parseManifest
// refuses it otherwise.
std::string leftRecord(const std::string& path, const EntryState& state) {
  return line({{"left", bytesJson<Json>(path)}, {"state", stateJson(state)}});
}

std::string endRecord() { return line({{"end", true}}); }

// Returns nothing when the manifest can be used, else a clause saying what is wrong, in which case
// `manifest` may be partly filled. The content moves into manifest.content, and the bytesAt
// offsets count from its start.
std::optional<std::string> parseManifest(std::string content, Manifest& manifest) {
  manifest = Manifest{};
  manifest.content = std::move(content);
  // A view into manifest.content, which therefore must stay unchanged during the loop.
  const std::string_view all = manifest.content;
  size_t at = 0;
  bool first = true;
  int version = 0;
  // The entries by path.
  std::unordered_map<std::string, size_t> entryAt;
  while (at < all.size()) {
    const std::string_view rest = all.substr(at);
    const size_t newline = rest.find('\n');
    // A record cut short, or the zeros a file system may leave beyond what
    // reached the disk: the write that a crash interrupted.
    if (newline == std::string_view::npos || onlyZeros(rest)) break;
    const std::string where = " at byte " + std::to_string(at);
    try {
      const Json record = Json::parse(rest.substr(0, newline));
      if (!record.is_object()) throw BadRecord{"a record is not an object"};
      const size_t next = at + newline + 1;
      if (first) {
        // The marker and the version are checked before other members, so a foreign file or a
        // newer layout is named as such and not reported as damage.
        if (record.value("backup", "") != "kbmigrate") return std::string("it is not a kbmigrate backup manifest");
        version = record.value("version", 0);
        if (version < 1 || version > kVersion) {
          return "it is a backup manifest of version " + std::to_string(version) +
                 ", which this kbmigrate (of version " + std::to_string(kVersion) + ") cannot read";
        }
        manifest.header.device = bytesMember(record, "device");
        manifest.header.deviceNumber = record.at("deviceNumber").get<uint64_t>();
        manifest.header.inode = record.at("inode").get<uint64_t>();
        // Earlier versions leave header.start unset, which differs from a list that is present but
        // empty.
        if (version >= 3) {
          const Json& start = record.at("start");
          if (!start.is_array()) throw BadRecord{"\"start\" is not a list"};
          std::vector<StartEntry>& states = manifest.header.start.emplace();
          std::unordered_set<std::string> seen;
          for (const Json& item : start) {
            if (!item.is_object()) throw BadRecord{"an entry of \"start\" is not an object"};
            StartEntry entry{bytesMember(item, "path"), stateFrom(item.at("state"), version)};
            // Paths read from a manifest have to meet the same rule as others, so none is absolute
            // or climbs up through "..".
            if (!entryComponents(entry.path)) {
              throw BadRecord{"the path \"" + entry.path + "\" leads out of the device"};
            }
            if (!seen.insert(entry.path).second) {
              throw BadRecord{"the path \"" + entry.path + "\" comes twice in \"start\""};
            }
            states.push_back(std::move(entry));
          }
        }
        first = false;
        at = next;
      } else if (manifest.ended) {
        throw BadRecord{"a record follows the end"};
      } else if (record.contains("end")) {
        manifest.ended = true;
        at = next;
      } else if (record.contains("left")) {
        const std::string path = bytesMember(record, "left");
        const auto found = entryAt.find(path);
        ManifestEntry* entry = found == entryAt.end() ? nullptr : &manifest.entries[found->second];
        // Such a record has to follow its entry, comes at most once for it, and does not fit a
        // removal, after which nothing is left to describe.
        if (!entry || entry->change == Change::Removed || entry->left) throw BadRecord{"\"left\" names no entry"};
        entry->left = stateFrom(record.at("state"), version);
        at = next;
      } else {
        ManifestEntry entry;
        entry.path = bytesMember(record, "path");
        if (!entryComponents(entry.path)) throw BadRecord{"the path \"" + entry.path + "\" leads out of the device"};
        if (entryAt.count(entry.path)) throw BadRecord{"the path \"" + entry.path + "\" comes twice"};
        const std::string change = record.at("change").get<std::string>();
        entry.change = change == "replaced"  ? Change::Replaced
                       : change == "removed" ? Change::Removed
                       : change == "created" ? Change::Created
                                             : throw BadRecord{"the change \"" + change + "\" is unknown"};
        entry.before = stateFrom(record.at("before"), version);
        if (entry.before.kind == EntryState::Kind::Other) {
          throw BadRecord{"\"" + entry.path + "\" was a special file, which cannot be restored"};
        }
        const bool file = entry.before.kind == EntryState::Kind::File;
        // A creation goes exactly with an absent state before it, and a replacement needs a file.
        // A removal may have held a file, folder, link or FIFO, as special files were refused
        // above.
        if ((entry.change == Change::Created) != (entry.before.kind == EntryState::Kind::Absent) ||
            (entry.change == Change::Replaced && !file)) {
          throw BadRecord{"the change of \"" + entry.path + "\" does not fit what it held"};
        }
        // The comparison below subtracts because `next` is at most all.size(), whereas next +
        // bytes could wrap around for a huge number.
        const uint64_t bytes = record.at("bytes").get<uint64_t>();
        if (bytes != (file ? entry.before.size : 0)) throw BadRecord{"the size of \"" + entry.path + "\" is wrong"};
        // The original's bytes cut short: the last write, interrupted
        // before the change it describes, which the restore checks.
        if (bytes > all.size() - next) {
          // For a torn entry this is where its record begins, not where its bytes do. The entry
          // stays out of `entries`, and parsing ends without an error.
          entry.bytesAt = at;
          manifest.torn = std::move(entry);
          break;
        }
        entry.bytesAt = next;
        if (file && contentDigest(all.substr(next, bytes)) != entry.before.digest) {
          throw BadRecord{"the bytes of \"" + entry.path + "\" are not the original's"};
        }
        // Keeps an index and not a pointer, since `entries` moves its elements as it grows. It is
        // taken before the push, while entry.path is still intact.
        entryAt.emplace(entry.path, manifest.entries.size());
        manifest.entries.push_back(std::move(entry));
        // Skips the raw bytes, which may themselves contain newlines: a record at 100 whose line
        // takes 80 bytes, newline included, and announces 5 has its bytes at 180 and the next
        // record at 185.
        at = next + bytes;
      }
    } catch (const BadRecord& bad) {
      return "it is damaged" + where + ": " + bad.problem;
    } catch (const Json::exception&) {
      return "it is damaged" + where + ": the record cannot be read";
    }
  }
  // Also reached when the content is empty or its header line was cut short before the newline.
  if (first) return std::string("it is not a kbmigrate backup manifest (it holds no header)");
  return std::nullopt;
}

}  // namespace kb::host
