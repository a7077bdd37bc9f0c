/*
 * Resolves key paths through nested dictionaries. One shared walk finds the dictionary holding the
 * last component, and the public functions then read, set or erase that component there. Missing
 * dictionaries on the way are not created.
 */
#include "emoji/emoji_defaults_paths.h"

#include <string>

namespace kb {

namespace {

// The dictionary that holds the last component of `path` (constant or not, as
// `root` is), with that component in `last`; nullptr when there is none.
template <typename Value>
auto* parentOf(Value& root, std::string_view path, std::string& last) {
  auto* at = &root;
  size_t start = 0;
  // For "A.B.C" the loop steps into A and then B, leaving "C" for last; a path without a full stop
  // skips the loop and stays at the root.
  for (size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.', start)) {
    auto* dict = at->asDict();
    // The cast gives the null the same pointer type as the final return, which the deduced return
    // type requires.
    if (!dict) return decltype(dict)(nullptr);
    at = dict->find(std::string(path.substr(start, dot - start)));
    if (!at) return decltype(dict)(nullptr);
    start = dot + 1;
  }
  last = std::string(path.substr(start));
  return at->asDict();
}

template <typename Value>
auto* findAtPath(Value& root, std::string_view path) {
  std::string last;
  auto* parent = parentOf(root, path, last);
  return parent ? parent->find(last) : nullptr;
}

}  // namespace

PrefValue* valueAtPath(PrefValue& root, std::string_view path) { return findAtPath(root, path); }

const PrefValue* valueAtPath(const PrefValue& root, std::string_view path) { return findAtPath(root, path); }

void setValueAtPath(PrefValue& root, std::string_view path, OptionalValue value) {
  std::string last;
  PrefDict* parent = parentOf(root, path, last);
  if (!parent) return;
  if (value) {
    parent->set(last, std::move(*value));
  } else {
    // An absent value means removal, not storing an empty one.
    parent->erase(last);
  }
}

const PrefDict* dictionaryAtPath(const PrefValue& root, std::string_view path) {
  const PrefValue* v = valueAtPath(root, path);
  return v ? v->asDict() : nullptr;
}

const PrefValue::Array* arrayAtPath(const PrefValue& root, std::string_view path) {
  const PrefValue* v = valueAtPath(root, path);
  return v ? v->asArray() : nullptr;
}

}  // namespace kb
