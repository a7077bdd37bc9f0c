/*
 * Cuts a container into consecutive runs that point into it, so it must outlive them.
 */
#include "platform/binary_plist_extent.h"

namespace kb::plist {

std::vector<EntryRange> runsOf(const PrefValue& container) {
  const EntryRange all = allEntries(container);
  std::vector<EntryRange> runs;
  // Rounded up: 5000 entries give runs of 2048, 2048 and 904.
  runs.reserve((all.count + kChunkEntries - 1) / kChunkEntries);
  const std::vector<PrefDict::const_iterator> starts =
      all.isDict ? container.asDict()->every(kChunkEntries) : std::vector<PrefDict::const_iterator>();
  for (size_t first = 0; first < all.count; first += kChunkEntries) {
    EntryRange run = all;
    run.count = std::min(kChunkEntries, all.count - first);
    if (run.isDict) {
      // The run from entry 4096 takes starts[2], its first entry.
      run.entries = starts[first / kChunkEntries];
    } else {
      run.elements += first;
    }
    runs.push_back(run);
  }
  return runs;
}

}  // namespace kb::plist
