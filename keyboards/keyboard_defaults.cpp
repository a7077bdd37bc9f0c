#include "keyboards/keyboard_defaults.h"

namespace kb {

void KBSeedPasscodeKeyboards() {}
void KBSeedCapsLockRomanSwitch() {}

}  // namespace kb
