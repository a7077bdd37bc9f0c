/*
 * Checks how DeviceFacts answers typed questions from a property dictionary and a set of
 * overrides. Each test builds its facts from a small dictionary, asks by key with a default, and
 * expects that default when the stored value has the wrong type or does not fit. Overrides are
 * consulted ahead of the dictionary, field by field, so one that is unset leaves the stored value
 * in force.
 */
#include "platform/services/device_facts.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kb {
namespace {

PrefDict plistWith(const std::string& key, PrefValue value) {
  PrefDict d;
  d.set(key, std::move(value));
  return d;
}

TEST(DeviceFacts, Int32PropertyTakesOnlyIntegersInRange) {
  struct Case {
    PrefValue stored;
    // The default passed below is -7, a value no row stores, so getting it back shows that the
    // stored value was refused.
    int32_t expected;
  };
  // The rows sit on both edges of int32 and one step outside. The largest unsigned value has all
  // bits set and would become -1 if merely cut to 32 bits. The real 3.0 is refused although it is
  // a whole number.
  const Case cases[] = {
      {PrefValue::integer(3), 3},
      {PrefValue::integer(-2147483648LL), -2147483647 - 1},
      {PrefValue::integer(2147483647), 2147483647},
      {PrefValue::integer(2147483648LL), -7},
      {PrefValue::integer(-2147483649LL), -7},
      {PrefValue::unsignedInteger(18446744073709551615ULL), -7},
      {PrefValue::real(3.0), -7},
      {PrefValue("3"), -7},
      {PrefValue::boolean(true), -7},
  };
  for (const Case& c : cases) {
    DeviceFacts facts(plistWith("DeviceClassNumber", c.stored), {});
    EXPECT_EQ(facts.int32Property("DeviceClassNumber", -7), c.expected) << c.stored.description();
  }
  EXPECT_EQ(DeviceFacts({}, {}).int32Property("main-screen-width", 0), 0);
}

TEST(DeviceFacts, ScreenScaleIsARealOrAnInteger) {
  struct Case {
    PrefValue stored;
    float expected;
  };
  // 1e300 is a finite double but lies far above the largest float, about 3.4e38, so the default
  // comes back instead of infinity.
  const Case cases[] = {
      {PrefValue::real(2.0), 2.0f},      {PrefValue::integer(3), 3.0f},   {PrefValue("2.0"), -1.0f},
      {PrefValue::boolean(true), -1.0f}, {PrefValue::real(1e300), -1.0f},
  };
  for (const Case& c : cases) {
    DeviceFacts facts(plistWith("main-screen-scale", c.stored), {});
    EXPECT_EQ(facts.float32Property("main-screen-scale", -1.0f), c.expected) << c.stored.description();
  }
}

TEST(DeviceFacts, InternalVariantOnlyForBooleanTrue) {
  struct Case {
    // Optional, to tell a missing key from a stored false.
    std::optional<PrefValue> stored;
    bool flag;
    bool expected;
  };
  // With the flag off, only a stored boolean true counts: 1 and "YES" are not converted. With the
  // flag on, the answer is true even over a stored false.
  const Case cases[] = {
      {PrefValue::boolean(true), false, true},
      {PrefValue::boolean(false), false, false},
      {PrefValue::integer(1), false, false},
      {PrefValue("YES"), false, false},
      {std::nullopt, false, false},
      {std::nullopt, true, true},
      {PrefValue::boolean(false), true, true},
  };
  for (const Case& c : cases) {
    DeviceFactOverrides overrides;
    overrides.internal = c.flag;
    PrefDict plist = c.stored ? plistWith("InternalVariant", *c.stored) : PrefDict();
    EXPECT_EQ(DeviceFacts(plist, overrides).isInternalVariant("com.orvane.keyboard"), c.expected)
        << describe(c.stored) << " flag " << c.flag;
  }
}

TEST(DeviceFacts, BuildVersionIsAStringOrAbsent) {
  EXPECT_EQ(DeviceFacts(plistWith("BuildVersion", "13"), {}).currentBuildVersionString(), "13");
  // A number is not turned into text: integer 13 reads as absent, not as "13".
  EXPECT_EQ(DeviceFacts(plistWith("BuildVersion", PrefValue::integer(13)), {}).currentBuildVersionString(),
            std::nullopt);
  EXPECT_EQ(DeviceFacts({}, {}).currentBuildVersionString(), std::nullopt);
}

TEST(DeviceFacts, FlagsOverrideTheFile) {
  PrefDict plist;
  plist.set("BuildVersion", "12");
  plist.set("DeviceClassNumber", PrefValue::integer(1));
  plist.set("main-screen-width", PrefValue::integer(750));
  plist.set("main-screen-height", PrefValue::integer(1334));
  plist.set("main-screen-scale", PrefValue::real(2.0));
  DeviceFactOverrides overrides;
  overrides.build = "18A1";
  overrides.deviceClass = 3;
  overrides.screenWidth = 2048;
  overrides.screenHeight = 2732;
  // 2.5 has an exact float form, so the equality check below needs no tolerance.
  overrides.screenScale = 2.5f;
  DeviceFacts facts(plist, overrides);
  EXPECT_EQ(facts.currentBuildVersionString(), "18A1");
  EXPECT_EQ(facts.int32Property("DeviceClassNumber", 0), 3);
  EXPECT_EQ(facts.int32Property("main-screen-width", 0), 2048);
  EXPECT_EQ(facts.int32Property("main-screen-height", 0), 2732);
  EXPECT_EQ(facts.float32Property("main-screen-scale", 0.0f), 2.5f);

  // Setting the width alone must not hide the stored height or build.
  DeviceFactOverrides widthOnly;
  widthOnly.screenWidth = 640;
  DeviceFacts partly(plist, widthOnly);
  EXPECT_EQ(partly.int32Property("main-screen-width", 0), 640);
  EXPECT_EQ(partly.int32Property("main-screen-height", 0), 1334);
  EXPECT_EQ(partly.currentBuildVersionString(), "12");
}

}  // namespace
}  // namespace kb
