// Moves the legacy emoji defaults from the global domain through the keyboard
// domain into the emoji domain.
#pragma once

namespace kb {

// Move A: the global domain's "EmojiDefaultsKey" goes to the keyboard domain,
// without the retired character U+E50A in its recents and usage history.
// Move B: the keyboard domain's value goes unchanged to the emoji domain.
// Each move writes and synchronises its destination before it deletes the
// source, and does nothing when a domain it needs does not resolve.
void KBRelocateEmojiDefaults();

}  // namespace kb
