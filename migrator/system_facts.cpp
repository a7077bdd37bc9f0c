#include "migrator/system_facts.h"

#include <cmath>

#include "migrator/exports.h"
#include "migrator/logger.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"

namespace kb {

int64_t PreviousSystemVersion() {
  OptionalValue stored = prefs().copyValue(kLastSystemVersionKey, std::string(kMigrationDomain));
  if (!stored) return VersionUnknown;
  return stored->integerValue();
}

int64_t CurrentBuildVersion() {
  std::optional<std::string> build = platform().host->currentBuildVersionString();
  if (!build) return VersionUnknown;
  return PrefValue(*build).integerValue();
}

// The fallback of 0 is neither 1 nor 3, so a device without a class counts as neither phone nor
// tablet.
int32_t currentDeviceClass() { return platform().deviceProperties->int32Property(kDeviceClassProperty, 0); }

bool isInternalVariant() { return platform().systemVariant->isInternalVariant(kKeyboardSubsystem); }

}  // namespace kb

extern "C" bool LXKeyboardMigratorIsCurrentDevicePhone() { return kb::currentDeviceClass() == kb::kPhoneDeviceClass; }

extern "C" bool LXKeyboardMigratorIsCurrentDevicePad() { return kb::currentDeviceClass() == kb::kTabletDeviceClass; }

extern "C" bool LXKeyboardMigratorIsCurrentDevice12InchPad() {
  kb::DeviceProperties& device = *kb::platform().deviceProperties;
  const int64_t width = device.int32Property(kb::kScreenWidthProperty, 0);
  const int64_t height = device.int32Property(kb::kScreenHeightProperty, 0);
  const float scale = device.float32Property(kb::kScreenScaleProperty, 0.0f);
  // The smaller side, compared as unsigned: a negative side counts as larger
  // than any non-negative one.
  const uint64_t smaller =
      static_cast<uint64_t>(width) < static_cast<uint64_t>(height) ? static_cast<uint64_t>(width)
                                                                   : static_cast<uint64_t>(height);
  const double scaleValue = static_cast<double>(scale);
  if (std::isnan(scaleValue)) return false;
  // The threshold is 834 points times the scale, and the comparison is strict: at scale 2 it is
  // 1668, so a smaller side of 1668 gives false and one of 2048 gives true.
  return scaleValue * 834.0 < static_cast<double>(smaller);
}
