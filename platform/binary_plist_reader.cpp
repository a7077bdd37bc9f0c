#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/binary_plist.h"
#include "platform/iso_date.h"
#include "platform/ordered_jobs.h"
#include "platform/utf8.h"

namespace kb::plist {
namespace {

constexpr size_t kTrailerSize = 32;

// An object referenced from several containers is copied into each, so a
// small file of shared containers could expand without bound. Reading stops
// once the values built (one unit per value plus one per byte of text or
// data) exceed this many units per byte of file, or the floor below.
constexpr uint64_t kExpansionPerByte = 16;
constexpr uint64_t kExpansionFloor = uint64_t{1} << 20;
constexpr const char* kExpansionError = "shared objects expand beyond a plausible size";

// A container with at least kParallelFrom children has them read on up to
// kMaxWorkers threads, in chunks of kChunkChildren, and added in order; the
// workers read at most two chunks each ahead of those added.
constexpr uint64_t kParallelFrom = 32768;
// Dictionaries this large are mostly walked, to be written or shown, rather
// than searched: their index is released once they are read.
constexpr uint64_t kWalkedFrom = 32768;
constexpr uint64_t kChunkChildren = 2048;
constexpr size_t kMaxWorkers = 8;
// How many entries ahead of the one added the index is fetched.
constexpr size_t kPrefetchAhead = 8;
// A worker adds what it charged to the shared count every this many units,
// so that together the workers stop soon after the budget is spent.
constexpr uint64_t kChargeBatch = 4096;

enum Marker : uint8_t {
  kSimple = 0x0,
  kInt = 0x1,
  kReal = 0x2,
  kDate = 0x3,
  kData = 0x4,
  kAscii = 0x5,
  kUtf16 = 0x6,
  kUid = 0x8,
  kArray = 0xA,
  kDict = 0xD,
};

// One decoded object: a finished scalar, or the shape of a container whose
// elements are still to be read.
struct Object {
  bool isContainer = false;
  bool isDict = false;
  PrefValue scalar;
  size_t refs = 0;
  uint64_t count = 0;
};

// A container being filled, on the explicit stack.
struct Frame {
  Frame(uint64_t ref, bool isDict, size_t refs, uint64_t count) : ref(ref), isDict(isDict), refs(refs), count(count) {}

