// The device-fact flags of the command line, as typed, and their meaning.
#pragma once

#include <optional>
#include <string>

#include "platform/services/device_facts.h"

namespace kb::host {

struct FactFlags {
  std::optional<std::string> build;
  std::optional<std::string> deviceClass;  // a number, "phone" (1) or "pad" (3)
  std::optional<std::string> screenWidth;
  std::optional<std::string> screenHeight;
  std::optional<std::string> screenScale;
  bool internal = false;
};

// The overrides the flags stand for. Throws UsageError for a value that does
// not parse: the build must be UTF-8 text, as the record of the update keeps
// it, that begins with its version number (as "13A452" does and "v13" does
// not: the record and the plug-in's gates read the build's leading integer,
// hasLeadingInteger), the device class and screen size signed 32-bit
// integers, the scale a finite number.
DeviceFactOverrides parseFactFlags(const FactFlags& flags);

}  // namespace kb::host
