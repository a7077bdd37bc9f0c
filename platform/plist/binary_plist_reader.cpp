#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/plist/binary_plist.h"
#include "platform/plist/plist_message.h"
#include "platform/values/iso_date.h"
#include "platform/values/utf8.h"

namespace kb::plist {
namespace {

constexpr size_t kTrailerSize = 32;

// A container or data that several containers refer to is decoded at most
// twice (once when first met, once more to be kept) and then shared: every
// later place takes a copy of the kept value, which shares its storage, so
// reading takes memory in proportion to the file. What the
// value holds where every shared object appears is bounded all the same,
// since every later step (writing the file back, printing, comparing)
// walks it that way: reading stops once that content exceeds the larger of
// kContentFloor and kContentPerByte per byte of file, counting kValueUnits
// for each value and one unit for each byte of text (as UTF-8) or data.
constexpr uint64_t kValueUnits = 16;
constexpr uint64_t kContentFloor = uint64_t{64} << 20;
constexpr uint64_t kContentPerByte = 32;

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

// The shape of a container whose elements are still to be read, or, when
// `isContainer` is false, a scalar already stored where it belongs.
struct Object {
  bool isContainer = false;
  bool isDict = false;
  size_t refs = 0;
  uint64_t count = 0;
};

// An object decoded again to be shared: the value every later place copies,
// what it was charged, and its height.
struct SharedObject {
  PrefValue value;
  uint64_t units = 0;
  size_t height = 0;
};

// A container being filled, on the explicit stack.
struct Frame {
  Frame(uint64_t ref, bool isDict, size_t refs, uint64_t count, uint64_t budgetBefore, bool share)
      : ref(ref), isDict(isDict), share(share), refs(refs), count(count), budgetBefore(budgetBefore) {}

  uint64_t ref;
  bool isDict;
  // Whether the container is met again, and kept to be shared once read.
  bool share;
  size_t refs;
  uint64_t count;
  uint64_t next = 0;
  // The reader's budget before the container was charged.
  uint64_t budgetBefore;
  size_t height = 1;
  PrefValue::Array array;
  // A dictionary's entries in the file's order, made into the dictionary
  // once they are all read; the last one's value is filled when it is read.
  std::vector<PrefDict::Entry> entries;
};

// The content that a file of `size` bytes may hold.
uint64_t contentLimit(size_t size) { return std::max<uint64_t>(kContentFloor, kContentPerByte * size); }

std::string byteCount(uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

class BinaryReader {
 public:
  explicit BinaryReader(std::string_view bytes)
      : data_(reinterpret_cast<const uint8_t*>(bytes.data())),
        size_(bytes.size()),
        budget_(contentLimit(bytes.size())) {}

  PlistReadResult read() {
    PlistReadResult result;
    result.format = PlistFormat::Binary;
    if (readTrailer()) {
      result.value = readGraph();
    }
    if (!result.value) result.error = error_;
    return result;
  }

 private:
  // Records the first problem met, at byte `at` of the file. The paths
  // that fail are kept out of the way of those that read.
  [[gnu::cold]] bool fail(const std::string& what, size_t at) {
    return failWith("binary property list, byte " + std::to_string(at) + ": " + what);
  }
  [[gnu::cold]] bool failWith(const std::string& message) {
    if (error_.empty()) error_ = message;
    return false;
  }
  // The trailer is not what it must be: most likely the file was cut short.
  [[gnu::cold]] bool badTrailer(const std::string& why) {
    return failWith("binary property list is truncated or damaged: its last 32 bytes, from byte " +
                    std::to_string(objectsEnd_) + ", are not a trailer (" + why + ")");
  }
  [[gnu::cold]] bool tooLarge(size_t at) {
    return fail("its shared values expand beyond a plausible size (more than " +
                    std::to_string(contentLimit(size_) >> 20) +
                    " MiB of content, counting every place where a shared value appears)",
                at);
  }
  [[gnu::cold]] bool runsPast(const char* what, size_t at) {
    return fail(
        std::string("the ") + what + " runs past the end of the objects, at byte " + std::to_string(objectsEnd_), at);
  }

  // The big-endian unsigned number of `n` (1 to 8) bytes at `at`; the caller
  // has checked that they lie in the buffer. The widths that references,
  // offsets and numbers take are read at once.
  uint64_t be(size_t at, size_t n) const {
    const uint8_t* p = data_ + at;
    switch (n) {
      case 1:
        return *p;
      case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return __builtin_bswap16(v);
      }
      case 4: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return __builtin_bswap32(v);
      }
      case 8: {
        uint64_t v;
        std::memcpy(&v, p, 8);
        return __builtin_bswap64(v);
      }
      default: {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
      }
    }
  }

