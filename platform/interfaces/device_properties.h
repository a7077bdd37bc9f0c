// The device-property service.
#pragma once

#include <cstdint>
#include <string>

namespace kb {

// The properties the plug-in asks for: the device class and the main
// screen's size in points and scale.
inline constexpr const char* kDeviceClassProperty = "DeviceClassNumber";
// The device classes of a phone and of a tablet.
inline constexpr int32_t kPhoneDeviceClass = 1;
inline constexpr int32_t kTabletDeviceClass = 3;
inline constexpr const char* kScreenWidthProperty = "main-screen-width";
inline constexpr const char* kScreenHeightProperty = "main-screen-height";
inline constexpr const char* kScreenScaleProperty = "main-screen-scale";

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
