// The device-property service.
#pragma once

#include <cstdint>
#include <string>

namespace kb {

class DeviceProperties {
 public:
  virtual ~DeviceProperties() = default;
  // The named property as a signed 32-bit integer, or `fallback` when the
  // service has no answer for it.
  virtual int32_t int32Property(const std::string& name, int32_t fallback) = 0;
  // The named property as a 32-bit float, or `fallback` when the service has
  // no answer for it.
  virtual float float32Property(const std::string& name, float fallback) = 0;
};

}  // namespace kb