  uint64_t ref;
  bool isDict;
  size_t refs;
  uint64_t count;
  uint64_t next = 0;
  PrefValue::Array array;
  PrefDict dict;
  std::string key;
};

// The children of one chunk of a container read on a worker: its entries
// (of a dictionary) or elements (of an array), or why reading them failed.
struct Chunk {
  std::vector<std::pair<std::string, PrefValue>> entries;
  PrefValue::Array elements;
  bool failed = false;
  std::string error;
};

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())),
        size_(bytes.size()),
        budget_(std::max<uint64_t>(kExpansionFloor, kExpansionPerByte * bytes.size())) {}

  // A reader of the children of `parent`'s top container on a worker
  // thread: it shares the parent's bytes and tables, may spend what is left
  // of the parent's budget, and adds its charges to `sharedSpent`.
  BinaryReader(const BinaryReader& parent, std::atomic<uint64_t>& sharedSpent)
      : data_(parent.data_),
        size_(parent.size_),
        budget_(parent.budget_),
        limit_(parent.budget_),
        sharedSpent_(&sharedSpent),
        objectsEnd_(parent.objectsEnd_),
        offsetTable_(parent.offsetTable_),
        offsetSize_(parent.offsetSize_),
        refSize_(parent.refSize_),
        numObjects_(parent.numObjects_),
        top_(parent.top_),
        baseDepth_(parent.baseDepth_ + parent.stack_.size()) {
    onStack_.assign(static_cast<size_t>(numObjects_), false);
    for (const Frame& frame : parent.stack_) onStack_[frame.ref] = true;
    stack_.reserve(kMaxPlistDepth - baseDepth_);
  }

  PlistReadResult read() {
    PlistReadResult result;
    result.format = PlistFormat::Binary;
    if (readTrailer()) {
      if (OptionalValue root = readGraph()) result.value = std::move(root);
    }
    if (!result.value) result.error = error_;
    return result;
  }

 private:
  bool fail(const char* message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  // The big-endian unsigned number of `n` (1 to 8) bytes at `at`; the caller
  // has checked that they lie in the buffer.
  uint64_t be(size_t at, size_t n) const {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | data_[at + i];
    return v;
  }

  // True when `units` items of `unit` bytes from `at` lie before the trailer.
  bool fits(size_t at, uint64_t units, uint64_t unit) const {
    return at <= objectsEnd_ && units <= (objectsEnd_ - at) / unit;
  }

  bool charge(uint64_t units) {
    if (units > budget_) return fail(kExpansionError);
    budget_ -= units;
    if (sharedSpent_ && (unshared_ += units) >= kChargeBatch) return shareCharges();
    return true;
  }

  // Adds this worker's recent charges to the shared count; false once all
  // workers together spent more than the budget they share.
  bool shareCharges() {
    const uint64_t spent = sharedSpent_->fetch_add(unshared_, std::memory_order_relaxed) + unshared_;
    unshared_ = 0;
    if (spent > limit_) return fail(kExpansionError);
    return true;
  }

  bool readTrailer() {
    if (size_ < kBinaryMagic.size() + kTrailerSize) return fail("binary property list is truncated");
    if (std::string_view(reinterpret_cast<const char*>(data_), kBinaryMagic.size()) != kBinaryMagic) {
      return fail("unsupported binary property list version");
    }
    objectsEnd_ = size_ - kTrailerSize;
    const size_t t = objectsEnd_;
    offsetSize_ = data_[t + 6];
    refSize_ = data_[t + 7];
    numObjects_ = be(t + 8, 8);
    top_ = be(t + 16, 8);
    const uint64_t table = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
      return fail("binary property list trailer has a bad integer size");
    }
    if (numObjects_ == 0 || top_ >= numObjects_) return fail("binary property list trailer has a bad object count");
    if (table < kBinaryMagic.size() || table > objectsEnd_ ||
        numObjects_ > (objectsEnd_ - table) / offsetSize_) {
      return fail("binary property list offset table is out of range");
    }
    offsetTable_ = static_cast<size_t>(table);
    return true;
  }

  bool objectOffset(uint64_t ref, size_t& offset) {
    if (ref >= numObjects_) return fail("object reference out of range");
    const uint64_t at = be(offsetTable_ + static_cast<size_t>(ref) * offsetSize_, offsetSize_);
    if (at < kBinaryMagic.size() || at >= objectsEnd_) return fail("object offset out of range");
    offset = static_cast<size_t>(at);
    return true;
  }

  // Reads a count: the marker's low nibble, or a following integer object
  // when the nibble is 0xF.
  bool readCount(size_t& at, uint8_t nibble, uint64_t& count) {
    if (nibble != 0xF) {
      count = nibble;
      return true;
    }
    if (!fits(at, 1, 1)) return fail("object runs past the end of the data");
    const uint8_t marker = data_[at++];
    if ((marker >> 4) != kInt || (marker & 0xF) > 3) return fail("object has a bad count");
    const size_t n = size_t{1} << (marker & 0xF);
    if (!fits(at, n, 1)) return fail("object runs past the end of the data");
    count = be(at, n);
    at += n;
    return true;
  }

  bool readInteger(size_t at, uint8_t nibble, PrefValue& out) {
    if (nibble > 4) return fail("integer beyond the 64-bit ranges");
    const size_t n = size_t{1} << nibble;
    if (!fits(at, n, 1)) return fail("object runs past the end of the data");
    if (n == 16) {
      // Values above the signed range are stored in 16 bytes; anything with
      // the upper half set lies beyond every 64-bit range.
      if (be(at, 8) != 0) return fail("integer beyond the 64-bit ranges");
      out = PrefValue::unsignedInteger(be(at + 8, 8));
    } else if (n == 8) {
      out = PrefValue::integer(static_cast<int64_t>(be(at, 8)));
    } else {
      out = PrefValue::integer(static_cast<int64_t>(be(at, n)));
    }
    return true;
  }

  bool readDouble(size_t at, uint8_t nibble, double& out) {
    if (nibble != 2 && nibble != 3) return fail("real of unsupported size");
    const size_t n = size_t{1} << nibble;
    if (!fits(at, n, 1)) return fail("object runs past the end of the data");
    out = n == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(be(at, 4))))
                 : std::bit_cast<double>(be(at, 8));
    return true;
  }

  // Decodes the ASCII or UTF-16 string whose marker precedes `at` into
  // `out`, reusing its storage.
  bool readString(size_t at, uint8_t kind, uint8_t nibble, std::string& out) {
    uint64_t count = 0;
    if (!readCount(at, nibble, count)) return false;
    const uint64_t unit = kind == kUtf16 ? 2 : 1;
    if (!fits(at, count, unit)) return fail("object runs past the end of the data");
    // A UTF-16 code unit takes at most three bytes in UTF-8.
    if (!charge(1 + count * (kind == kUtf16 ? 3 : 1))) return false;
    const uint8_t* begin = data_ + at;
    out.clear();
    if (kind == kUtf16) {
      if (!utf8::appendUtf8FromUtf16BE(out, begin, count)) return fail("UTF-16 string holds an unpaired surrogate");
      return true;
    }
    if (std::any_of(begin, begin + count, [](uint8_t c) { return c >= 0x80; })) {
      return fail("ASCII string holds a byte above 0x7F");
    }
    out.assign(reinterpret_cast<const char*>(begin), count);
    return true;
  }

  bool loadKey(uint64_t ref, std::string& out) {
    size_t at = 0;
    if (!objectOffset(ref, at)) return false;
    const uint8_t marker = data_[at++];
    const uint8_t kind = marker >> 4;
    if (kind != kAscii && kind != kUtf16) return fail("dictionary key is not a string");
    return readString(at, kind, marker & 0xF, out);
  }

  bool loadObject(uint64_t ref, Object& out) {
    size_t at = 0;
    if (!objectOffset(ref, at)) return false;
    const uint8_t marker = data_[at++];
    const uint8_t kind = marker >> 4;
    const uint8_t nibble = marker & 0xF;
    out.isContainer = false;
    switch (kind) {
      case kSimple:
        if (nibble == 0x8 || nibble == 0x9) {
          out.scalar = PrefValue::boolean(nibble == 0x9);
          return charge(1);
        }
        return fail("object of unsupported type");
      case kInt:
        return readInteger(at, nibble, out.scalar) && charge(1);
      case kReal: {
        double d = 0;
        if (!readDouble(at, nibble, d)) return false;
        out.scalar = PrefValue::real(d);
        return charge(1);
      }
      case kDate: {
        double d = 0;
        if (nibble != 3 || !readDouble(at, nibble, d)) return fail("date of unsupported size");
        // Standard readers refuse such a date too: it has no ISO 8601 form.
        if (!isoDateHolds(d)) return fail("date outside the years 1 to 9999");
        // -0 is the same instant as 0, and held as 0 so that its text reads
        // back as the same value.
        out.scalar = PrefValue::date(d + 0.0);
        return charge(1);
      }
      case kData: {
        uint64_t count = 0;
        if (!readCount(at, nibble, count)) return false;
        if (!fits(at, count, 1)) return fail("object runs past the end of the data");
        if (!charge(1 + count)) return false;
        out.scalar = PrefValue::data(PrefValue::Data(data_ + at, data_ + at + count));
        return true;
      }
      case kAscii:
      case kUtf16: {
        std::string text;
        if (!readString(at, kind, nibble, text)) return false;
        out.scalar = PrefValue(std::move(text));
        return true;
      }
      case kUid:
        return fail("UID objects are not supported");
      case kArray:
      case kDict: {
        uint64_t count = 0;
        if (!readCount(at, nibble, count)) return false;
        const uint64_t perEntry = kind == kDict ? 2 * uint64_t{refSize_} : refSize_;
        if (!fits(at, count, perEntry)) return fail("object runs past the end of the data");
        if (!charge(1)) return false;
        out.isContainer = true;
        out.isDict = kind == kDict;
        out.refs = at;
        out.count = count;
        return true;
      }
      default:
        return fail("object of unsupported type");
    }
  }

  uint64_t refAt(size_t refs, uint64_t index) const {
    return be(refs + static_cast<size_t>(index) * refSize_, refSize_);
  }

  static void add(Frame& frame, PrefValue&& value) {
    if (frame.isDict) {
      frame.dict.set(std::move(frame.key), std::move(value));
    } else {
      frame.array.push_back(std::move(value));
    }
  }

  bool push(uint64_t ref, const Object& container) {
    if (onStack_[ref]) return fail("object refers back to itself");
    if (baseDepth_ + stack_.size() == kMaxPlistDepth) return fail("values nested too deeply");
    onStack_[ref] = true;
    Frame& frame = stack_.emplace_back(ref, container.isDict, container.refs, container.count);
    if (frame.isDict) {
      frame.dict.reserve(static_cast<size_t>(container.count));
    } else {
      frame.array.reserve(static_cast<size_t>(container.count));
    }
    // A worker reads the containers within its chunk itself.
    if (!sharedSpent_ && frame.count >= kParallelFrom) return readChildrenInParallel(frame);
    return true;
  }

  // Reads the children [from, to) of `frame` into `out`.
  bool readChunk(const Frame& frame, uint64_t from, uint64_t to, Chunk& out) {
    for (uint64_t i = from; i < to; ++i) {
      uint64_t ref = refAt(frame.refs, i);
      std::string key;
      if (frame.isDict) {
        if (!loadKey(ref, key)) return false;
        ref = refAt(frame.refs, frame.count + i);
      }
      OptionalValue value = readValue(ref);
      if (!value) return false;
      if (frame.isDict) {
        out.entries.emplace_back(std::move(key), std::move(*value));
      } else {
        out.elements.push_back(std::move(*value));
      }
    }
    return !sharedSpent_ || shareCharges();
  }

  // Reads every child of `frame`, the top container, on worker threads, and
  // adds them in order; with no workers to spare, leaves them to the caller.
  // The outcome is that of reading them in order: the first chunk that fails
  // gives the error, and the budget covers all of them.
  bool readChildrenInParallel(Frame& frame) {
    const size_t threads = workerThreadsFor(kMaxWorkers);
    if (threads < 2) return true;
    const uint64_t chunkCount = (frame.count + kChunkChildren - 1) / kChunkChildren;
    OrderedWorkers workers(threads);
    const size_t slots = 4 * threads;

    // One reader and one chunk a slot.
    std::atomic<uint64_t> sharedSpent{0};
    std::vector<BinaryReader> readers;
    readers.reserve(slots);
    for (size_t slot = 0; slot < slots; ++slot) readers.emplace_back(*this, sharedSpent);
    std::vector<Chunk> chunks(slots);

    // Set once a chunk has failed: the chunks after it are not read.
    std::atomic<bool> failed{false};
    std::string error;
    workers.run(
        static_cast<size_t>(chunkCount), slots,
        [&](size_t slot, size_t k) {
          BinaryReader& reader = readers[slot];
          Chunk& chunk = chunks[slot];
          // A reader that failed keeps its stack as it was.
          chunk.failed = failed.load(std::memory_order_relaxed) || !reader.error_.empty();
          if (chunk.failed) return;
          const uint64_t from = k * kChunkChildren;
          chunk.failed = !reader.readChunk(frame, from, std::min(frame.count, from + kChunkChildren), chunk);
          if (chunk.failed) chunk.error = reader.error_;
        },
        [&](size_t slot, size_t) {
          Chunk& chunk = chunks[slot];
          if (!failed.load(std::memory_order_relaxed)) {
            if (chunk.failed) {
              error = chunk.error;
              failed.store(true, std::memory_order_relaxed);
            } else {
              std::vector<std::pair<std::string, PrefValue>>& entries = chunk.entries;
              for (size_t i = 0; i < entries.size(); ++i) {
                if (i + kPrefetchAhead < entries.size()) frame.dict.prefetch(entries[i + kPrefetchAhead].first);
                frame.dict.set(std::move(entries[i].first), std::move(entries[i].second));
              }
              for (PrefValue& element : chunk.elements) frame.array.push_back(std::move(element));
            }
          }
          // The chunk's room goes back at once: a worker takes fresh room
          // for its next chunk, which is faster than filling room that this
          // thread just used.
          chunk.entries = decltype(chunk.entries)();
          chunk.elements = PrefValue::Array();
        });
    if (failed.load(std::memory_order_relaxed)) return fail(error.c_str());

    uint64_t spent = 0;
    for (const BinaryReader& reader : readers) spent += reader.limit_ - reader.budget_;
    if (spent > budget_) return fail(kExpansionError);
    budget_ -= spent;
    frame.next = frame.count;
    return true;
  }

  OptionalValue readGraph() {
    onStack_.assign(static_cast<size_t>(numObjects_), false);
    stack_.reserve(kMaxPlistDepth);
    return readValue(top_);
  }

  // Reads the value `ref` with all it holds; the stack is empty before and
  // after.
  OptionalValue readValue(uint64_t ref) {
    Object object;
    if (!loadObject(ref, object)) return std::nullopt;
    if (!object.isContainer) return std::move(object.scalar);
    if (!push(ref, object)) return std::nullopt;
    while (true) {
      Frame& frame = stack_.back();
      if (frame.next == frame.count) {
        if (frame.isDict && frame.count >= kWalkedFrom) frame.dict.releaseIndex();
        PrefValue done = frame.isDict ? PrefValue(std::move(frame.dict)) : PrefValue(std::move(frame.array));
        onStack_[frame.ref] = false;
        stack_.pop_back();
        if (stack_.empty()) return done;
        add(stack_.back(), std::move(done));
        continue;
      }
      const uint64_t index = frame.next++;
      uint64_t ref = refAt(frame.refs, index);
      if (frame.isDict) {
        if (!loadKey(ref, frame.key)) return std::nullopt;
        ref = refAt(frame.refs, frame.count + index);
      }
      if (!loadObject(ref, object)) return std::nullopt;
      if (object.isContainer) {
        if (!push(ref, object)) return std::nullopt;
      } else {
        add(frame, std::move(object.scalar));
      }
    }
  }

  const uint8_t* data_;
  size_t size_;
  // The units this reader may still spend.
  uint64_t budget_;
  // On a worker: the budget it started with, the count of units spent by
  // all workers together, and its own charges not yet added to it.
  uint64_t limit_ = 0;
  std::atomic<uint64_t>* sharedSpent_ = nullptr;
  uint64_t unshared_ = 0;
  std::string error_;
  size_t objectsEnd_ = 0;
  size_t offsetTable_ = 0;
  size_t offsetSize_ = 0;
  size_t refSize_ = 0;
  uint64_t numObjects_ = 0;
  uint64_t top_ = 0;
  // The containers open above this reader's stack (on a worker: those of
  // the reader it works for).
  size_t baseDepth_ = 0;
  std::vector<bool> onStack_;
  std::vector<Frame> stack_;
};

}  // namespace

PlistReadResult readBinaryPlist(std::string_view bytes) { return BinaryReader(bytes).read(); }

}  // namespace kb::plist
