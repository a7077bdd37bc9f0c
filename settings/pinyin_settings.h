// The per-keyboard Pinyin settings folded into shared values.
#pragma once

namespace kb {

void KBMigratePinyinSettings();

}  // namespace kb
