// Autocorrection turned on for Russian and Turkish users.
#pragma once

namespace kb {

// On the update to version 13 from 12 or earlier (or from an unrecorded
// version), turns autocorrection on when the first preferred language is
// Russian or Turkish and the enabled keyboards are exactly that language's
// standard set, in order.
void KBEnableAutocorrection();

}  // namespace kb
