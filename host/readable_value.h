// Preference values as a person reads them in a terminal.
//
// Strings are quoted, so that "12" and 12 differ; integers and reals as
// numbers (a whole real keeps its ".0"); booleans as true/false; dates in
// ISO 8601 UTC; data as <hex>; arrays as [a, b] and dictionaries as
// {"key": value}. A value that is long is laid out over several lines.
#pragma once

#include <string>

#include "platform/pref_value.h"

namespace kb::host {

// The value on one line.
std::string readableLine(const PrefValue& value);

// The value laid out for a terminal: on one line when it fits in the width
// left after `indent` columns, else one element per line, indented by four
// more columns per level. Continuation lines carry their indentation.
std::string readableBlock(const PrefValue& value, size_t indent);

// A string in double quotes with quotes, backslashes and control characters
// escaped, and private-use characters and variation selectors written as
// \uXXXX, since a terminal does not show them.
std::string quoted(const std::string& text);

}  // namespace kb::host
