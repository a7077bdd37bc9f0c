#include "keyboards/new_language_keyboards.h"

namespace kb {

void EnableNewKeyboardsForSystemUpdate() {}

}  // namespace kb
