// Adds the emoji keyboard to the enabled keyboards once per user.
#pragma once

namespace kb {

// Appends "emoji@sw=Emoji" to "OrvaneKeyboards" in the global domain unless
// "AddingEmojiKeybordHandled" is set or the list already holds "emoji" or
// "emoji@sw=Emoji", then sets the flag and synchronises the domain. A list
// that is absent or not an array is not written; the flag is set all the same.
void KBAddEmojiKeyboard();

}  // namespace kb
