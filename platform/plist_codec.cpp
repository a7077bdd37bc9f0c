/*
 * Picks the binary or XML codec, by leading bytes when reading, by argument when writing.
 */
#include "platform/plist_codec.h"

#include "platform/binary_plist.h"
#include "platform/xml_plist.h"

namespace kb {

PlistReadResult decodePlist(std::string_view bytes) {
  if (bytes.empty()) return PlistReadResult{std::nullopt, PlistFormat::Binary, "property list is empty"};
  // Comparing six bytes leaves whatever follows them for the binary reader to judge.
  if (bytes.substr(0, 6) == plist::kBinaryMagic.substr(0, 6)) return plist::readBinaryPlist(bytes);
  return plist::readXmlPlist(bytes);
}

std::string encodePlist(const PrefValue& value, PlistFormat format) {
  return format == PlistFormat::Binary ? plist::writeBinaryPlist(value) : plist::writeXmlPlist(value);
}

}  // namespace kb
