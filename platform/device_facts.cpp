/*
 * Answers questions about the device from two sources: overrides come first, then the device
 * property list. The helpers look a name up and convert its value, giving nothing when it is
 * missing, of another type or out of range, so a malformed number ends at the caller's fallback
 * just like an absent one. The queries keep no state between calls.
 */
#include "platform/device_facts.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace kb {

namespace {

constexpr const char* kDeviceClassKey = "DeviceClassNumber";
constexpr const char* kScreenWidthKey = "main-screen-width";
constexpr const char* kScreenHeightKey = "main-screen-height";
constexpr const char* kScreenScaleKey = "main-screen-scale";
constexpr const char* kInternalVariantKey = "InternalVariant";
constexpr const char* kBuildVersionKey = "BuildVersion";

std::optional<int32_t> storedInt32(const PrefDict& facts, const std::string& name) {
  const PrefValue* value = facts.find(name);
  if (value == nullptr) return std::nullopt;
  const PrefValue::Integer* integer = value->asInteger();
  // The flag means the bits are to be read as uint64_t. Without this test, 18446744073709551615,
  // held as bits of -1, would pass the signed range check and come back as -1.
  if (integer == nullptr || integer->isUnsigned) return std::nullopt;
  if (integer->bits < std::numeric_limits<int32_t>::min() || integer->bits > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(integer->bits);
}

std::optional<float> storedFloat(const PrefDict& facts, const std::string& name) {
  const PrefValue* value = facts.find(name);
  if (value == nullptr) return std::nullopt;
  if (const double* real = value->asReal()) {
    // A finite real beyond the float range has no float form.
    if (std::isfinite(*real) && std::fabs(*real) > FLT_MAX) return std::nullopt;
    // Infinity and NaN skip the range test and are converted; 1e39 is finite but above FLT_MAX, so
    // it has already been turned away.
    return static_cast<float>(*real);
  }
  if (const PrefValue::Integer* integer = value->asInteger()) {
    if (integer->isUnsigned) return static_cast<float>(static_cast<uint64_t>(integer->bits));
    return static_cast<float>(integer->bits);
  }
  return std::nullopt;
}

}  // namespace

DeviceFacts::DeviceFacts(const PrefDict& devicePlist, const DeviceFactOverrides& overrides)
    : facts_(devicePlist), overrides_(overrides) {}

int32_t DeviceFacts::int32Property(const std::string& name, int32_t fallback) {
  std::optional<int32_t> flag;
  if (name == kDeviceClassKey) flag = overrides_.deviceClass;
  if (name == kScreenWidthKey) flag = overrides_.screenWidth;
  if (name == kScreenHeightKey) flag = overrides_.screenHeight;
  // This tests presence, not value: an override of 0 still wins over the property list.
  if (flag) return *flag;
  return storedInt32(facts_, name).value_or(fallback);
}

float DeviceFacts::float32Property(const std::string& name, float fallback) {
  if (name == kScreenScaleKey && overrides_.screenScale) return *overrides_.screenScale;
  return storedFloat(facts_, name).value_or(fallback);
}

// The argument is ignored. The override can only force true; otherwise the stored value must be a
// boolean, so an integer 1 counts as false.
bool DeviceFacts::isInternalVariant(const std::string&) {
  if (overrides_.internal) return true;
  const PrefValue* value = facts_.find(kInternalVariantKey);
  return value != nullptr && value->asBoolean() != nullptr && *value->asBoolean();
}

std::optional<std::string> DeviceFacts::currentBuildVersionString() {
  if (overrides_.build) return overrides_.build;
  const PrefValue* value = facts_.find(kBuildVersionKey);
  if (value == nullptr || value->asString() == nullptr) return std::nullopt;
  return value->asString()->str();
}

}  // namespace kb
