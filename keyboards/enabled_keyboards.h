// The rewrite of the user's enabled keyboard list for the new system version.
#pragma once

namespace kb {

// Rewrites "OrvaneKeyboards" in ".GlobalPreferences" identifier by identifier,
// folds English keyboards on tablets with a Romaji keyboard and on phones in
// Japan, and writes the list back, synchronising the domain. Without a stored
// list, seeds one for a Japanese tablet whose default keyboards include Kana.
// Consumes the "SuchengCangjie" flag of "com.orvane.InputModePreferences".
// A stored list that is not an array is left alone.
void KBMigrateEnabledKeyboards();

}  // namespace kb
