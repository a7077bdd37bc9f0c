#include "settings/autocorrection.h"

namespace kb {

void KBEnableAutocorrection() {}

}  // namespace kb