  // True when `units` items of `unit` bytes from `at` lie before the trailer.
  bool fits(size_t at, uint64_t units, uint64_t unit) const {
    return at <= objectsEnd_ && units <= (objectsEnd_ - at) / unit;
  }

  // Charges `units` for the object at byte `at`.
  bool charge(uint64_t units, size_t at) {
    if (units > budget_) return tooLarge(at);
    budget_ -= units;
    return true;
  }

  bool readTrailer() {
    if (size_ < kBinaryMagic.size() + kTrailerSize) {
      return failWith("binary property list is truncated: it has " + std::to_string(size_) +
                      " bytes, fewer than its header and trailer take");
    }
    if (std::string_view(reinterpret_cast<const char*>(data_), kBinaryMagic.size()) != kBinaryMagic) {
      return failWith("binary property list has the version " +
                      quotedExcerpt(std::string_view(reinterpret_cast<const char*>(data_) + 6, 2)) +
                      "; this reader reads version \"00\"");
    }
    objectsEnd_ = size_ - kTrailerSize;
    const size_t t = objectsEnd_;
    offsetSize_ = data_[t + 6];
    refSize_ = data_[t + 7];
    numObjects_ = be(t + 8, 8);
    top_ = be(t + 16, 8);
    const uint64_t table = be(t + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) {
      return badTrailer("offsets of " + std::to_string(offsetSize_) + " bytes and references of " +
                        std::to_string(refSize_) + ", where 1 to 8 are possible");
    }
    if (numObjects_ == 0) return badTrailer("it counts no objects");
    if (top_ >= numObjects_) {
      return badTrailer("its top object " + std::to_string(top_) + " lies beyond its " + std::to_string(numObjects_) +
                        " objects");
    }
    if (table < kBinaryMagic.size() || table > objectsEnd_ || numObjects_ > (objectsEnd_ - table) / offsetSize_) {
      return badTrailer("its table of " + std::to_string(numObjects_) + " offsets at byte " + std::to_string(table) +
                        " does not lie between the header and the trailer");
    }
    offsetTable_ = static_cast<size_t>(table);
    return true;
  }

  // The offset of object `ref`, named by the reference at byte `from`.
  bool objectOffset(uint64_t ref, size_t from, size_t& offset) {
    if (ref >= numObjects_) [[unlikely]] {
      return noSuchObject(ref, from);
    }
    const size_t entry = offsetTable_ + static_cast<size_t>(ref) * offsetSize_;
    const uint64_t at = be(entry, offsetSize_);
    if (at < kBinaryMagic.size() || at >= objectsEnd_) [[unlikely]] {
      return misplaced(ref, at, entry);
    }
    offset = static_cast<size_t>(at);
    return true;
  }
  [[gnu::cold]] bool noSuchObject(uint64_t ref, size_t from) {
    return fail("a reference names object " + std::to_string(ref) + ", beyond the file's " +
                    std::to_string(numObjects_) + " objects",
                from);
  }
  [[gnu::cold]] bool misplaced(uint64_t ref, uint64_t at, size_t entry) {
    return fail("the offset table places object " + std::to_string(ref) + " at byte " + std::to_string(at) +
                    ", outside the objects (bytes 8 to " + std::to_string(objectsEnd_) + ")",
                entry);
  }

  // Reads a count: the marker's low nibble, or a following integer object
  // when the nibble is 0xF. `object` is the offset of the marker.
  bool readCount(size_t& at, uint8_t nibble, size_t object, uint64_t& count) {
    if (nibble != 0xF) {
      count = nibble;
      return true;
    }
    if (!fits(at, 1, 1)) return runsPast("length of the object", object);
    const uint8_t marker = data_[at++];
    if ((marker >> 4) != kInt || (marker & 0xF) > 3) {
      return fail("the object's length is not an integer of 1 to 8 bytes (marker " + hexByte(marker) + ")", object);
    }
    const size_t n = size_t{1} << (marker & 0xF);
    if (!fits(at, n, 1)) return runsPast("length of the object", object);
    count = be(at, n);
    at += n;
    return true;
  }

