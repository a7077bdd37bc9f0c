/*
 * Turns the fact flags from text into typed overrides. parseFactFlags checks them one after
 * another and throws UsageError at the first bad value, so a caller never gets a partly filled
 * result. A flag that was not given leaves its override as it was constructed.
 */
#include "host/device/fact_flags.h"

#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "host/common/host_error.h"
#include "platform/values/escaped_text.h"
#include "platform/values/pref_value.h"
#include "platform/values/utf8.h"

namespace kb::host {
namespace {

// The whole text must be consumed: "-5" is taken, while "+5", "12px" and "2147483648" (one past
// the maximum) are refused. `flag` begins the message.
int32_t parseInt32(const std::string& text, const char* flag) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) {
    throw UsageError(std::string(flag) + " takes a 32-bit integer, not " + quotedExcerpt(text));
  }
  return value;
}

float parseScale(const std::string& text) {
  // strtof would skip leading white space; a flag value has none.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) {
    throw UsageError("--screen-scale takes a number, not " + quotedExcerpt(text));
  }
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  // The end pointer catches trailing text, as in "2x"; isfinite catches "inf", "nan" and a value
  // too large for a float, such as "1e39".
  if (end != text.c_str() + text.size() || !std::isfinite(value)) {
    throw UsageError("--screen-scale takes a number, not " + quotedExcerpt(text));
  }
  return value;
}

}  // namespace

DeviceFactOverrides parseFactFlags(const FactFlags& flags) {
  DeviceFactOverrides overrides;
  // Tested before the leading number, so a build that fails both tests is refused for its
  // encoding.
  if (flags.build && utf8::validUtf8Length(*flags.build) != flags.build->size()) {
    throw UsageError("--build takes UTF-8 text, as the record of the update keeps it, not " +
                     quotedExcerpt(*flags.build));
  }
  if (flags.build && !hasLeadingInteger(*flags.build)) {
    throw UsageError("--build takes a build that begins with its version number, such as 13A452, not " +
                     quotedExcerpt(*flags.build));
  }
  overrides.build = flags.build;
  if (flags.deviceClass) {
    const std::string& text = *flags.deviceClass;
    // The words match exactly, so "Phone" goes on to parseInt32 and is refused. Any 32-bit number
    // passes, not only those of the two named classes.
    if (text == "phone") {
      overrides.deviceClass = kPhoneDeviceClass;
    } else if (text == "pad") {
      overrides.deviceClass = kTabletDeviceClass;
    } else {
      // The hint travels in the flag's name, so the message reads "--device-class (a number, phone
      // or pad) takes a 32-bit integer, not ...".
      overrides.deviceClass = parseInt32(text, "--device-class (a number, phone or pad)");
    }
  }
  if (flags.screenWidth) overrides.screenWidth = parseInt32(*flags.screenWidth, "--screen-width");
  if (flags.screenHeight) overrides.screenHeight = parseInt32(*flags.screenHeight, "--screen-height");
  if (flags.screenScale) overrides.screenScale = parseScale(*flags.screenScale);
  overrides.internal = flags.internal;
  return overrides;
}

}  // namespace kb::host
