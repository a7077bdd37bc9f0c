// Rewrites the emoji strings of the legacy emoji defaults in the emoji domain
// into the forms the emoji preferences service expects.
#pragma once

namespace kb {

// Runs usage-history keys and recents backwards through "Any-SoftbankSMS",
// gives four single characters the presentation selector U+FE0F (in the
// skin-tone preferences: the values of three of them), removes repeated
// recents, resets every category's last-viewed position to 0, and writes the
// emoji defaults back. Every rule reads the collections as stored, so one
// rule never sees the result of another. Parts of an unexpected type are left
// as stored.
void KBNormalizeEmojiDefaults();

}  // namespace kb