  // Integers of 1, 2 and 4 bytes are unsigned, of 8 and 16 bytes signed.
  bool readInteger(size_t at, uint8_t nibble, PrefValue& out) {
    const size_t object = at - 1;
    if (nibble > 4) {
      return fail("the integer takes " + byteCount(uint64_t{1} << nibble) + " and lies beyond the 64-bit ranges",
                  object);
    }
    const size_t n = size_t{1} << nibble;
    if (!fits(at, n, 1)) return runsPast("integer", object);
    if (n == 16) {
      // Within the 64-bit ranges when the upper half only extends the sign
      // of the lower (a negative value), or is zero (a value up to 2^64 - 1).
      const uint64_t upper = be(at, 8);
      const uint64_t lower = be(at + 8, 8);
      if (upper == 0) {
        out = PrefValue::unsignedInteger(lower);
      } else if (upper == ~uint64_t{0} && lower >> 63 != 0) {
        out = PrefValue::integer(static_cast<int64_t>(lower));
      } else {
        return fail("the integer lies beyond the 64-bit ranges", object);
      }
    } else {
      out = PrefValue::integer(static_cast<int64_t>(be(at, n)));
    }
    return true;
  }

  bool readDouble(size_t at, uint8_t nibble, const char* what, double& out) {
    const size_t n = size_t{1} << (nibble & 7);
    if (!fits(at, n, 1)) return runsPast(what, at - 1);
    out = n == 4 ? static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(be(at, 4))))
                 : std::bit_cast<double>(be(at, 8));
    return true;
  }

  // Decodes the ASCII or UTF-16 string whose marker is at `object` into
  // `out`, reusing its storage.
  bool readString(size_t object, uint8_t kind, uint8_t nibble, std::string& out) {
    size_t at = object + 1;
    uint64_t count = 0;
    if (!readCount(at, nibble, object, count)) return false;
    const uint64_t unit = kind == kUtf16 ? 2 : 1;
    if (!fits(at, count, unit)) return runsPast("string", object);
    // A UTF-16 code unit takes at most three bytes in UTF-8.
    if (!charge(kValueUnits + count * (kind == kUtf16 ? 3 : 1), object)) return false;
    const uint8_t* begin = data_ + at;
    out.clear();
    if (kind == kUtf16) {
      if (!utf8::appendUtf8FromUtf16BE(out, begin, count)) {
        return fail("the UTF-16 string holds an unpaired surrogate", object);
      }
      return true;
    }
    const std::string_view text(reinterpret_cast<const char*>(begin), count);
    const size_t ascii = utf8::asciiLength(text);
    if (ascii != count) {
      return fail("the ASCII string holds the byte " + hexByte(begin[ascii]) + ", which is not ASCII", object);
    }
    out.assign(text);
    return true;
  }

  bool loadKey(uint64_t ref, size_t from, std::string& out) {
    size_t at = 0;
    if (!objectOffset(ref, from, at)) return false;
    const uint8_t marker = data_[at];
    const uint8_t kind = marker >> 4;
    if (kind != kAscii && kind != kUtf16) return fail("a dictionary key is not a string", at);
    return readString(at, kind, marker & 0xF, out);
  }

  // Reads the object at `object`: a scalar into `slot`, the shape of a
  // container into `out`.
  bool loadObject(size_t object, PrefValue& slot, Object& out) {
    size_t at = object + 1;
    const uint8_t marker = data_[object];
    const uint8_t kind = marker >> 4;
    const uint8_t nibble = marker & 0xF;
    out.isContainer = false;
    switch (kind) {
      case kSimple:
        if (nibble == 0x8 || nibble == 0x9) {
          slot = PrefValue::boolean(nibble == 0x9);
          return charge(kValueUnits, object);
        }
        break;
      case kInt:
        return readInteger(at, nibble, slot) && charge(kValueUnits, object);
      case kReal: {
        double d = 0;
        if (nibble != 2 && nibble != 3) {
          return fail("the real takes " + byteCount(uint64_t{1} << nibble) + "; a real takes 4 or 8", object);
        }
        if (!readDouble(at, nibble, "real", d)) return false;
        slot = PrefValue::real(d);
        return charge(kValueUnits, object);
      }
      case kDate: {
        double d = 0;
        if (nibble != 3) return fail("the date takes " + byteCount(uint64_t{1} << nibble) + "; a date takes 8", object);
        if (!readDouble(at, nibble, "date", d)) return false;
        // Standard readers refuse such a date too: it has no ISO 8601 form.
        if (!isoDateHolds(d)) return fail("the date lies outside the years 1 to 9999", object);
        // -0 is the same instant as 0, and held as 0 so that its text reads
        // back as the same value.
        slot = PrefValue::date(d + 0.0);
        return charge(kValueUnits, object);
      }
      case kData: {
        uint64_t count = 0;
        if (!readCount(at, nibble, object, count)) return false;
        if (!fits(at, count, 1)) return runsPast("data", object);
        if (!charge(kValueUnits + count, object)) return false;
        slot = PrefValue::data(PrefValue::Data(data_ + at, data_ + at + count));
        return true;
      }
      case kAscii:
      case kUtf16: {
        std::string text;
        if (!readString(object, kind, nibble, text)) return false;
        slot = PrefValue(std::move(text));
        return true;
      }
      case kUid:
        return fail("the object is a UID, which archived objects hold and preference values do not", object);
      case kArray:
      case kDict: {
        uint64_t count = 0;
        if (!readCount(at, nibble, object, count)) return false;
        const uint64_t perEntry = kind == kDict ? 2 * uint64_t{refSize_} : refSize_;
        if (!fits(at, count, perEntry)) return runsPast(kind == kDict ? "dictionary" : "array", object);
        if (!charge(kValueUnits, object)) return false;
        out.isContainer = true;
        out.isDict = kind == kDict;
        out.refs = at;
        out.count = count;
        return true;
      }
      default:
        break;
    }
    return fail("the object has the type marker " + hexByte(marker) + ", which no preference value has", object);
  }

  size_t refOffset(size_t refs, uint64_t index) const { return refs + static_cast<size_t>(index) * refSize_; }
  uint64_t refAt(size_t refs, uint64_t index) const { return be(refOffset(refs, index), refSize_); }

  // The place of the next child of `frame`: its last entry's value, whose
  // key is read, or a new element.
  static PrefValue& nextSlot(Frame& frame) {
    return frame.isDict ? frame.entries.back().value : frame.array.emplace_back();
  }

  const SharedObject* sharedObject(uint64_t ref) const {
    const auto found = shared_.find(ref);
    return found != shared_.end() ? &found->second : nullptr;
  }

  enum class Start { Failed, Done, Pushed };

  // Starts reading object `ref`, named by the reference at byte `from`, whose
  // value belongs in `slot`: a scalar or a shared object is stored there at
  // once, with its height (levels of containers it holds, itself included;
  // 0 for a scalar) in `height`; a container is pushed, and stored there when
  // it is complete.
  Start start(uint64_t ref, size_t from, PrefValue& slot, size_t& height) {
    size_t at = 0;
    if (ref < numObjects_ && seen_[ref]) {
      if (const SharedObject* shared = sharedObject(ref)) {
        // The object's place in the file, for a message: a shared object was
        // read from there.
        objectOffset(ref, from, at);
        if (stack_.size() + shared->height > kMaxPlistDepth) return nestedTooDeeply(at), Start::Failed;
        if (!charge(shared->units, at)) return Start::Failed;
        slot = shared->value;
        height = shared->height;
        return Start::Done;
      }
    }
    if (!objectOffset(ref, from, at)) return Start::Failed;
    const uint64_t budgetBefore = budget_;
    Object object;
    if (!loadObject(at, slot, object)) return Start::Failed;
    const bool metBefore = seen_[ref];
    seen_[ref] = true;
    if (object.isContainer) return push(ref, at, object, budgetBefore, metBefore) ? Start::Pushed : Start::Failed;
    // Copies of data share its bytes; copies of any other scalar cost what
    // decoding it again does.
    if (metBefore && slot.type() == PrefValue::Type::Data) {
      shared_.emplace(ref, SharedObject{slot, budgetBefore - budget_, 0});
    }
    height = 0;
    return Start::Done;
  }

  [[gnu::cold]] bool nestedTooDeeply(size_t at) {
    return fail("values are nested deeper than " + std::to_string(kMaxPlistDepth) + " levels", at);
  }

  bool push(uint64_t ref, size_t at, const Object& container, uint64_t budgetBefore, bool share) {
    if (onStack_[ref]) {
      return fail("the " + std::string(container.isDict ? "dictionary" : "array") + " contains itself", at);
    }
    if (stack_.size() == kMaxPlistDepth) return nestedTooDeeply(at);
    onStack_[ref] = true;
    Frame& frame = stack_.emplace_back(ref, container.isDict, container.refs, container.count, budgetBefore, share);
    if (frame.isDict) {
      frame.entries.reserve(static_cast<size_t>(container.count));
    } else {
      frame.array.reserve(static_cast<size_t>(container.count));
    }
    return true;
  }

  OptionalValue readGraph() {
    onStack_.assign(static_cast<size_t>(numObjects_), false);
    seen_.assign(static_cast<size_t>(numObjects_), false);
    stack_.reserve(kMaxPlistDepth);
    // The top object is named in the trailer.
    return readValue(top_, objectsEnd_ + 16);
  }

  // Reads the value `ref`, named by the reference at byte `from`, with all
  // it holds; the stack is empty before and after. Each child is read into
  // its place in its container, which the stack's frames hold: no frame
  // moves while it is filled, as the stack has room for kMaxPlistDepth.
  OptionalValue readValue(uint64_t ref, size_t from) {
    PrefValue root;
    size_t height = 0;
    switch (start(ref, from, root, height)) {
      case Start::Failed:
        return std::nullopt;
      case Start::Done:
        return root;
      case Start::Pushed:
        break;
    }
    while (true) {
      Frame& frame = stack_.back();
      if (frame.next == frame.count) {
        PrefValue done = frame.isDict ? PrefValue(PrefDict::fromEntries(std::move(frame.entries)))
                                      : PrefValue(std::move(frame.array));
        height = frame.height;
        if (frame.share) {
          shared_.emplace(frame.ref, SharedObject{done, frame.budgetBefore - budget_, height});
        }
        onStack_[frame.ref] = false;
        stack_.pop_back();
        if (stack_.empty()) return done;
        Frame& parent = stack_.back();
        parent.height = std::max(parent.height, height + 1);
        (parent.isDict ? parent.entries.back().value : parent.array.back()) = std::move(done);
        continue;
      }
      const uint64_t index = frame.next++;
      size_t where = refOffset(frame.refs, index);
      uint64_t child = refAt(frame.refs, index);
      if (frame.isDict) {
        if (!loadKey(child, where, frame.entries.emplace_back().key)) return std::nullopt;
        where = refOffset(frame.refs, frame.count + index);
        child = refAt(frame.refs, frame.count + index);
      }
      switch (start(child, where, nextSlot(frame), height)) {
        case Start::Failed:
          return std::nullopt;
        case Start::Done:
          frame.height = std::max(frame.height, height + 1);
          break;
        case Start::Pushed:
          break;
      }
    }
  }

  const uint8_t* data_;
  size_t size_;
  // The units this reader may still spend.
  uint64_t budget_;
  std::string error_;
  size_t objectsEnd_ = 0;
  size_t offsetTable_ = 0;
  size_t offsetSize_ = 0;
  size_t refSize_ = 0;
  uint64_t numObjects_ = 0;
  uint64_t top_ = 0;
  std::vector<bool> onStack_;
  std::vector<Frame> stack_;
  // The objects decoded so far, and those kept to be shared.
  std::vector<bool> seen_;
  std::unordered_map<uint64_t, SharedObject> shared_;
};

}  // namespace

PlistReadResult readBinaryPlist(std::string_view bytes) { return BinaryReader(bytes).read(); }

}  // namespace kb::plist
