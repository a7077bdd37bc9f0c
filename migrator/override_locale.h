// OverrideLocale: the locale that stands in for the current one while the
// test entry runs.
#pragma once

#include "migrator/exports.h"
#include "platform/interfaces/locale_service.h"

namespace kb {

// The locale whose country code the enabled keyboard list rewrite takes in
// place of the current locale's: set by LXKeyboardMigratorTest for the
// duration of its call and absent at every other time; not owned. It is one
// plain variable of the plug-in, without a lock, so the test entry must not
// overlap a run. The steps read it here and nowhere else.
const Locale* overrideLocale();

// The one writer of OverrideLocale: the test entry alone may set and clear it.
class OverrideLocaleWriter {
 private:
  static void set(const Locale* locale);
  friend void ::LXKeyboardMigratorTest(const kb::Locale* locale);
};

}  // namespace kb
