// Feeds arbitrary text to the VALUE parser of prefs write. Whatever it
// accepts must print, as JSON and as text, and each print must parse back to
// the same value, its types and bits included.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/values/value_parser.h"
#include "host/values/json_writer.h"
#include "host/values/readable_value.h"
#include "host/common/host_error.h"
#include "tests/platform/plist/plist_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  kb::PrefValue value;
  try {
    value = kb::host::parseValue(text);
  } catch (const kb::host::HostError&) {
    return 0;
  }
  const std::string expected = kb::plist_testing::strictForm(value);
  kb::host::OutputBuffer json, readable;
  kb::host::writeJson(value, 0, json);
  kb::host::writeReadableBlock(value, 0, readable);
  for (const std::string* printed : {&json.text(), &readable.text()}) {
    try {
      if (kb::plist_testing::strictForm(kb::host::parseValue(*printed)) != expected) std::abort();
    } catch (const kb::host::HostError&) {
      std::abort();
    }
  }
  return 0;
}
