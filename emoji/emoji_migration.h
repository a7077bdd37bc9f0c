// The emoji preferences migration: the emoji service's own migration, or the legacy import.
#pragma once

namespace kb {

// When the emoji domain records "DidMigrateToGLF", lets the emoji preferences
// service migrate itself from the previous system version; otherwise moves the
// legacy emoji defaults into the emoji domain, normalises them, adds the emoji
// keyboard once, fills in missing categories and imports the result into the
// service.
void KBMigrateEmojiPreferences();

}  // namespace kb
