// The XML property-list form. Internal to the codec; callers use decodePlist
// and encodePlist.
#pragma once

#include <string>
#include <string_view>

#include "platform/plist_codec.h"

namespace kb::plist {

// Reads an XML property list in UTF-8, in one pass and with an explicit
// stack for the nesting.
PlistReadResult readXmlPlist(std::string_view bytes);

// Writes `root` as a standard XML property list (with the DOCTYPE). Dates
// keep whole seconds (the form has no fractions); ill-formed UTF-8 in a
// string is written as U+FFFD.
std::string writeXmlPlist(const PrefValue& root);

}  // namespace kb::plist
