// The manifest of a backup made by `run --backup DIR`: the file DIR/manifest,
// a sequence of records, each one line of JSON, the record of an original
// file followed by the file's bytes.
//
//   {"backup":"kbmigrate","version":3,"device":PATH,"deviceNumber":N,"inode":N,
//    "start":[{"path":REL,"state":STATE}...]}
//       first: the device directory it belongs to (its real path, and the
//       device and inode numbers of its folder, which identify it), and what
//       every preference file and every entry of the learning-file container
//       held when the backup began (startStates)
//   {"path":REL,"change":"replaced"|"removed"|"created","before":STATE,"bytes":N}
//       before the run first changes REL (relative to the device): what it
//       held, then the N bytes of a file (0 for anything else); a removed
//       folder has one record for itself and one for each entry below it,
//       a folder before what it holds
//   {"left":REL,"state":STATE}
//       after the run: what it left at a replaced or created REL
//   {"end":true}
//       the run ended; what it left is recorded
//
// STATE is {"kind":"absent"|"file"|"folder"|"link"|"fifo","mode":BITS,
// "uid":N,"gid":N,"size":N,"digest":HEX,"target":TEXT} with the members of
// its kind ("uid" and "gid", the owner and group, for every kind but
// "absent"). PATH, REL and TEXT are byte strings (byte_string_json.h): a
// string, or {"bytes":BASE64} where they are not UTF-8. Manifests of
// version 2, which hold no "start", and of version 1, which also recorded no
// owners, are read as well. Each record reaches
// the disk before the change it describes, so a crash leaves at most the
// last record torn: cut short, or followed by zeros, which the reader
// ignores, or with its original's bytes cut short, which the reader keeps
// aside (Manifest::torn) for the restore to check: the change it was to
// protect was never made.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"

namespace kb::host {

// A digest of a file's content: 32 hexadecimal digits. Not a cryptographic
// one: it tells whether a file is still what it was.
std::string contentDigest(std::string_view bytes);

// What one path of the device holds.
struct EntryState {
  enum class Kind { Absent, File, Folder, Link, Fifo, Other };
  Kind kind = Kind::Absent;
  mode_t mode = 0;  // the permission bits
  uint64_t size = 0;
  std::string digest;  // File
  std::string target;  // Link: the link's text
  // Its owner and group; absent for an absent entry, and in a manifest of
  // version 1.
  std::optional<Owner> owner;

  // The same kind and content (for a file its size and digest, for a link
  // its target); the mode aside.
  bool sameContent(const EntryState& other) const;
  // The same content and mode.
  bool operator==(const EntryState& other) const { return sameContent(other) && mode == other.mode; }
};

// "absent", "a file", "a folder", ... for messages.
std::string describeKind(EntryState::Kind kind);

// The state of the entry `name` in the open folder `folderFd`, never
// following a link and never looking it up again once it is opened; with
// `bytes`, a file's content goes there. Answers the error number when it
// cannot be looked at or read (an absent entry is no error).
int readEntryState(FileSystem& files, int folderFd, const std::string& name, EntryState& state,
                   std::string* bytes = nullptr);

// Why a backup folder or its manifest, of which `st` tells, cannot be
// trusted: it belongs to another user than the one that runs the command, or
// others than its owner may write to it. Absent when it can.
std::optional<std::string> notPrivate(const struct stat& st);

// The entry's path relative to the device, split into its components; absent
// when it is no plain relative path (empty, absolute, with an empty, "." or
// ".." component, a component longer than a file name may be, or a NUL). It
// may be of any length: a path below the device may be deeper than the
// longest path that the system resolves.
std::optional<std::vector<std::string>> entryComponents(std::string_view path);

enum class Change { Replaced, Removed, Created };

struct ManifestEntry {
  std::string path;
  Change change = Change::Replaced;
  EntryState before;
  // The original bytes of a file, as a range of the manifest's content.
  size_t bytesAt = 0;
  // What the run left, when the backup recorded it (after the run ended).
  std::optional<EntryState> left;
};

// What one path held when the backup began.
struct StartEntry {
  std::string path;
  EntryState state;
};

struct ManifestHeader {
  std::string device;
  uint64_t deviceNumber = 0;
  uint64_t inode = 0;
  // The states of startStates when the backup began; absent in a manifest
  // of an earlier kbmigrate, which did not keep them.
  std::optional<std::vector<StartEntry>> start;
};

// What the device directory open as `deviceFd` holds where a run may change
// it: every entry of Library/Preferences and the learning-file container
// with every entry below it (the temporary files of replacements aside,
// durable_file.h, which a restore removes), to any depth, a folder before what it holds, never
// following a link; paths relative to the device. Answers the error number,
// with `problem` naming what could not be read, when one cannot be.
int startStates(FileSystem& files, int deviceFd, std::vector<StartEntry>& states, std::string& problem);

// Visits the entry `name` of the open folder `folderFd`, at `relative`, and
// everything below it, to any depth, a folder before what it holds, never
// following a link. `visit` is given each entry's folder (open), name and
// path; it sets `descend` when the entry is a folder to go into, and answers
// an error number to stop the walk (0 to go on). Answers that error number,
// or errno with `problem` naming the folder when one cannot be read.
using EntryVisit =
    std::function<int(int folderFd, const std::string& name, const std::string& path, bool& descend)>;
int walkEntries(FileSystem& files, int folderFd, const std::string& name, const std::string& relative,
                const EntryVisit& visit, std::string& problem);

// The record lines, each with its "\n".
std::string headerRecord(const ManifestHeader& header);
std::string entryRecord(const std::string& path, Change change, const EntryState& before);
std::string leftRecord(const std::string& path, const EntryState& state);
std::string endRecord();

// The manifest read back.
struct Manifest {
  ManifestHeader header;
  std::vector<ManifestEntry> entries;
  // The last record, when the original bytes it announces are cut short by
  // the end of the manifest: a write that a crash interrupted, before the
  // change it describes was made. Its path must then still hold what it
  // held before; `bytesAt` is the offset of the record, for messages.
  std::optional<ManifestEntry> torn;
  // Whether the run's end was recorded (else it was interrupted, and what it
  // left is not known).
  bool ended = false;
  // The whole file, which the entries' bytes lie in.
  std::string content;

  std::string_view bytesOf(const ManifestEntry& entry) const {
    return std::string_view(content).substr(entry.bytesAt, entry.before.size);
  }
};

// Reads a manifest's content. Answers the problem (naming the byte where it
// lies) when it is no manifest or is damaged beyond a torn last record: a
// record whose claims do not fit (a size, mode, owner or kind that cannot
// be, bytes that are not the original's, a path out of the device) or whose
// place does not (a record after the end, a path twice).
std::optional<std::string> parseManifest(std::string content, Manifest& manifest);

}  // namespace kb::host
