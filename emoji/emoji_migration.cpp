#include "emoji/emoji_migration.h"

namespace kb {

void KBMigrateEmojiPreferences() {}

}  // namespace kb
