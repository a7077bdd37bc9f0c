/*
 * Builds the contents of damaged or extreme property lists as strings, which tests then write over
 * a device's domain files. Most binary ones are put together by hand: objects are appended after
 * the "bplist00" header, the offset of each is noted as it begins, and finishBinary adds the table
 * and the trailer. An object's number is its position in that list of offsets, so the order of the
 * pushes must agree with the references written into the bytes. Nothing is shared between calls.
 */
#include "tests/whole_run/hostile_files.h"

#include <cstdint>
#include <random>

#include "platform/plist/plist_codec.h"
#include "tests/whole_run/device_tree.h"

namespace kb::reliability {

namespace {

void appendBigEndian(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Ends a binary property list: the offset table of `offsets`, then the
// trailer, with `refSize`-byte object references.
void finishBinary(std::string& out, const std::vector<uint64_t>& offsets, int refSize) {
  // The table starts where the objects end, so this is taken before anything is appended. The
  // trailer is 32 bytes: 6 zeros, two size bytes, then the object count, the root's number and
  // this offset with 8 bytes each.
  const uint64_t tableOffset = out.size();
  for (uint64_t offset : offsets) appendBigEndian(out, offset, 4);
  out.append(6, '\0');
  out.push_back(4);
  out.push_back(static_cast<char>(refSize));
  appendBigEndian(out, offsets.size(), 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, tableOffset, 8);
}

}  // namespace

std::string truncatedBinaryPlist() {
  const std::string whole = encodePlist(
      PrefValue(dict({{"DidMigrateToGLF", PrefValue::boolean(false)}, {"Note", "a value long enough to cut"}})),
      PlistFormat::Binary);
  // The "bplist00" header survives and the trailer, which a reader needs to find any object, is
  // cut off.
  return whole.substr(0, whole.size() / 2);
}

std::string randomBytes(size_t count) {
  // The fixed seed and the standard's exact definition of mt19937 give the same bytes on every
  // platform.
  std::mt19937 generator(20261222);
  std::string out;
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(generator() & 0xff));
  return out;
}

std::string xmlRootArray() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\"><array><string>DidMigrateToGLF</string><true/></array></plist>\n";
}

std::string binaryReferenceCycle() {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.push_back(out.size());  // 0: {"Self": object 0}
  out += "\xd1\x01\x00";
  offsets.push_back(out.size());  // 1: "Self"
  out += "\x54Self";
  finishBinary(out, offsets, 1);
  return out;
}

std::string deeplyNestedBinary(size_t depth) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.push_back(out.size());  // 0: {"Deep": object 2}
  out.push_back('\xd1');
  // References take 4 bytes here, because 100000 nested arrays need more object numbers than 2
  // bytes can hold (65536).
  appendBigEndian(out, 1, 4);
  appendBigEndian(out, 2, 4);
  offsets.push_back(out.size());  // 1: "Deep"
  // The literal is split because "D" and "e" are hex digits and would otherwise be read as part of
  // the escape.
  out += "\x54" "Deep";
  // Array i is object i + 2 and refers to object i + 3: with a depth of 3, object 2 holds 3, 3
  // holds 4, and 4 is empty. The depth must be at least 1, or the root refers to an object that
  // does not exist.
  for (size_t i = 0; i < depth; ++i) {  // 2 ..: each array holds the next; the last is empty
    offsets.push_back(out.size());
    if (i + 1 < depth) {
      out.push_back('\xa1');
      appendBigEndian(out, i + 3, 4);
    } else {
      out.push_back('\xa0');
    }
  }
  finishBinary(out, offsets, 4);
  return out;
}

std::string binaryClaimingHugeObjectCount() {
  std::string out = "bplist00";
  out += "\xd0";  // an empty dictionary
  const uint64_t tableOffset = out.size();
  appendBigEndian(out, 8, 4);
  out.append(6, '\0');
  out.push_back(4);
  out.push_back(1);
  // With 4-byte offsets the table would take 2^62 * 4 = 2^64 bytes, which wraps to 0 in 64 bits,
  // so a size check that multiplies first would see nothing wrong.
  appendBigEndian(out, uint64_t{1} << 62, 8);
  appendBigEndian(out, 0, 8);
  appendBigEndian(out, tableOffset, 8);
  return out;
}

std::string binaryClaimingHugeDictionary() {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.push_back(out.size());  // 0: a dictionary whose count follows as an 8-byte integer
  out += "\xdf\x13";
  // Only one key and value reference follows, while 2^40 entries with two 1-byte references each
  // would need 2^41 bytes.
  appendBigEndian(out, uint64_t{1} << 40, 8);
  out += "\x01\x01";
  offsets.push_back(out.size());  // 1: "Key"
  out += "\x53Key";
  finishBinary(out, offsets, 1);
  return out;
}

std::string deeplyNestedXml(size_t depth) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Deep</key>";
  // An opening and a closing tag take 7 + 8 = 15 bytes per level, and the 32 spare bytes cover the
  // ending.
  out.reserve(out.size() + depth * 15 + 32);
  for (size_t i = 0; i < depth; ++i) out += "<array>";
  for (size_t i = 0; i < depth; ++i) out += "</array>";
  return out + "</dict></plist>\n";
}

}  // namespace kb::reliability
