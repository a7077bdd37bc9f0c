// The binary ("bplist00") property-list form. Internal to the codec; callers
// use decodePlist and encodePlist.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/plist_codec.h"

namespace kb::plist {

inline constexpr std::string_view kBinaryMagic = "bplist00";

// Reads a complete binary property list. Every offset, count and reference
// is checked against the buffer; the object graph is walked with an explicit
// stack, so the file's nesting never reaches the call stack.
PlistReadResult readBinaryPlist(std::string_view bytes);

// Containers of at least kLargeContainer elements or entries are written in
// runs of kChunkEntries, each run numbered on its own, on up to
// kMaxWriterThreads threads. The sizes are fixed, so that the bytes written
// are the same however many threads write them.
inline constexpr size_t kLargeContainer = size_t{1} << 15;
inline constexpr size_t kChunkEntries = size_t{1} << 11;
inline constexpr size_t kMaxWriterThreads = 8;

// Writes `root` as a binary property list into `out`, in time linear in its
// size. Equal strings that recur close together (within one run of a large
// container) are stored once.
void writeBinaryPlist(const PrefValue& root, ByteSink& out);
// The same, with the runs written on at most `threads` threads (1: on the
// calling thread only).
void writeBinaryPlist(const PrefValue& root, ByteSink& out, size_t threads);

}  // namespace kb::plist
