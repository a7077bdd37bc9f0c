// Keyboards for the preferred languages that the new system version supports.
#pragma once

#include <string>
#include <vector>

namespace kb {

// Appends one keyboard for each preferred language that the previous system
// version could not type and that has no enabled keyboard yet. Runs only for
// users with at least two preferred languages and some enabled keyboard.
void EnableNewKeyboardsForSystemUpdate();

// Stores `identifiers` as "OrvaneKeyboards" of ".GlobalPreferences", marks the
// list expanded and flushes the domain. Does nothing for an empty list, a list
// equal to the stored one, or a stored value that is not a list of
// identifiers (it is kept as it is).
void SetEnabledInputModeIdentifiers(const std::vector<std::string>& identifiers);

}  // namespace kb
