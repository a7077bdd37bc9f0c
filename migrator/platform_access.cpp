/*
 * Keeps the single, unowned pointer to the platform services; asking for them while it is null
 * aborts the process.
 */
#include "migrator/platform_access.h"

#include <cstdio>
#include <cstdlib>

namespace kb {

namespace {
Platform* gPlatform = nullptr;
}

Platform& platform() {
  if (!gPlatform) {
    std::fputs("KeyboardMigrator: no platform services installed\n", stderr);
    std::abort();
  }
  return *gPlatform;
}

void installPlatform(Platform* services) { gPlatform = services; }

}  // namespace kb
