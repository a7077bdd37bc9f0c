#include "settings/pinyin_settings.h"

namespace kb {

void KBMigratePinyinSettings() {}

}  // namespace kb
