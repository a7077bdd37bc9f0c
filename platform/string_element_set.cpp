/*
 * Finds and adds strings by probing slots that point back into the caller's array. Assigning and
 * appending take the same path: make room, hash, find the slot, fill it if free. Room comes first
 * because the probe needs a free slot to stop at, and growing would invalidate the slot reference.
 */
#include "platform/string_element_set.h"

#include <functional>

namespace kb {

namespace {

uint32_t hashOf(std::string_view s) { return static_cast<uint32_t>(std::hash<std::string_view>{}(s)); }

}  // namespace

void StringElementSet::assign(const PrefValue::Array& array) {
  clear();
  for (size_t i = 0; i < array.size(); ++i) {
    const PrefString* s = array[i].asString();
    if (!s) continue;
    reserveOneMore();
    const uint32_t hash = hashOf(*s);
    Slot& slot = slots_[slotFor(array, *s, hash)];
    if (slot.position != 0) continue;
    slot = Slot{static_cast<uint32_t>(i + 1), hash};
    ++count_;
  }
}

template <typename Make>
bool StringElementSet::appendIfAbsent(PrefValue::Array& array, std::string_view s, Make&& make) {
  reserveOneMore();
  const uint32_t hash = hashOf(s);
  Slot& slot = slots_[slotFor(array, s, hash)];
  if (slot.position != 0) return false;
  array.push_back(make());
  // Filled after the append, so an exception there leaves the slot free; the new size is already
  // the position plus one.
  slot = Slot{static_cast<uint32_t>(array.size()), hash};
  ++count_;
  return true;
}

bool StringElementSet::appendIfAbsent(PrefValue::Array& array, const PrefString& s) {
  return appendIfAbsent(array, s, [&s] { return PrefValue(s); });
}

bool StringElementSet::appendElementIfAbsent(PrefValue::Array& array, const PrefValue& element) {
  return appendIfAbsent(array, *element.asString(), [&element] { return element; });
}

void StringElementSet::clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  count_ = 0;
}

size_t StringElementSet::slotFor(const PrefValue::Array& array, std::string_view s, uint32_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.position == 0) return i;
    if (slot.hash == hash && *array[slot.position - 1].asString() == s) return i;
  }
}

void StringElementSet::reserveOneMore() {
  // With 16 slots, twelve strings fit; the thirteenth gives 52 > 48 and doubles the table.
  if (4 * (count_ + 1) <= 3 * slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 16 : 2 * old.size(), Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    // Held strings are distinct, so the stored hashes suffice to place them without reading the
    // array.
    size_t i = slot.hash & mask;
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

}  // namespace kb
