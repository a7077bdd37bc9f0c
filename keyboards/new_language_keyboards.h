// Keyboards for the preferred languages that the new system version supports.
#pragma once

namespace kb {

void EnableNewKeyboardsForSystemUpdate();

}  // namespace kb
