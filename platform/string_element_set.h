// The strings of one array of preference values, kept as the positions at
// which the array holds them: membership in constant time on average, at
// eight bytes a slot and without a copy of any string.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/pref_value.h"

namespace kb {

// Every operation takes the array the set was built over (or a copy of it
// with the same elements). Elements appended to it other than through
// appendIfAbsent are not part of the set; no element may be changed or
// removed.
class StringElementSet {
 public:
  // Forgets everything and records each string element of `array` at its
  // first position; elements of other types are not part of the set.
  void assign(const PrefValue::Array& array);

  // Appends `s` to `array`, as a value that shares its text, and records it
  // unless the set holds it already; answers whether it was appended.
  bool appendIfAbsent(PrefValue::Array& array, const PrefString& s);
  // The same for `element`, a string value, which is appended as a copy.
  bool appendElementIfAbsent(PrefValue::Array& array, const PrefValue& element);

  void clear();

 private:
  // One slot: an element's position plus one (0 is a free slot) and the low
  // bits of its string's hash, so that probing reads the array only on a
  // likely match.
  struct Slot {
    uint32_t position = 0;
    uint32_t hash = 0;
  };

  // The slot that holds `s`, or the free slot where it goes.
  size_t slotFor(const PrefValue::Array& array, std::string_view s, uint32_t hash) const;
  // Appends what `make` builds and records it, unless the set holds `s`.
  template <typename Make>
  bool appendIfAbsent(PrefValue::Array& array, std::string_view s, Make&& make);
  // Makes room for one more string, doubling the table at three quarters
  // full.
  void reserveOneMore();

  // Linear-probing table whose size is a power of two at least four thirds
  // of the number of strings held, or empty while none is.
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace kb
