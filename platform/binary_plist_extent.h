// The counting pass of the binary property-list writer, and the runs that
// it splits large containers into. Internal to the writer.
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

// The runs of kChunkEntries entries (the last one shorter) that a large
// container is split into.
std::vector<EntryRange> runsOf(const PrefValue& container);

// The slots of the runs or groups of a large value: one for each worker,
// and half as many again to keep them busy while the calling thread takes
// in the one before.
inline size_t slotsFor(const OrderedWorkers& workers) {
  return workers.wanted() > 1 ? workers.wanted() + workers.wanted() / 2 : 1;
}

// What the tables of a value need, counted before it is written: its objects
// (every string counted, so at least as many as are written), references,
// containers, and a bound on the size of the file.
struct Extent {
  uint64_t objects = 0;
  uint64_t refs = 0;
  uint64_t containers = 0;
  uint64_t bytes = 0;

  void add(const Extent& more) {
    objects += more.objects;
    refs += more.refs;
    containers += more.containers;
    bytes += more.bytes;
  }
  void atLeast(const Extent& other) {
    objects = std::max(objects, other.objects);
    refs = std::max(refs, other.refs);
    containers = std::max(containers, other.containers);
    bytes = std::max(bytes, other.bytes);
  }
};

// A value's extent, and the most that any one run of its large containers
// needs: the room a worker is given before it writes a run.
struct Extents {
  Extent whole;
  Extent largestRun;
};

// Counts `root` and everything in it; the large containers in runs on the
// workers.
Extents extentsOf(const PrefValue& root, OrderedWorkers& workers);

}  // namespace kb::plist
