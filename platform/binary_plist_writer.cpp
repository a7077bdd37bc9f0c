#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/binary_plist.h"
#include "platform/binary_plist_bytes.h"
#include "platform/binary_plist_extent.h"
#include "platform/ordered_jobs.h"
#include "platform/utf8.h"

namespace kb::plist {
namespace {

// Numbers the objects of a value, or of a run of entries of a large
// container, and writes each one as soon as it can: a scalar or a string
// when it gets its number, a container when it is expanded, once its
// entries have theirs. The containers added are expanded the last one
// first, and only those not yet expanded are held. Objects may lie in any
// order, since the offset table maps each number to its place. `Index`
// holds object numbers and offsets from where the writer started.
//
// With kWrite false nothing is written: the objects are counted as they
// would be numbered, recurring strings stored once, so that what is counted
// before a value is written is what the writer then writes.
template <typename Index, bool kWrite>
class ObjectWriter {
 public:
  // A container numbered but not yet expanded; `local` is its number less
  // the writer's first.
  struct Pending {
    const PrefValue* value;
    Index local;
  };

  // Where the offsets of a run go: its objects' numbers start at `base`,
  // its bytes at `at`.
  struct Placement {
    Index base;
    Index at;
  };

  // `recentSlots` (a power of two) sizes the table of recent strings; `out`
  // is null when only counting.
  explicit ObjectWriter(ByteSink* out, size_t recentSlots = kRecentSlots)
      : out_(out), start_(out != nullptr ? out->size() : 0), recent_(recentSlots) {}

  // When only counting: counts the strings apart, without looking them up.
  void countStringsApart() { lookUp_ = false; }

  // Makes room for the tables of a value or run of `room`, so that they
  // never regrow while it is written with references `refSize` bytes wide.
  void reserve(const Extent& room, size_t refSize) {
    refSize_ = refSize;
    pending_.reserve(room.pending);
    if constexpr (kWrite) {
      offsets_.reserve(room.objects);
      refs_.reserve(room.widest);
      scratch_.reserve(kScratchRoom);
    }
  }

  Index add(const PrefValue& value) {
    switch (value.type()) {
      case PrefValue::Type::String:
        return addString(*value.asString());
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary:
        return addContainer(value);
      default: {
        const Index index = newObject();
        putScalar(value);
        return index;
      }
    }
  }

  // Takes the container to expand next, the last one added first; false
  // when none is left.
  bool nextPending(Pending& container) {
    if (pending_.size() == 0) return false;
    container = pending_.pop();
    return true;
  }

  // Numbers the container's entries, writing those that are not
  // containers, and then the container.
  void expand(const Pending& container) {
    const EntryRange all = allEntries(*container.value);
    Index* refs = refsFor(refCount(all));
    addEntries(all, refs);
    if constexpr (kWrite) {
      offsets_[container.local] = position();
      putMarker(*out_, all.isDict ? 0xD : 0xA, all.count);
      putAllBE(*out_, refs, refCount(all), refSize_);
    } else {
      counted_.bytes += kMarkerBound;
      counted_.refs += refCount(all);
      if (!lookUp_ && all.isDict) counted_.differ = std::max<uint64_t>(counted_.differ, all.count);
    }
  }

  // Numbers and writes the entries of `range` and everything in them, with
  // numbers from `base` and offsets from the sink's current size. The
  // references to the range's own entries are stored from `refsAt`
  // (elements, or keys) and `valuesAt` (the values of a dictionary's
  // entries); they are not stored when only counting.
  void writeRun(const EntryRange& range, Index base, char* refsAt, char* valuesAt) {
    base_ = base;
    if constexpr (kWrite) {
      start_ = out_->size();
      offsets_.clear();
    } else {
      counted_ = Extent{};
    }
    std::fill(recent_.begin(), recent_.end(), Recent{});
    Index* refs = refsFor(refCount(range));
    addEntries(range, refs);
    if constexpr (kWrite) {
      storeAllBE(refsAt, refs, range.count, refSize_);
      if (range.isDict) storeAllBE(valuesAt, refs + range.count, range.count, refSize_);
    }
    Pending container;
    while (nextPending(container)) expand(container);
  }

  // What was counted since the writer started or its last run.
  const Extent& extent() const { return counted_; }

  // Counts a run that another writer counted, as part of this one.
  void addRun(const Extent& run) {
    counted_.objects += run.objects;
    counted_.refs += run.refs;
    counted_.bytes += run.bytes;
  }

