// The rewrite of the user's enabled keyboard list for the new system version.
#pragma once

namespace kb {

void KBMigrateEnabledKeyboards();

}  // namespace kb
