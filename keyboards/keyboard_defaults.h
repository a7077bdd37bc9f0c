// First values for the passcode keyboard list and the caps-lock Roman switch.
#pragma once

namespace kb {

void KBSeedPasscodeKeyboards();
void KBSeedCapsLockRomanSwitch();

}  // namespace kb
