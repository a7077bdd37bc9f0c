/*
 * Looks up device facts first in the command-line overrides and then in a copy of the device
 * dictionary, turning stored numbers into int32 or float on the way. The int32 and float queries
 * and ignoredFacts share the same two converters, so a value that is reported as ignored is one
 * for which those queries give their fallback. Nothing is cached or changed after construction, so
 * queries can come in any order.
 */
#include "platform/services/device_facts.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace kb {

namespace {

constexpr const char* kInternalVariantKey = "InternalVariant";
constexpr const char* kBuildVersionKey = "BuildVersion";

std::optional<int32_t> int32Of(const PrefValue& value) {
  const PrefValue::Integer* integer = value.asInteger();
  // The unsigned mark is tested first because bits is read as signed below.
  if (integer == nullptr || integer->isUnsigned) return std::nullopt;
  if (integer->bits < std::numeric_limits<int32_t>::min() || integer->bits > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(integer->bits);
}

std::optional<float> floatOf(const PrefValue& value) {
  // Infinity and NaN pass this branch and stay infinity and NaN as floats; without the isfinite
  // test, infinity would be refused as too large.
  if (const double* real = value.asReal()) {
    // A finite real beyond the float range has no float form.
    if (std::isfinite(*real) && std::fabs(*real) > FLT_MAX) return std::nullopt;
    return static_cast<float>(*real);
  }
  if (const PrefValue::Integer* integer = value.asInteger()) {
    // The cast to uint64_t keeps a large unsigned value positive: bits of -1 gives about 1.8e19. A
    // 64-bit integer fits the float range but may be rounded, so 16777217 becomes 16777216.
    if (integer->isUnsigned) return static_cast<float>(static_cast<uint64_t>(integer->bits));
    return static_cast<float>(integer->bits);
  }
  return std::nullopt;
}

// Every fact that device.plist holds, with the test of a value that counts.
struct FactKind {
  const char* key;
  bool (*counts)(const PrefValue&);
  const char* expected;
};

bool isString(const PrefValue& value) { return value.asString() != nullptr; }
bool isInt32(const PrefValue& value) { return int32Of(value).has_value(); }
bool isFloat(const PrefValue& value) { return floatOf(value).has_value(); }
bool isBoolean(const PrefValue& value) { return value.asBoolean() != nullptr; }

constexpr const char* kInt32 = "an integer in the signed 32-bit range";
// The order here is the order of the entries in the result of ignoredFacts.
constexpr FactKind kFactKinds[] = {
    {kBuildVersionKey, isString, "a string"},
    {kDeviceClassProperty, isInt32, kInt32},
    {kScreenWidthProperty, isInt32, kInt32},
    {kScreenHeightProperty, isInt32, kInt32},
    {kScreenScaleProperty, isFloat, "a real or an integer within the range of a float"},
    {kInternalVariantKey, isBoolean, "a boolean"},
};

}  // namespace

std::vector<IgnoredFact> ignoredFacts(const PrefDict& devicePlist) {
  std::vector<IgnoredFact> ignored;
  for (const FactKind& kind : kFactKinds) {
    const PrefValue* value = devicePlist.find(kind.key);
    // An absent key is not reported; a device class of 3000000000 is, as it exceeds 2147483647.
    if (value != nullptr && !kind.counts(*value)) ignored.push_back({kind.key, kind.expected});
  }
  return ignored;
}

DeviceFacts::DeviceFacts(const PrefDict& devicePlist, const DeviceFactOverrides& overrides)
    : facts_(devicePlist), overrides_(overrides) {}

int32_t DeviceFacts::int32Property(const std::string& name, int32_t fallback) {
  std::optional<int32_t> flag;
  if (name == kDeviceClassProperty) flag = overrides_.deviceClass;
  if (name == kScreenWidthProperty) flag = overrides_.screenWidth;
  if (name == kScreenHeightProperty) flag = overrides_.screenHeight;
  // A flag of 0 still wins, since the test is whether it is set.
  if (flag) return *flag;
  const PrefValue* value = facts_.find(name);
  return value ? int32Of(*value).value_or(fallback) : fallback;
}

float DeviceFacts::float32Property(const std::string& name, float fallback) {
  if (name == kScreenScaleProperty && overrides_.screenScale) return *overrides_.screenScale;
  const PrefValue* value = facts_.find(name);
  return value ? floatOf(*value).value_or(fallback) : fallback;
}

bool DeviceFacts::isInternalVariant(const std::string&) {
  // The flag can only turn the answer on; when it is false, the stored boolean decides.
  if (overrides_.internal) return true;
  const PrefValue* value = facts_.find(kInternalVariantKey);
  return value != nullptr && value->asBoolean() != nullptr && *value->asBoolean();
}

std::optional<std::string> DeviceFacts::currentBuildVersionString() {
  if (overrides_.build) return overrides_.build;
  const PrefValue* value = facts_.find(kBuildVersionKey);
  if (value == nullptr || value->asString() == nullptr) return std::nullopt;
  return *value->asString();
}

}  // namespace kb
