// The binary ("bplist00") property-list form. Internal to the codec; callers
// use decodePlist and encodePlist.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/plist/plist_codec.h"

namespace kb::plist {

inline constexpr std::string_view kBinaryMagic = "bplist00";

// Reads a complete binary property list. Every offset, count and reference
// is checked against the buffer; the object graph is walked with an explicit
// stack, so the file's nesting never reaches the call stack.
PlistReadResult readBinaryPlist(std::string_view bytes);

// Writes `root` as a binary property list into `out`, in time linear in its
// size. Equal strings that recur close together are stored once.
void writeBinaryPlist(const PrefValue& root, ByteSink& out);

}  // namespace kb::plist
