#include "migrator/override_locale.h"

namespace kb {

namespace {
const Locale* OverrideLocale = nullptr;
}  // namespace

const Locale* overrideLocale() { return OverrideLocale; }

void OverrideLocaleWriter::set(const Locale* locale) { OverrideLocale = locale; }

}  // namespace kb
