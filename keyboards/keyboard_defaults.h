// First values for the passcode keyboard list and the caps-lock Roman switch.
#pragma once

namespace kb {

// Gives "OrvanePasscodeKeyboards" its first value when none is stored: the
// user's expanded keyboard list, else the current locale's default keyboards.
void KBSeedPasscodeKeyboards();

// On an update from before version 18 (or to build 18), sets
// "HWKeyboardCapsLockRomanSwitch" to true when none is stored and the enabled
// keyboards mix a mode that types ASCII with one that can only toggle to it.
void KBSeedCapsLockRomanSwitch();

}  // namespace kb