  // Sets apart the numbers of `count` objects that runs write, and answers
  // the first.
  Index reserveNumbers(uint64_t count) { return base_ + static_cast<Index>(newNumbers(count)); }

  // The offset that the next byte written gets.
  Index position() const { return static_cast<Index>(out_->size() - start_); }

  // Appends the bytes of a run, written elsewhere.
  void appendRun(std::string_view bytes) { out_->appendUnbuffered(bytes); }

  // Moves the offsets of the run that `run` wrote to where `placed` says.
  // Another thread may do this while the writer goes on: the numbers are
  // set apart, and the offset table never regrows, being sized from the
  // value's extent.
  void moveRun(const ObjectWriter& run, const Placement& placed) {
    for (size_t k = 0; k < run.offsets_.size(); ++k) offsets_[placed.base + k] = placed.at + run.offsets_[k];
  }

  // Writes a large container, whose entries runs wrote, with the
  // references they stored: `refBytes`, empty when only counting.
  void putLarge(const Pending& container, std::string_view refBytes) {
    const EntryRange all = allEntries(*container.value);
    if constexpr (kWrite) {
      offsets_[container.local] = position();
      putMarker(*out_, all.isDict ? 0xD : 0xA, all.count);
      out_->appendUnbuffered(refBytes);
    } else {
      counted_.bytes += kMarkerBound;
      counted_.refs += refCount(all);
    }
  }

  // The objects numbered since the writer started or its last run.
  size_t objects() const {
    if constexpr (kWrite) {
      return offsets_.size();
    } else {
      return counted_.objects;
    }
  }

  // Writes the offset table and the trailer; the offsets of a large value
  // in groups on the workers.
  void finish(OrderedWorkers& workers) {
    const size_t objectCount = offsets_.size();
    const uint64_t table = out_->size() - start_;
    const size_t offsetSize = byteSize(table);
    if (workers.wanted() > 1 && objectCount >= kOffsetGroups * kOffsetGroup) {
      putOffsetsInGroups(offsetSize, workers);
    } else {
      putAllBE(*out_, offsets_.data(), objectCount, offsetSize);
    }
    char* at = out_->room(32);
    std::memset(at, 0, 6);
    at[6] = static_cast<char>(offsetSize);
    at[7] = static_cast<char>(refSize_);
    storeBE<8>(at + 8, objectCount);
    storeBE<8>(at + 16, 0);
    storeBE<8>(at + 24, table);
    out_->advance(32);
  }

 private:
  // Offsets a worker writes at a time, and the fewest groups worth the
  // workers.
  static constexpr size_t kOffsetGroup = size_t{1} << 14;
  static constexpr size_t kOffsetGroups = 16;
  // The most bytes a marker with its count takes.
  static constexpr uint64_t kMarkerBound = 10;

  // Writes the offset table in groups of kOffsetGroup on the workers.
  void putOffsetsInGroups(size_t offsetSize, OrderedWorkers& workers) {
    const size_t count = offsets_.size();
    const size_t slots = slotsFor(workers);
    const auto buffers = std::make_unique<GroupBuffer[]>(slots);
    for (size_t slot = 0; slot < slots; ++slot) buffers[slot].sink.reserve(kOffsetGroup * offsetSize);
    workers.run(
        (count + kOffsetGroup - 1) / kOffsetGroup, slots,
        [&](size_t slot, size_t group) {
          ChunkSink& sink = buffers[slot].sink;
          sink.clear();
          const size_t first = group * kOffsetGroup;
          putAllBE(sink, offsets_.data() + first, std::min(kOffsetGroup, count - first), offsetSize);
          sink.flush();
        },
        [&](size_t slot, size_t) { out_->appendUnbuffered(buffers[slot].sink.bytes()); });
  }

  // A string seen recently, by hash.
  struct Recent {
    const PrefString* text = nullptr;
    size_t hash = 0;
    Index index = 0;
  };
  static constexpr size_t kRecentSlots = 4096;
  // Room for the UTF-16 form of a string: enough for most.
  static constexpr size_t kScratchRoom = 1024;

  // Room for the `count` references of the container being expanded; none
  // when only counting.
  Index* refsFor(size_t count) {
    if constexpr (kWrite) {
      refs_.clear();
      refs_.grow(count);
      return refs_.data();
    } else {
      counted_.widest = std::max<uint64_t>(counted_.widest, count);
      return nullptr;
    }
  }

