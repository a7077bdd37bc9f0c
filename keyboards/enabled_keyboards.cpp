#include "keyboards/enabled_keyboards.h"

namespace kb {

void KBMigrateEnabledKeyboards() {}

}  // namespace kb
