// The emoji preferences migration: the emoji service's own migration, or the legacy import.
#pragma once

namespace kb {

void KBMigrateEmojiPreferences();

}  // namespace kb