  // `count` new numbers, the first answered, less the writer's first.
  size_t newNumbers(uint64_t count) {
    if constexpr (kWrite) {
      return offsets_.grow(count);
    } else {
      counted_.objects += count;
      return counted_.objects - count;
    }
  }

  // A container gets its number; its entries are added when it is expanded.
  Index addContainer(const PrefValue& value) {
    const Index local = static_cast<Index>(newNumbers(1));
    pending_.push(Pending{&value, local});
    if constexpr (!kWrite) counted_.pending = std::max<uint64_t>(counted_.pending, pending_.size());
    return base_ + local;
  }

  Index newObject() {
    const size_t local = newNumbers(1);
    if constexpr (kWrite) offsets_[local] = position();
    return base_ + static_cast<Index>(local);
  }

  // Strings that recur close together (a value repeated across entries, the
  // keys of sibling dictionaries) are stored once. A small table of recent
  // strings finds them without the cache misses of a map over every string
  // of a large value.
  Index addString(const PrefString& text) {
    if constexpr (!kWrite) {
      if (!lookUp_) {
        ++counted_.strings;
        putString(text);
        return 0;
      }
    }
    const size_t hash = recentHash(text);
    Recent& slot = recent_[hash & (recent_.size() - 1)];
    if (slot.text != nullptr && slot.hash == hash && *slot.text == text) return slot.index;
    slot = Recent{&text, hash, newObject()};
    putString(text);
    return slot.index;
  }

  // Adds the entries of `range` and stores their references in `refs`
  // unless only counting: elements in order, or the keys and then the
  // values.
  void addEntries(const EntryRange& range, Index* refs) {
    if (!range.isDict) {
      for (size_t k = 0; k < range.count; ++k) {
        const Index ref = add(range.elements[k]);
        if constexpr (kWrite) refs[k] = ref;
      }
      return;
    }
    PrefDict::const_iterator entry = range.entries;
    for (size_t k = 0; k < range.count; ++k, ++entry) {
      const Index key = addString(entry->key);
      const Index value = add(entry->value);
      if constexpr (kWrite) {
        refs[k] = key;
        refs[range.count + k] = value;
      }
    }
  }

  void putString(std::string_view text) {
    if constexpr (!kWrite) {
      // At most two bytes for each byte of UTF-8.
      counted_.bytes += kMarkerBound + 2 * uint64_t{text.size()};
    } else if (isAscii(text)) {
      putMarker(*out_, 0x5, text.size());
      out_->append(text);
    } else {
      scratch_.clear();
      putMarker(*out_, 0x6, utf8::appendUtf16BE(scratch_, text));
      out_->append(scratch_);
    }
  }

  // A one-byte marker and N big-endian bytes.
  template <size_t N>
  void putFixed(uint8_t marker, uint64_t v) {
    char* at = out_->room(1 + N);
    at[0] = static_cast<char>(marker);
    storeBE<N>(at + 1, v);
    out_->advance(1 + N);
  }

  void putInteger(const PrefValue::Integer& i) {
    const auto bits = static_cast<uint64_t>(i.bits);
    if (i.isUnsigned) {
      char* at = out_->room(17);
      at[0] = static_cast<char>(0x14);
      storeBE<8>(at + 1, 0);
      storeBE<8>(at + 9, bits);
      out_->advance(17);
    } else if (i.bits < 0) {
      putFixed<8>(0x13, bits);
    } else {
      char* at = out_->room(9);
      const size_t n = byteSize(bits);
      at[0] = static_cast<char>(0x10 | std::countr_zero(n));
      out_->advance(1 + storeBE(at + 1, bits, n));
    }
  }

