// The XML property-list form. Internal to the codec; callers use decodePlist
// and encodePlist.
#pragma once

#include <string>
#include <string_view>

#include "platform/plist/plist_codec.h"

namespace kb::plist {

// Reads an XML property list in UTF-8, UTF-16, ISO-8859-1 or US-ASCII, as
// its byte-order mark or declaration names, in one pass and with an explicit
// stack for the nesting.
PlistReadResult readXmlPlist(std::string_view bytes);

// Writes `root` into `out` as a standard XML property list in UTF-8 (with
// the DOCTYPE), as it goes. Dates keep whole seconds (the form has no
// fractions); ill-formed UTF-8 in a string is written as U+FFFD. Throws
// std::invalid_argument for text that XML cannot hold (see
// findXmlUnwritable), having written what comes before it.
void writeXmlPlist(const PrefValue& root, ByteSink& out);

}  // namespace kb::plist
