#include "platform/binary_plist_extent.h"

#include <string>

namespace kb::plist {
namespace {

// The most bytes a string takes: a marker with its count, and at most two
// bytes for each byte of UTF-8.
uint64_t stringBound(std::string_view text) { return 10 + 2 * uint64_t{text.size()}; }

// Counts values and what is in them. The entries of a large container are
// counted in runs, on several threads when given more than one worker.
class ExtentCounter {
 public:
  // Large containers are split when given workers.
  explicit ExtentCounter(OrderedWorkers* workers) : workers_(workers) {}

  // Forgets what was counted.
  void restart() {
    extent_ = Extent{};
    containers_.clear();
  }

  void countValue(const PrefValue& value) {
    switch (value.type()) {
      case PrefValue::Type::String:
        extent_.bytes += stringBound(*value.asString());
        break;
      case PrefValue::Type::Data:
        extent_.bytes += 10 + value.asData()->size();
        break;
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary:
        containers_.push_back(&value);
        break;
      default:
        extent_.bytes += 17;
        break;
    }
  }

  // Counts the entries of `range`; the containers among them are counted by
  // drain().
  void countEntries(const EntryRange& range) {
    if (!range.isDict) {
      for (size_t k = 0; k < range.count; ++k) countValue(range.elements[k]);
    } else {
      PrefDict::const_iterator entry = range.entries;
      for (size_t k = 0; k < range.count; ++k, ++entry) {
        extent_.bytes += stringBound(entry->key);
        countValue(entry->value);
      }
    }
  }

  // Counts every container met but not yet counted, and what is in it.
  void drain() {
    while (!containers_.empty()) {
      const PrefValue* value = containers_.back();
      containers_.pop_back();
      ++extent_.containers;
      if (workers_ != nullptr && workers_->wanted() > 1 && entryCount(*value) >= kLargeContainer) {
        extent_.refs += value->isDict() ? 2 * entryCount(*value) : entryCount(*value);
        countInRuns(*value);
      } else if (const PrefValue::Array* a = value->asArray()) {
        extent_.refs += a->size();
        for (const PrefValue& element : *a) countValue(element);
      } else {
        const PrefDict& d = *value->asDict();
        extent_.refs += 2 * d.size();
        for (const PrefDict::Entry& entry : d) {
          extent_.bytes += stringBound(entry.key);
          countValue(entry.value);
        }
      }
    }
  }

  const Extent& extent() const { return extent_; }
  const Extent& largestRun() const { return largestRun_; }

 private:
  void countInRuns(const PrefValue& container) {
    const std::vector<EntryRange> runs = runsOf(container);
    // Made here, with room for a run's entries, so that the workers
    // allocate nothing while they count.
    std::vector<ExtentCounter> counters(slotsFor(*workers_), ExtentCounter(nullptr));
    for (ExtentCounter& counter : counters) counter.containers_.reserve(2 * kChunkEntries);
    workers_->run(
        runs.size(), counters.size(),
        [&](size_t slot, size_t job) {
          ExtentCounter& run = counters[slot];
          run.restart();
          run.countEntries(runs[job]);
          run.drain();
        },
        [&](size_t slot, size_t job) {
          Extent run = counters[slot].extent_;
          extent_.add(run);
          // A run's writer also holds the references to its own entries,
          // and at most one object for each reference.
          run.refs += runs[job].isDict ? 2 * runs[job].count : runs[job].count;
          run.objects = run.refs;
          largestRun_.atLeast(run);
        });
  }

  OrderedWorkers* workers_;
  Extent extent_;
  Extent largestRun_;
  std::vector<const PrefValue*> containers_;
};

}  // namespace

std::vector<EntryRange> runsOf(const PrefValue& container) {
  const EntryRange all = allEntries(container);
  std::vector<EntryRange> runs;
  runs.reserve((all.count + kChunkEntries - 1) / kChunkEntries);
  const std::vector<PrefDict::const_iterator> starts =
      all.isDict ? container.asDict()->every(kChunkEntries) : std::vector<PrefDict::const_iterator>();
  for (size_t first = 0; first < all.count; first += kChunkEntries) {
    EntryRange run = all;
    run.count = std::min(kChunkEntries, all.count - first);
    if (run.isDict) {
      run.entries = starts[first / kChunkEntries];
    } else {
      run.elements += first;
    }
    runs.push_back(run);
  }
  return runs;
}

Extents extentsOf(const PrefValue& root, OrderedWorkers& workers) {
  ExtentCounter counter(&workers);
  counter.countValue(root);
  counter.drain();
  Extent extent = counter.extent();
  extent.objects = 1 + extent.refs;
  extent.bytes += kBinaryMagic.size() + 32 + 10 * extent.containers + 8 * extent.refs + 8 * extent.objects;
  return Extents{extent, counter.largestRun()};
}

}  // namespace kb::plist