  void putScalar(const PrefValue& v) {
    if constexpr (!kWrite) {
      // The widest scalar is an unsigned integer: a marker and 16 bytes.
      counted_.bytes += v.asData() != nullptr ? kMarkerBound + v.asData()->size() : 17;
      return;
    }
    switch (v.type()) {
      case PrefValue::Type::Integer:
        putInteger(*v.asInteger());
        break;
      case PrefValue::Type::Real:
        putFixed<8>(0x23, std::bit_cast<uint64_t>(*v.asReal()));
        break;
      case PrefValue::Type::Boolean:
        out_->put(static_cast<char>(*v.asBoolean() ? 0x09 : 0x08));
        break;
      case PrefValue::Type::Date:
        putFixed<8>(0x33, std::bit_cast<uint64_t>(v.asDate()->secondsSince2001));
        break;
      case PrefValue::Type::Data: {
        const PrefValue::Data& data = *v.asData();
        putMarker(*out_, 0x4, data.size());
        out_->append(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        break;
      }
      case PrefValue::Type::String:
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary:
        break;
    }
  }

  ByteSink* out_;
  uint64_t start_;
  // The number of the writer's first object: 0, or that of a run's first.
  Index base_ = 0;
  size_t refSize_ = 8;
  // The offsets of the objects numbered, by their number less base_.
  Table<Index> offsets_;
  Table<Pending> pending_;
  // The references of the container being expanded.
  Table<Index> refs_;
  std::vector<Recent> recent_;
  std::string scratch_;
  // What was counted, when only counting, and whether strings are looked up.
  Extent counted_;
  bool lookUp_ = true;
};

// Recent strings a run keeps: a run is short, and its chunk is one of many
// held at once.
constexpr size_t kRunRecentSlots = 1024;

// Numbers `root` and everything in it into `top`, and writes it unless only
// counting: a large container by `inRuns`, the others by the writer. Both
// the count made before a value is written and its writing go through here,
// so that they meet the containers in the same order.
template <typename Writer, typename InRuns>
void numberAll(Writer& top, const PrefValue& root, InRuns&& inRuns) {
  top.add(root);
  typename Writer::Pending container;
  while (top.nextPending(container)) {
    if (entryCount(*container.value) >= kLargeContainer) {
      inRuns(container);
    } else {
      top.expand(container);
    }
  }
}

using Counter = ObjectWriter<uint64_t, false>;

// A writer that counts one run of a large container's entries at a time.
// Counters lie side by side and are used by different threads: each starts
// on its own cache line, so that they never share one.
struct alignas(64) RunCounter {
  Counter objects{nullptr, kRunRecentSlots};
};

// Counts `root` as the writer numbers it: the large containers in runs on
// the workers, each numbered on its own, with its own table of recent
// strings. The other strings are counted apart at first: the exact number
// of objects lies between the count with all of them and that with those
// known to differ, and only when those need references of different widths
// are they counted again, looked up as the writer does.
Extents extentsOf(const PrefValue& root, OrderedWorkers& workers) {
  Extents extents;
  Counter top(nullptr);
  top.countStringsApart();
  const size_t slots = slotsFor(workers);
  // Made here, with room for a run's own containers, so that the workers
  // seldom allocate while they count.
  std::unique_ptr<RunCounter[]> counters;
  numberAll(top, root, [&](const Counter::Pending& container) {
    if (counters == nullptr) {
      counters = std::make_unique<RunCounter[]>(slots);
      for (size_t slot = 0; slot < slots; ++slot) counters[slot].objects.reserve(Extent{0, kChunkEntries}, 0);
    }
    const std::vector<EntryRange> runs = runsOf(*container.value);
    workers.run(
        runs.size(), slots,
        [&](size_t slot, size_t job) { counters[slot].objects.writeRun(runs[job], 0, nullptr, nullptr); },
        [&](size_t slot, size_t) {
          const Extent& run = counters[slot].objects.extent();
          extents.runObjects.push_back(run.objects);
          extents.largestRun.atLeast(run);
          top.addRun(run);
        });
    top.putLarge(container, {});
  });
  const Extent& whole = top.extent();
  extents.objects = whole.objects + whole.strings;
  extents.refSize = byteSize(extents.objects - 1);
  const uint64_t fewest = whole.objects + std::max<uint64_t>(whole.differ, std::min<uint64_t>(whole.strings, 1));
  if (byteSize(fewest - 1) != extents.refSize) {
    Counter exact(nullptr);
    const uint64_t* runObjects = extents.runObjects.data();
    numberAll(exact, root, [&](const Counter::Pending& container) {
      for (size_t first = 0; first < entryCount(*container.value); first += kChunkEntries) {
        exact.addRun(Extent{*runObjects++});
      }
      exact.putLarge(container, {});
    });
    extents.refSize = byteSize(exact.objects() - 1);
  }
  extents.bytes = kBinaryMagic.size() + whole.bytesWith(extents.refSize) + 8 * extents.objects + 32;
  return extents;
}

// One run of a large container's entries, written on its own. Chunks lie
// side by side and are written by different threads: each starts on its own
// cache line, so that they never share one.
template <typename Index>
struct alignas(64) Chunk {
  ChunkSink sink;
  ObjectWriter<Index, true> objects{&sink, kRunRecentSlots};
  // Where the run last written here was placed, until its offsets are moved.
  std::optional<typename ObjectWriter<Index, true>::Placement> placed;
};

// Writes the entries of a large container in runs of kChunkEntries, each on
// one of the workers with its objects numbered from where the runs before
// it end, as counted ahead in `runObjects` (which it moves past the runs);
// appends the runs in order, and then the container.
template <typename Index>
void writeInRuns(ObjectWriter<Index, true>& writer, const typename ObjectWriter<Index, true>::Pending& whole,
                 const uint64_t*& runObjects, const Extent& largestRun, size_t refSize, OrderedWorkers& workers) {
  const std::vector<EntryRange> runs = runsOf(*whole.value);
  std::vector<Index> bases(runs.size());
  uint64_t objects = 0;
  for (size_t job = 0; job < runs.size(); ++job) {
    bases[job] = static_cast<Index>(objects);
    objects += runObjects[job];
  }
  const Index first = writer.reserveNumbers(objects);
  for (Index& base : bases) base += first;
  const size_t entries = entryCount(*whole.value);
  const size_t refBytes = refCount(allEntries(*whole.value)) * refSize;
  const auto refs = std::make_unique_for_overwrite<char[]>(refBytes);
  const size_t slots = slotsFor(workers);
  // The chunks get their room here, so that the workers allocate nothing:
  // memory a worker thread allocates stays with that thread's heap.
  const auto chunks = std::make_unique<Chunk<Index>[]>(slots);
  for (size_t slot = 0; slot < slots; ++slot) {
    chunks[slot].objects.reserve(largestRun, refSize);
    chunks[slot].sink.reserve(largestRun.bytesWith(refSize));
  }
  // The calling thread only appends a run's bytes; the worker that next
  // writes into the same chunk first moves its offsets.
  const auto moveOut = [&](Chunk<Index>& chunk) {
    if (!chunk.placed) return;
    writer.moveRun(chunk.objects, *chunk.placed);
    chunk.placed.reset();
  };
  workers.run(
      runs.size(), slots,
      [&](size_t slot, size_t job) {
        Chunk<Index>& chunk = chunks[slot];
        moveOut(chunk);
        chunk.sink.clear();
        char* at = refs.get() + job * kChunkEntries * refSize;
        chunk.objects.writeRun(runs[job], bases[job], at, at + entries * refSize);
        chunk.sink.flush();
      },
      [&](size_t slot, size_t job) {
        Chunk<Index>& chunk = chunks[slot];
        if (chunk.objects.objects() != runObjects[job]) {
          throw std::logic_error("binary property list: a run wrote other objects than were counted");
        }
        chunk.placed = typename ObjectWriter<Index, true>::Placement{bases[job], writer.position()};
        writer.appendRun(chunk.sink.bytes());
      });
  for (size_t slot = 0; slot < slots; ++slot) moveOut(chunks[slot]);
  runObjects += runs.size();
  writer.putLarge(whole, std::string_view(refs.get(), refBytes));
}

template <typename Index>
void writeValue(const PrefValue& root, const Extents& extents, OrderedWorkers& workers, ByteSink& out) {
  const size_t refSize = extents.refSize;
  ObjectWriter<Index, true> writer(&out);
  writer.reserve(Extent{extents.objects}, refSize);
  out.append(kBinaryMagic);
  const uint64_t* runObjects = extents.runObjects.data();
  numberAll(writer, root, [&](const typename ObjectWriter<Index, true>::Pending& container) {
    writeInRuns(writer, container, runObjects, extents.largestRun, refSize, workers);
  });
  writer.finish(workers);
}

}  // namespace

void writeBinaryPlist(const PrefValue& root, ByteSink& out, size_t threads) {
  OrderedWorkers workers(threads);
  const Extents extents = extentsOf(root, workers);
  constexpr uint64_t kNarrow = std::numeric_limits<uint32_t>::max();
  if (extents.objects <= kNarrow && extents.bytes <= kNarrow) {
    writeValue<uint32_t>(root, extents, workers, out);
  } else {
    writeValue<uint64_t>(root, extents, workers, out);
  }
}

void writeBinaryPlist(const PrefValue& root, ByteSink& out) {
  writeBinaryPlist(root, out, workerThreadsFor(kMaxWriterThreads));
}

}  // namespace kb::plist
