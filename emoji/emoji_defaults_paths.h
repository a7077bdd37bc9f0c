// Key paths into the legacy emoji defaults: components joined with a full stop,
// such as "EmojiRecentsDefaultsKey.RecentsKey".
#pragma once

#include <string_view>

#include "platform/values/pref_value.h"

namespace kb {

// The value at `path`, or nullptr when any component is absent or a value on
// the way is not a dictionary.
const PrefValue* valueAtPath(const PrefValue& root, std::string_view path);
PrefValue* valueAtPath(PrefValue& root, std::string_view path);

// Sets the last component of `path` to `value`, or removes it when `value` is
// absent. Does nothing when a dictionary on the way is absent or a value on the
// way is not a dictionary, so a value of an unexpected type stays as stored.
void setValueAtPath(PrefValue& root, std::string_view path, OptionalValue value);

// The typed views used by the emoji steps: nullptr when the value at `path` is
// absent or of another type.
const PrefDict* dictionaryAtPath(const PrefValue& root, std::string_view path);
const PrefValue::Array* arrayAtPath(const PrefValue& root, std::string_view path);

}  // namespace kb
