// Preference values as a person reads them in a terminal.
//
// Strings are quoted, so that "12" and 12 differ; integers and reals as
// numbers (a whole real keeps its ".0"; nan, inf and -inf); booleans as
// true/false; dates in ISO 8601 UTC, with the shortest fraction of a second
// that reads back as the same date; data as <hex>; arrays as [a, b] and
// dictionaries as {"key": value}, a dictionary whose only key is a tag of
// the JSON form wrapped as {"dict": {...}} (value_tags.h). A value that is
// long is laid out over several lines. parseValue() reads the text back as
// the same value.
#pragma once

#include <string>
#include <string_view>

#include "host/common/output_buffer.h"
#include "host/values/rendered_once.h"
#include "platform/values/pref_value.h"

namespace kb::host {

// Appends the value on one line when that line is at most `limit`
// characters long and answers true; else answers false and leaves `out` as
// it was.
bool writeReadableLine(const PrefValue& value, size_t limit, OutputBuffer& out);

// Appends the value laid out for a terminal: on one line when it fits in the
// width left after `indent` columns, else one element per line, indented by
// four more columns per level. Continuation lines carry their indentation.
// With `once` (of Layout::Fitted), its large containers at every level go
// through it, so that one that stands in several values given it at the
// same indentation is rendered once.
void writeReadableBlock(const PrefValue& value, size_t indent, OutputBuffer& out, RenderedOnce* once = nullptr);

// Where a name (a key, a domain name, a path) stands on a line of text.
enum class NameUse {
  // Followed by more on its line: "Key = value", "  ~ Key: old -> new".
  BeforeMore,
  // The rest of its line: a domain's heading, a removed path.
  RestOfLine,
};

// Appends `name` as it is when it reads unambiguously so, else as quotedText()
// (escaped_text.h) writes it: quoted when it is empty, begins with a double
// quote or holds a character that quotedText() escapes (a control character, a
// byte that is not UTF-8); before more also when it holds a space, as the
// rest of its line when it begins or ends with one. Different names never
// appear alike.
void writeName(std::string_view name, NameUse use, OutputBuffer& out);
// Whether writeName() writes `name`, standing as `use` says, as it is.
bool namesAsItIs(std::string_view name, NameUse use);

}  // namespace kb::host
