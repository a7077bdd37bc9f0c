// Feeds arbitrary bytes to the property-list reader. What it refuses it must
// explain; whatever it accepts must encode in binary form and read back to an
// encoding identical to the first, and, unless it holds text that XML cannot
// hold, encode in XML form too and read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/plist/plist_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kb::PlistReadResult read = kb::decodePlist(bytes);
  if (!read.value) {
    // A refusal always says what is wrong.
    if (read.error.empty() || read.error.back() == ' ') std::abort();
    return 0;
  }
  const std::string binary = kb::encodePlist(*read.value, kb::PlistFormat::Binary);
  const kb::PlistReadResult again = kb::decodePlist(binary);
  if (!again.value || kb::encodePlist(*again.value, kb::PlistFormat::Binary) != binary) std::abort();
  if (!kb::findXmlUnwritable(*read.value) &&
      !kb::decodePlist(kb::encodePlist(*read.value, kb::PlistFormat::Xml)).value) {
    std::abort();
  }
  return 0;
}
