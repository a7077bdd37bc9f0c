// The runs that the binary property-list writer splits large containers
// into, and what it counts of a value before writing it. Internal to the
// writer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/binary_plist.h"
#include "platform/ordered_jobs.h"
#include "platform/pref_value.h"

namespace kb::plist {

// A run of an array's elements or of a dictionary's entries.
struct EntryRange {
  bool isDict = false;
  const PrefValue* elements = nullptr;
  PrefDict::const_iterator entries;
  size_t count = 0;
};

inline EntryRange allEntries(const PrefValue& container) {
  if (const PrefValue::Array* a = container.asArray()) return EntryRange{false, a->data(), {}, a->size()};
  const PrefDict& d = *container.asDict();
  return EntryRange{true, nullptr, d.begin(), d.size()};
}

inline size_t entryCount(const PrefValue& container) {
  return container.isArray() ? container.asArray()->size() : container.asDict()->size();
}

// The references of the container of `range`'s entries: one for each
// element, or a key and a value for each entry.
inline size_t refCount(const EntryRange& range) { return range.isDict ? 2 * range.count : range.count; }

// The runs of kChunkEntries entries (the last one shorter) that a large
// container is split into.
std::vector<EntryRange> runsOf(const PrefValue& container);

// The slots of the runs of a large value: one for each worker, and half as
// many again to keep them busy while the calling thread takes in the one
// before.
inline size_t slotsFor(const OrderedWorkers& workers) {
  return workers.wanted() > 1 ? workers.wanted() + workers.wanted() / 2 : 1;
}

// What the writer's tables need for a value or a run of entries: its
// objects, the most containers added but not yet expanded at once, the
// references of the widest container, and, apart from its references, a
// bound on the bytes it takes; `refs` counts the references of its
// containers. Strings counted without being looked up among the recent
// ones, each an object or not, are counted in `strings` and not in
// `objects`; at least `differ` of them differ (the keys of the largest
// dictionary), each an object of its own.
struct Extent {
  uint64_t objects = 0;
  uint64_t pending = 0;
  uint64_t widest = 0;
  uint64_t refs = 0;
  uint64_t bytes = 0;
  uint64_t strings = 0;
  uint64_t differ = 0;

  // The bytes with every reference `refSize` bytes wide.
  uint64_t bytesWith(size_t refSize) const { return bytes + refs * refSize; }

  void atLeast(const Extent& other) {
    objects = std::max(objects, other.objects);
    pending = std::max(pending, other.pending);
    widest = std::max(widest, other.widest);
    refs = std::max(refs, other.refs);
    bytes = std::max(bytes, other.bytes);
  }
};

// A value counted as the writer numbers it: at least as many objects as it
// writes, and a bound on the size of the file; the width of its references,
// that of its exact number of objects; the objects of each run of its large
// containers, exactly, in the order the writer writes them; and the most
// that one run needs, the room a worker is given before it writes one.
struct Extents {
  uint64_t objects = 0;
  uint64_t bytes = 0;
  size_t refSize = 1;
  std::vector<uint64_t> runObjects;
  Extent largestRun;
};

}  // namespace kb::plist
