#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/binary_plist.h"
#include "platform/binary_plist_extent.h"
#include "platform/ordered_jobs.h"
#include "platform/utf8.h"

namespace kb::plist {
namespace {

// The smallest of 1, 2, 4 and 8 bytes that holds `v`.
size_t byteSize(uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFF) return 4;
  return 8;
}

// Stores `v` as N big-endian bytes at `at`.
template <size_t N>
void storeBE(char* at, uint64_t v) {
  if constexpr (N == 1) {
    *at = static_cast<char>(v);
  } else if constexpr (N == 2) {
    const uint16_t be = __builtin_bswap16(static_cast<uint16_t>(v));
    std::memcpy(at, &be, 2);
  } else if constexpr (N == 4) {
    const uint32_t be = __builtin_bswap32(static_cast<uint32_t>(v));
    std::memcpy(at, &be, 4);
  } else {
    const uint64_t be = __builtin_bswap64(v);
    std::memcpy(at, &be, 8);
  }
}

// Stores `v` as `n` big-endian bytes (n is 1, 2, 4 or 8) and answers n.
size_t storeBE(char* at, uint64_t v, size_t n) {
  switch (n) {
    case 1:
      storeBE<1>(at, v);
      break;
    case 2:
      storeBE<2>(at, v);
      break;
    case 4:
      storeBE<4>(at, v);
      break;
    default:
      storeBE<8>(at, v);
      break;
  }
  return n;
}

// Writes `count` numbers as N big-endian bytes each, as much of them at a
// time as the sink's buffer takes.
template <size_t N, typename Index>
void putAllBE(ByteSink& out, const Index* values, size_t count) {
  while (count > 0) {
    char* at = out.room(N);
    const size_t fit = std::min(count, out.spare() / N);
    for (size_t k = 0; k < fit; ++k) storeBE<N>(at + k * N, values[k]);
    out.advance(fit * N);
    values += fit;
    count -= fit;
  }
}

template <typename Index>
void putAllBE(ByteSink& out, const Index* values, size_t count, size_t n) {
  switch (n) {
    case 1:
      putAllBE<1>(out, values, count);
      break;
    case 2:
      putAllBE<2>(out, values, count);
      break;
    case 4:
      putAllBE<4>(out, values, count);
      break;
    default:
      putAllBE<8>(out, values, count);
      break;
  }
}

// A marker with its count: in the low nibble, or as a following integer.
void putMarker(ByteSink& out, uint8_t kind, uint64_t count) {
  char* at = out.room(10);
  if (count < 0xF) {
    at[0] = static_cast<char>((kind << 4) | count);
    out.advance(1);
    return;
  }
  at[0] = static_cast<char>((kind << 4) | 0xF);
  const size_t n = byteSize(count);
  at[1] = static_cast<char>(0x10 | std::countr_zero(n));
  out.advance(2 + storeBE(at + 2, count, n));
}

bool isAscii(std::string_view text) {
  uint64_t seen = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<uint8_t>(text[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

// Collects the bytes of one chunk, for the writer to append to its sink.
class ChunkSink final : public ByteSink {
 public:
  ChunkSink() : ByteSink(size_t{16} << 10) {}

  void reserve(size_t bytes) { bytes_.reserve(bytes); }
  // Drops the bytes collected so far.
  void clear() {
    flush();
    bytes_.clear();
  }
  // The bytes collected since the last clear(), up to the last flush().
  std::string_view bytes() const { return bytes_; }

 private:
  void take(std::string_view more) override { bytes_ += more; }

  std::string bytes_;
};

// The bytes of one group of objects that a worker writes. Buffers lie side
// by side and are written by different threads: each starts on its own cache
// line, so that they never share one.
struct alignas(64) GroupBuffer {
  ChunkSink sink;
};

// A table of plain values that grows without setting the room it adds, so
// that the large tables of a value cost no more than what is put in them.
template <typename T>
class Table {
 public:
  size_t size() const { return size_; }
  T* data() { return data_.get(); }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }

  void reserve(size_t capacity) {
    if (capacity > capacity_) regrow(capacity);
  }
  // Adds `n` entries for the caller to set and answers where they start.
  size_t grow(size_t n) {
    if (size_ + n > capacity_) [[unlikely]] regrow(std::max(2 * capacity_, size_ + n));
    const size_t at = size_;
    size_ += n;
    return at;
  }
  void push(T v) { data_[grow(1)] = v; }
  T pop() { return data_[--size_]; }
  void clear() { size_ = 0; }

 private:
  [[gnu::noinline]] void regrow(size_t capacity) {
    auto more = std::make_unique_for_overwrite<T[]>(capacity);
    std::copy(data_.get(), data_.get() + size_, more.get());
    data_ = std::move(more);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Numbers and writes the objects of a value, or of a run of entries of a
// large container. Scalars go out as soon as they get their object number; a
// container's references are collected and its bytes written after all
// scalars, once the reference size is known. Objects may lie in any order,
// since the offset table maps each number to its place. `Index` holds object
// numbers and offsets from where the writer started.
template <typename Index>
class ObjectWriter {
 public:
  struct Container {
    const PrefValue* value;
    Index index;
    // Where its references start in refs_.
    Index refs;
  };

  // `recentSlots` (a power of two) sizes the table of recent strings.
  explicit ObjectWriter(ByteSink& out, size_t recentSlots = kRecentSlots)
      : out_(out), start_(out.size()), recent_(recentSlots) {}

  // Makes room for the tables of a value or run of `extent`, so that they
  // never regrow while it is written.
  void reserve(const Extent& extent) {
    offsets_.reserve(extent.objects);
    refs_.reserve(extent.refs);
    containers_.reserve(extent.containers);
    pending_.reserve(extent.containers);
    scratch_.reserve(kScratchRoom);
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
  bool nextPending(Container& container) {
    if (pending_.size() == 0) return false;
    container = containers_[pending_.pop()];
    return true;
  }

  void expand(const Container& container) { addEntries(allEntries(*container.value), container.refs); }

  // Writes the entries of `range` and everything in them, with fresh
  // numbers from 0 and offsets from the sink's current size: references to
  // the range's entries come first in refs_ (elements, or keys then values),
  // then those of the containers in them.
  void writeRun(const EntryRange& range) {
    start_ = out_.size();
    offsets_.clear();
    refs_.clear();
    containers_.clear();
    std::fill(recent_.begin(), recent_.end(), Recent{});
    refs_.grow(range.isDict ? 2 * range.count : range.count);
    addEntries(range, 0);
    Container container;
    while (nextPending(container)) expand(container);
  }

  // Where the tables of a run go in the writer's: its objects' numbers
  // start at `base` and its bytes at `at`; offsets, containers and
  // references (other than to the run's own entries) from the positions
  // given.
  struct Placement {
    Index base;
    Index at;
    size_t own;
    size_t offsets;
    size_t containers;
    size_t refs;
  };

  // Takes in the run that `chunk` wrote into `bytes` for `count` entries of
  // `whole` from its entry `first`: the bytes go to the sink, the chunk's
  // objects are numbered after ours, and the references to its entries are
  // stored. Answers where the rest of the run's tables go, for moveRun().
  Placement placeRun(const ObjectWriter& chunk, std::string_view bytes, const Container& whole, size_t first,
                     size_t count) {
    Placement placed{};
    placed.base = static_cast<Index>(offsets_.size());
    placed.at = static_cast<Index>(out_.size() - start_);
    out_.appendUnbuffered(bytes);
    placed.own = whole.value->isDict() ? 2 * count : count;
    for (size_t k = 0; k < count; ++k) refs_[whole.refs + first + k] = placed.base + chunk.refs_[k];
    if (whole.value->isDict()) {
      const size_t values = whole.refs + entryCount(*whole.value) + first;
      for (size_t k = 0; k < count; ++k) refs_[values + k] = placed.base + chunk.refs_[count + k];
    }
    placed.offsets = offsets_.grow(chunk.offsets_.size());
    placed.containers = containers_.grow(chunk.containers_.size());
    placed.refs = refs_.grow(chunk.refs_.size() - placed.own);
    return placed;
  }

  // Moves the offsets, containers and references of the run in `chunk` to
  // where placeRun() put them, renumbered. Another thread may do this while
  // the writer goes on: the room is set apart, and the writer's tables never
  // regrow, being sized from the value's extent.
  void moveRun(const ObjectWriter& chunk, const Placement& placed) {
    for (size_t k = 0; k < chunk.offsets_.size(); ++k) offsets_[placed.offsets + k] = placed.at + chunk.offsets_[k];
    const size_t shift = placed.refs - placed.own;
    for (size_t k = 0; k < chunk.containers_.size(); ++k) {
      const Container& c = chunk.containers_[k];
      containers_[placed.containers + k] =
          Container{c.value, static_cast<Index>(placed.base + c.index), static_cast<Index>(c.refs + shift)};
    }
    for (size_t r = placed.own; r < chunk.refs_.size(); ++r) refs_[shift + r] = placed.base + chunk.refs_[r];
  }

  // Writes every container, then the offset table and the trailer; those
  // of a large value in groups on the workers.
  void finish(OrderedWorkers& workers) {
    const size_t objectCount = offsets_.size();
    const size_t refSize = byteSize(objectCount - 1);
    if (workers.wanted() > 1 && containers_.size() >= kLargeContainer) {
      putContainersInGroups(refSize, workers);
    } else {
      putContainers(out_, 0, containers_.size(), refSize, start_);
    }
    const uint64_t table = out_.size() - start_;
    const size_t offsetSize = byteSize(table);
    if (workers.wanted() > 1 && objectCount >= kOffsetGroups * kOffsetGroup) {
      putOffsetsInGroups(offsetSize, workers);
    } else {
      putAllBE(out_, offsets_.data(), objectCount, offsetSize);
    }
    char* at = out_.room(32);
    std::memset(at, 0, 6);
    at[6] = static_cast<char>(offsetSize);
    at[7] = static_cast<char>(refSize);
    storeBE<8>(at + 8, objectCount);
    storeBE<8>(at + 16, 0);
    storeBE<8>(at + 24, table);
    out_.advance(32);
  }

 private:
  // Offsets a worker writes at a time, and the fewest groups worth the
  // workers.
  static constexpr size_t kOffsetGroup = size_t{1} << 14;
  static constexpr size_t kOffsetGroups = 16;
  // The most bytes a worker holds for a group of containers; the calling
  // thread writes a larger group itself.
  static constexpr uint64_t kGroupBytes = uint64_t{1} << 18;

  // The number of references of container `c`.
  size_t refCount(size_t c) const {
    return (c + 1 < containers_.size() ? containers_[c + 1].refs : refs_.size()) - containers_[c].refs;
  }

  // Writes containers [first, end) into `out`, where offsets are counted
  // from `origin` of out.size(), and records each one's offset.
  void putContainers(ByteSink& out, size_t first, size_t end, size_t refSize, uint64_t origin) {
    for (size_t c = first; c < end; ++c) {
      const Container& container = containers_[c];
      const size_t count = refCount(c);
      offsets_[container.index] = static_cast<Index>(out.size() - origin);
      const bool isArray = container.value->isArray();
      putMarker(out, isArray ? 0xA : 0xD, isArray ? count : count / 2);
      putAllBE(out, refs_.data() + container.refs, count, refSize);
    }
  }

  // Writes the containers in groups of kChunkEntries. Their sizes are known
  // from their reference counts, so every group's place is found first; then
  // each group is written, with the offsets of its containers, on a worker
  // into room made for it here, and appended in order.
  void putContainersInGroups(size_t refSize, OrderedWorkers& workers) {
    const size_t groups = (containers_.size() + kChunkEntries - 1) / kChunkEntries;
    const auto bounds = [&](size_t group) {
      return std::pair{group * kChunkEntries, std::min(containers_.size(), (group + 1) * kChunkEntries)};
    };
    // Where each group starts, counted like the offsets; one more for the end.
    std::vector<uint64_t> starts(groups + 1);
    starts[0] = out_.size() - start_;
    workers.run(
        groups, slotsFor(workers),
        [&](size_t, size_t group) {
          const auto [first, end] = bounds(group);
          uint64_t size = 0;
          for (size_t c = first; c < end; ++c) {
            const size_t count = refCount(c);
            const size_t marked = containers_[c].value->isArray() ? count : count / 2;
            size += (marked < 0xF ? 1 : 2 + byteSize(marked)) + count * refSize;
          }
          starts[group + 1] = size;
        },
        [&](size_t, size_t group) { starts[group + 1] += starts[group]; });
    const auto sizeOf = [&](size_t group) { return starts[group + 1] - starts[group]; };
    uint64_t room = 0;
    for (size_t group = 0; group < groups; ++group) {
      if (sizeOf(group) <= kGroupBytes) room = std::max(room, sizeOf(group));
    }
    const size_t slots = slotsFor(workers);
    const auto buffers = std::make_unique<GroupBuffer[]>(slots);
    for (size_t slot = 0; slot < slots; ++slot) buffers[slot].sink.reserve(room);
    workers.run(
        groups, slots,
        [&](size_t slot, size_t group) {
          if (sizeOf(group) > kGroupBytes) return;
          ChunkSink& sink = buffers[slot].sink;
          sink.clear();
          const auto [first, end] = bounds(group);
          putContainers(sink, first, end, refSize, sink.size() - starts[group]);
          sink.flush();
        },
        [&](size_t slot, size_t group) {
          if (sizeOf(group) > kGroupBytes) {
            const auto [first, end] = bounds(group);
            putContainers(out_, first, end, refSize, start_);
          } else {
            out_.appendUnbuffered(buffers[slot].sink.bytes());
          }
        });
  }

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
        [&](size_t slot, size_t) { out_.appendUnbuffered(buffers[slot].sink.bytes()); });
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

  // A container gets its number and the room for its references; its
  // entries are added when it is expanded.
  Index addContainer(const PrefValue& value) {
    const size_t count = value.isArray() ? value.asArray()->size() : 2 * value.asDict()->size();
    const Index index = newObject();
    pending_.push(static_cast<Index>(containers_.size()));
    containers_.push(Container{&value, index, static_cast<Index>(refs_.grow(count))});
    return index;
  }

  Index newObject() {
    const size_t index = offsets_.grow(1);
    offsets_[index] = static_cast<Index>(out_.size() - start_);
    return static_cast<Index>(index);
  }

  // Strings that recur close together (a value repeated across entries, the
  // keys of sibling dictionaries) are stored once. A small table of recent
  // strings finds them without the cache misses of a map over every string
  // of a large value.
  Index addString(const PrefString& text) {
    const size_t hash = hashText(text);
    Recent& slot = recent_[hash & (recent_.size() - 1)];
    if (slot.text != nullptr && slot.hash == hash && *slot.text == text) return slot.index;
    slot = Recent{&text, hash, newObject()};
    putString(text);
    return slot.index;
  }

  // Adds the entries of `range` and stores their references from refs_[at]:
  // elements in order, or the keys and then the values.
  void addEntries(const EntryRange& range, size_t at) {
    if (!range.isDict) {
      for (size_t k = 0; k < range.count; ++k) {
        const Index ref = add(range.elements[k]);
        refs_[at + k] = ref;
      }
      return;
    }
    PrefDict::const_iterator entry = range.entries;
    for (size_t k = 0; k < range.count; ++k, ++entry) {
      refs_[at + k] = addString(entry->key);
      const Index ref = add(entry->value);
      refs_[at + range.count + k] = ref;
    }
  }

  void putString(std::string_view text) {
    if (isAscii(text)) {
      putMarker(out_, 0x5, text.size());
      out_.append(text);
      return;
    }
    scratch_.clear();
    putMarker(out_, 0x6, utf8::appendUtf16BE(scratch_, text));
    out_.append(scratch_);
  }

  // A one-byte marker and N big-endian bytes.
  template <size_t N>
  void putFixed(uint8_t marker, uint64_t v) {
    char* at = out_.room(1 + N);
    at[0] = static_cast<char>(marker);
    storeBE<N>(at + 1, v);
    out_.advance(1 + N);
  }

  void putInteger(const PrefValue::Integer& i) {
    const auto bits = static_cast<uint64_t>(i.bits);
    if (i.isUnsigned) {
      char* at = out_.room(17);
      at[0] = static_cast<char>(0x14);
      storeBE<8>(at + 1, 0);
      storeBE<8>(at + 9, bits);
      out_.advance(17);
    } else if (i.bits < 0) {
      putFixed<8>(0x13, bits);
    } else {
      char* at = out_.room(9);
      const size_t n = byteSize(bits);
      at[0] = static_cast<char>(0x10 | std::countr_zero(n));
      out_.advance(1 + storeBE(at + 1, bits, n));
    }
  }

  void putScalar(const PrefValue& v) {
    switch (v.type()) {
      case PrefValue::Type::Integer:
        putInteger(*v.asInteger());
        break;
      case PrefValue::Type::Real:
        putFixed<8>(0x23, std::bit_cast<uint64_t>(*v.asReal()));
        break;
      case PrefValue::Type::Boolean:
        out_.put(static_cast<char>(*v.asBoolean() ? 0x09 : 0x08));
        break;
      case PrefValue::Type::Date:
        putFixed<8>(0x33, std::bit_cast<uint64_t>(v.asDate()->secondsSince2001));
        break;
      case PrefValue::Type::Data: {
        const PrefValue::Data& data = *v.asData();
        putMarker(out_, 0x4, data.size());
        out_.append(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        break;
      }
      case PrefValue::Type::String:
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary:
        break;
    }
  }

  ByteSink& out_;
  uint64_t start_;
  Table<Index> offsets_;
  Table<Index> refs_;
  Table<Container> containers_;
  // Containers added but not yet expanded, by their place in containers_.
  Table<Index> pending_;
  std::vector<Recent> recent_;
  std::string scratch_;
};

// Recent strings a run keeps: a run is short, and its chunk is one of many
// held at once.
constexpr size_t kRunRecentSlots = 1024;

// One run of a large container's entries, written on its own. Chunks lie
// side by side and are written by different threads: each starts on its own
// cache line, so that they never share one.
template <typename Index>
struct alignas(64) Chunk {
  ChunkSink sink;
  ObjectWriter<Index> objects{sink, kRunRecentSlots};
  // Where the run last written here was placed, until its tables are moved.
  std::optional<typename ObjectWriter<Index>::Placement> placed;
};

// Writes the entries of a large container in runs of kChunkEntries, each
// numbered on its own (with its own table of recent strings) on one of the
// workers, and appends the runs in order.
template <typename Index>
void expandInChunks(ObjectWriter<Index>& writer, const typename ObjectWriter<Index>::Container& whole,
                    const Extent& largestRun, OrderedWorkers& workers) {
  const std::vector<EntryRange> runs = runsOf(*whole.value);
  const size_t slots = slotsFor(workers);
  // The chunks get their room here, so that the workers allocate nothing:
  // memory a worker thread allocates stays with that thread's heap.
  const auto chunks = std::make_unique<Chunk<Index>[]>(slots);
  for (size_t slot = 0; slot < slots; ++slot) {
    chunks[slot].objects.reserve(largestRun);
    chunks[slot].sink.reserve(largestRun.bytes);
  }
  // The calling thread only appends a run's bytes and sets room apart for
  // its tables; the worker that next writes into the same chunk first moves
  // them there.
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
        chunk.objects.writeRun(runs[job]);
        chunk.sink.flush();
      },
      [&](size_t slot, size_t job) {
        Chunk<Index>& chunk = chunks[slot];
        chunk.placed = writer.placeRun(chunk.objects, chunk.sink.bytes(), whole, job * kChunkEntries, runs[job].count);
      });
  for (size_t slot = 0; slot < slots; ++slot) moveOut(chunks[slot]);
}

template <typename Index>
void writeValue(const PrefValue& root, const Extents& extents, OrderedWorkers& workers, ByteSink& out) {
  ObjectWriter<Index> writer(out);
  writer.reserve(extents.whole);
  out.append(kBinaryMagic);
  writer.add(root);
  typename ObjectWriter<Index>::Container container;
  while (writer.nextPending(container)) {
    if (entryCount(*container.value) >= kLargeContainer) {
      expandInChunks(writer, container, extents.largestRun, workers);
    } else {
      writer.expand(container);
    }
  }
  writer.finish(workers);
}

}  // namespace

void writeBinaryPlist(const PrefValue& root, ByteSink& out, size_t threads) {
  OrderedWorkers workers(threads);
  const Extents extents = extentsOf(root, workers);
  constexpr uint64_t kNarrow = std::numeric_limits<uint32_t>::max();
  if (extents.whole.objects <= kNarrow && extents.whole.bytes <= kNarrow) {
    writeValue<uint32_t>(root, extents, workers, out);
  } else {
    writeValue<uint64_t>(root, extents, workers, out);
  }
}

void writeBinaryPlist(const PrefValue& root, ByteSink& out) {
  writeBinaryPlist(root, out, workerThreadsFor(kMaxWriterThreads));
}

}  // namespace kb::plist
