// Preference values written as JSON text straight into an output buffer, in
// the layout of nlohmann::json's dump with an indent of two spaces (which
// leaves DEL and the C1 controls, U+0080 to U+009F, as they are, where this
// writes \u007f to \u009f, so that a terminal shows them). Strings,
// integers, reals, booleans, arrays and dictionaries are their JSON
// counterparts (a dictionary keeps its order, a whole real its ".0"); what
// JSON has no literal for is a tagged value (value_tags.h): data as
// {"data": base64}, a date as {"date": "2024-05-01T12:00:00.25Z"} (the
// shortest fraction that reads back as the same date), NaN and the
// infinities as {"real": "NaN"}, {"real": "Infinity"} and
// {"real": "-Infinity"}, and a dictionary whose only key is a tag as
// {"dict": {...}}. parseValue() reads every value back as itself. Invalid
// UTF-8 in a string is replaced rather than refused: keys and strings are
// UTF-8, and a byte string that need not be (a path) is written in the form
// of byte_string_json.h.
#pragma once

#include <string_view>

#include "host/common/output_buffer.h"
#include "host/values/rendered_once.h"
#include "platform/values/pref_value.h"

namespace kb::host {

// Writes the value; lines after the first are indented by `indent` columns
// plus two per level of nesting. With `once` (of Layout::Indented), its
// large containers at every level go through it, so that one that stands in
// several values given it is rendered once.
void writeJson(const PrefValue& value, size_t indent, OutputBuffer& out, RenderedOnce* once = nullptr);
// Writes the entries of `dict` as the members of one object, never wrapped:
// a domain's keys, or the keys of a report, rather than a value.
void writeJson(const PrefDict& dict, size_t indent, OutputBuffer& out, RenderedOnce* once = nullptr);

// Writes `text` as a JSON string, in double quotes.
void writeJsonString(std::string_view text, OutputBuffer& out);

// Writes a JSON array or object one element or member at a time.
class JsonContainer {
 public:
  enum class Kind { Array, Object };
  // Opens the container, which starts at the current position of a line
  // indented by `indent` columns.
  JsonContainer(Kind kind, size_t indent, OutputBuffer& out);
  JsonContainer(const JsonContainer&) = delete;
  JsonContainer& operator=(const JsonContainer&) = delete;

  // Starts the next element of an array; the element follows.
  void element();
  // Starts the member `key` of an object; its value follows.
  void member(std::string_view key);
  // The indentation of the container's elements, to write them with.
  size_t innerIndent() const { return indent_ + kStep; }
  // Closes the container: "[]" or "{}" when it holds nothing.
  void close();

 private:
  static constexpr size_t kStep = 2;

  Kind kind_;
  size_t indent_;
  OutputBuffer& out_;
  bool empty_ = true;
};

}  // namespace kb::host
