// The locale that stands in for the current one while the test entry runs.
#pragma once

#include "platform/interfaces/locale_service.h"

namespace kb {

// Set only by LXKeyboardMigratorTest, for the duration of its call; not owned.
inline const Locale* OverrideLocale = nullptr;

}  // namespace kb
