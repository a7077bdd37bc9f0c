/*
 * Checks how version numbers are read from stored preferences and the device, and how versions and
 * screen sizes are compared. Tests that need a platform build a TestPlatform, fill its store or
 * device, and then call functions that take no platform argument, so the double has to be alive
 * during the call. Table tests build a new platform for each row, which keeps a value from one row
 * out of the next.
 */
#include "migrator/system_facts.h"

#include <gtest/gtest.h>

#include <cmath>

#include "migrator/exports.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;

TEST(PreviousSystemVersion, ReadsTheHostDomainAsAnInteger) {
  struct Case {
    OptionalValue stored;
    int64_t expected;
  };
  const Case cases[] = {
      {PrefValue("12.4"), 12},
      {PrefValue::integer(13), 13},
      {PrefValue("abc"), 0},
      {PrefValue("-1"), -1},
      {PrefValue::real(17.9), 17},
      {std::nullopt, VersionUnknown},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    // The nullopt row leaves the key unset, which must give VersionUnknown, whereas the unparsable
    // text "abc" gives 0.
    if (c.stored) tp.store.put("com.orvane.migration", "LastSystemVersion", *c.stored);
    EXPECT_EQ(PreviousSystemVersion(), c.expected) << describe(c.stored);
  }
}

TEST(PreviousSystemVersion, UnresolvableHostDomainIsUnknown) {
  TestPlatform tp;
  tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(12));
  // The value 12 is already stored, so the result shows that an unresolvable domain wins over it.
  tp.store.makeUnresolvable("com.orvane.migration");
  EXPECT_EQ(PreviousSystemVersion(), VersionUnknown);
}

TEST(CurrentBuildVersion, ParsesTheBuildStringOrIsUnknown) {
  TestPlatform tp;
  EXPECT_EQ(CurrentBuildVersion(), VersionUnknown);
  tp.device.build = "13";
  EXPECT_EQ(CurrentBuildVersion(), 13);
  tp.device.build = "18A123";
  // Parsing stops at the first character that is not a digit, so "18A123" gives 18.
  EXPECT_EQ(CurrentBuildVersion(), 18);
}

TEST(VersionGates, CompareUnsignedAndNameTheUnknownVersion) {
  EXPECT_TRUE(versionBelow(12, 13));
  EXPECT_FALSE(versionBelow(13, 13));
  EXPECT_FALSE(versionBelow(-1, 13));  // a negative version lies above every gate
  EXPECT_FALSE(versionBelow(VersionUnknown, 13));
  // VersionUnknown and -1 both fail versionBelow, but only the former passes here, so the two must
  // stay different values.
  EXPECT_TRUE(versionUnknownOrBelow(VersionUnknown, 13));
  EXPECT_FALSE(versionUnknownOrBelow(-1, 13));
  EXPECT_TRUE(versionUnknownOrAtMost(12, 12));
  EXPECT_FALSE(versionUnknownOrAtMost(13, 12));
}

TEST(DevicePredicates, FollowTheDeviceClass) {
  TestPlatform tp;
  EXPECT_FALSE(LXKeyboardMigratorIsCurrentDevicePhone());
  EXPECT_FALSE(LXKeyboardMigratorIsCurrentDevicePad());
  tp.device.ints["DeviceClassNumber"] = 1;
  EXPECT_TRUE(LXKeyboardMigratorIsCurrentDevicePhone());
  tp.device.ints["DeviceClassNumber"] = 3;
  EXPECT_TRUE(LXKeyboardMigratorIsCurrentDevicePad());
  EXPECT_FALSE(LXKeyboardMigratorIsCurrentDevicePhone());
}

// At scale 2.0 the threshold is 1668.0: a smaller side of 2048 passes and 1668 does not. A missing
// scale makes the threshold 0, and a NaN scale makes the comparison false. With -1 by 2000, the
// side compared is 2000.
TEST(TwelveInchPad, ComparesTheSmallerSideWithTheScaledThreshold) {
  struct Case {
    std::optional<int32_t> width, height;
    std::optional<float> scale;
    bool expected;
  };
  const Case cases[] = {
      {2048, 2732, 2.0f, true},
      {2732, 2048, 2.0f, true},
      {1668, 2388, 2.0f, false},   // not strictly greater than 1668.0
      {2048, 2732, std::nullopt, true},  // scale falls back to 0.0
      {std::nullopt, 2732, 2.0f, false},  // width falls back to 0
      {std::nullopt, 2732, 0.0f, false},
      {-1, 2000, 2.0f, true},  // the negative side counts as the larger one
      {2048, 2732, std::nanf(""), false},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    if (c.width) tp.device.ints["main-screen-width"] = *c.width;
    if (c.height) tp.device.ints["main-screen-height"] = *c.height;
    if (c.scale) tp.device.floats["main-screen-scale"] = *c.scale;
    EXPECT_EQ(LXKeyboardMigratorIsCurrentDevice12InchPad(), c.expected)
        << c.width.value_or(0) << "x" << c.height.value_or(0) << "@" << c.scale.value_or(0);
  }
}

}  // namespace
}  // namespace kb
