// Autocorrection turned on for Russian and Turkish users.
#pragma once

namespace kb {

void KBEnableAutocorrection();

}  // namespace kb
