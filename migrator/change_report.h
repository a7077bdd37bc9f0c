// The internal change report: the watched keyboard settings before and after
// a run, logged on internal variants.
#pragma once

#include <optional>

#include "platform/values/pref_value.h"

namespace kb {

// Key to value: every key of "com.orvane.InputModePreferences" and
// "OrvaneKeyboards" of ".GlobalPreferences".
using KeyboardSettingsSnapshot = PrefDict;

// The watched settings now, or absent when the system is not an internal variant.
std::optional<KeyboardSettingsSnapshot> KBTakeSettingsSnapshot();
// Logs every watched setting that differs from `first`, then the completion line.
void KBReportSettingsChanges(const std::optional<KeyboardSettingsSnapshot>& first);

}  // namespace kb
