#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/binary_plist.h"
#include "platform/plist/binary_plist_bytes.h"
#include "platform/values/text_hash.h"
#include "platform/values/utf8.h"

namespace kb::plist {
namespace {

// What the writer's tables need for a value, known before it is written:
// its objects (or a bound on them of the same width, see Bounds), the most
// containers added but not yet expanded at once (or a bound on them), the
// references of the widest container and of all of them, and, apart from
// the references, a bound on the bytes it takes.
struct Extent {
  uint64_t objects = 0;
  uint64_t pending = 0;
  uint64_t widest = 0;
  uint64_t refs = 0;
  uint64_t bytes = 0;
};

// Numbers the objects of a value and writes each one as soon as it can: a
// scalar or a string when it gets its number, a container when it is
// expanded, once its entries have theirs. The containers added are expanded
// the last one first, and only those not yet expanded are held. Objects may
// lie in any order, since the offset table maps each number to its place.
// `Index` holds object numbers and offsets.
//
// With kWrite false nothing is written: the objects are counted as they
// would be numbered, recurring strings stored once, so that what is counted
// before a value is written is what the writer then writes.
template <typename Index, bool kWrite>
class ObjectWriter {
 public:
  // `out` is null when only counting.
  // `recentSlots` (a power of two) sizes the table of recent strings; the
  // counter and the writer of one value take the same, so that they store
  // the same strings once.
  ObjectWriter(ByteSink* out, size_t recentSlots)
      : out_(out), start_(out != nullptr ? out->size() : 0), recent_(recentSlots), recentMask_(recentSlots - 1) {}

  // Makes room for the tables of a value of `extent`, so that they never
  // regrow while it is written with references `refSize` bytes wide.
  void reserve(const Extent& extent, size_t refSize) {
    refSize_ = refSize;
    pending_.reserve(extent.pending);
    offsets_.reserve(extent.objects);
    refs_.reserve(extent.widest);
  }

  // Numbers and writes `root` and everything in it.
  void addAll(const PrefValue& root) {
    add(root);
    while (!pending_.empty()) {
      const Pending container = pending_.back();
      pending_.pop_back();
      expand(container);
    }
  }

  // What was counted.
  const Extent& extent() const { return counted_; }

  // Writes the offset table and the trailer.
  void finish() {
    const size_t objectCount = offsets_.size();
    const uint64_t table = position();
    const size_t offsetSize = byteSize(table);
    putAllBE(*out_, offsets_.data(), objectCount, offsetSize);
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
  // A container numbered but not yet expanded.
  struct Pending {
    const PrefValue* value;
    Index number;
  };
  // A string seen recently, by hash.
  struct Recent {
    const std::string* text = nullptr;
    size_t hash = 0;
    Index number = 0;
  };
  // Strings of at most this many bytes that need UTF-16 (the emoji of the
  // recents and the usage history, 20,000 and more at scale 1) are stored
  // straight into the sink's room: at most 2 bytes a byte after a marker of
  // at most 3, within ByteSink::kMaxRoom, and fewer than 256 units.
  static constexpr size_t kShortUtf16 = (ByteSink::kMaxRoom - 3) / 2;
  // The most bytes a marker with its count takes.
  static constexpr uint64_t kMarkerBound = 10;

  // The offset that the next byte written gets.
  Index position() const { return static_cast<Index>(out_->size() - start_); }

  Index add(const PrefValue& value) {
    switch (value.type()) {
      case PrefValue::Type::String:
        return addString(*value.asString());
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary:
        return addContainer(value);
      default: {
        const Index number = newObject();
        putScalar(value);
        return number;
      }
    }
  }

  // A new object number; when writing, the object starts at the current
  // position.
  Index newObject() {
    if constexpr (kWrite) {
      offsets_.push_back(position());
      return static_cast<Index>(offsets_.size() - 1);
    } else {
      return static_cast<Index>(counted_.objects++);
    }
  }

  // A container gets its number; its entries are added when it is expanded.
  Index addContainer(const PrefValue& value) {
    const Index number = newObject();
    pending_.push_back(Pending{&value, number});
    if constexpr (!kWrite) counted_.pending = std::max<uint64_t>(counted_.pending, pending_.size());
    return number;
  }

  // Numbers the container's entries, writing those that are not
  // containers, and then the container: its elements' references in
  // order, or the keys' and then the values'.
  void expand(const Pending& container) {
    const PrefValue::Array* array = container.value->asArray();
    const PrefDict* dict = container.value->asDict();
    const size_t count = array ? array->size() : dict->size();
    const size_t refCount = array ? count : 2 * count;
    if constexpr (kWrite) {
      refs_.resize(refCount);
    } else {
      counted_.widest = std::max<uint64_t>(counted_.widest, refCount);
    }
    if (array) {
      for (size_t k = 0; k < count; ++k) {
        const Index ref = add((*array)[k]);
        if constexpr (kWrite) refs_[k] = ref;
      }
    } else {
      size_t k = 0;
      for (const PrefDict::Entry& entry : *dict) {
        const Index key = addString(entry.key);
        const Index value = add(entry.value);
        if constexpr (kWrite) {
          refs_[k] = key;
          refs_[count + k] = value;
        }
        ++k;
      }
    }
    if constexpr (kWrite) {
      offsets_[container.number] = position();
      putMarker(*out_, array ? 0xA : 0xD, count);
      putAllBE(*out_, refs_.data(), refCount, refSize_);
    } else {
      counted_.bytes += kMarkerBound;
      counted_.refs += refCount;
    }
  }

  // Strings that recur close together (a value repeated across entries, the
  // keys of sibling dictionaries) are stored once. A small table of recent
  // strings finds them without the cache misses of a map over every string
  // of a large value.
  Index addString(const std::string& text) {
    const auto hash = static_cast<size_t>(hashText(text));
    Recent& slot = recent_[hash & recentMask_];
    if (slot.text != nullptr && slot.hash == hash && *slot.text == text) return slot.number;
    slot = Recent{&text, hash, newObject()};
    putString(text);
    return slot.number;
  }

  void putString(std::string_view text) {
    if constexpr (!kWrite) {
      // At most two bytes for each byte of UTF-8.
      counted_.bytes += kMarkerBound + 2 * uint64_t{text.size()};
    } else if (isAscii(text)) {
      putMarker(*out_, 0x5, text.size());
      out_->append(text);
    } else if (text.size() <= kShortUtf16) {
      // Stored straight into the buffer after room for a long marker, and
      // moved up to a short one when the count fits in it.
      char* at = out_->room(3 + 2 * kShortUtf16);
      const size_t units = utf8::storeUtf16BE(at + 3, text);
      if (units < 0xF) {
        at[0] = static_cast<char>(0x60 | units);
        std::memmove(at + 1, at + 3, 2 * units);
        out_->advance(1 + 2 * units);
      } else {
        at[0] = static_cast<char>(0x6F);
        at[1] = static_cast<char>(0x10);
        at[2] = static_cast<char>(units);
        out_->advance(3 + 2 * units);
      }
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
  size_t refSize_ = 8;
  // The offsets of the objects numbered, by their number.
  std::vector<Index> offsets_;
  std::vector<Pending> pending_;
  // The references of the container being expanded.
  std::vector<Index> refs_;
  std::vector<Recent> recent_;
  size_t recentMask_;
  std::string scratch_;
  // What was counted, when only counting.
  Extent counted_;
};

// The most slots of the table of recent strings; a value of fewer objects
// takes four slots an object (at least 16), so that a small value, as most
// domains are, does not clear 96 KB for a table it barely uses (1.5 us of
// the 1.6 us that encoding a domain of 59 bytes took).
constexpr size_t kRecentSlots = 4096;

size_t recentSlotsFor(uint64_t objects) {
  return std::bit_ceil(std::clamp<uint64_t>(4 * objects, 16, kRecentSlots));
}

template <typename Index>
void writeValue(const PrefValue& root, const Extent& extent, size_t refSize, size_t recentSlots, ByteSink& out) {
  ObjectWriter<Index, true> writer(&out, recentSlots);
  writer.reserve(extent, refSize);
  out.append(kBinaryMagic);
  writer.addAll(root);
  writer.finish();
}

// Counts the value as the writer will number it. The counter's own tables
// are gone once it answers, before the writer takes room for its own.
Extent countObjects(const PrefValue& root, size_t recentSlots) {
  ObjectWriter<uint64_t, false> counter(nullptr, recentSlots);
  counter.addAll(root);
  return counter.extent();
}

// The extent of a value, but for its number of objects, which lies between
// `least` and `objects`, and for the containers added but not yet expanded,
// which are at most all of its containers (the room the writer takes for
// them at once: grown one doubling at a time, the 320,000 arrays of the
// usage history at scale 16 held 12.6 MB of old and new room at the peak of
// a run, against 5.1 MB so): every container and scalar is an object of its
// own, and every string and key at most one, as the writer may store a
// recurring string once; but a text is never stored twice, so there are at
// least as many strings as the largest dictionary has keys (and one when
// there is any). One walk without looking any string up: at scale 1 it gives
// the width of the emoji service's references (at least 79,721 and at most
// 101,326 objects) for a quarter of what counting them costs.
struct Bounds {
  Extent extent;
  uint64_t least = 0;
};

Bounds boundObjects(const PrefValue& root) {
  constexpr uint64_t kMarkerBound = 10;
  Bounds b;
  Extent& e = b.extent;
  bool anyString = false;
  uint64_t largestDict = 0;
  // The containers being walked and the next entry of each: an array's
  // elements, or a dictionary's entries, whose keys are counted as they are
  // passed (one pass over the entries, in place of one for the keys and one
  // for the values).
  struct Walk {
    const PrefValue* next;
    const PrefValue* last;
    PrefDict::const_iterator entry{};
    PrefDict::const_iterator end{};
  };
  std::vector<Walk> stack;
  const PrefValue* value = &root;
  while (true) {
    ++e.objects;
    switch (value->type()) {
      case PrefValue::Type::String:
        anyString = true;
        e.bytes += kMarkerBound + 2 * uint64_t{value->asString()->size()};
        break;
      case PrefValue::Type::Array: {
        const PrefValue::Array& array = *value->asArray();
        ++b.least;
        ++e.pending;
        e.refs += array.size();
        e.widest = std::max<uint64_t>(e.widest, array.size());
        e.bytes += kMarkerBound;
        if (!array.empty()) stack.push_back(Walk{array.data(), array.data() + array.size()});
        break;
      }
      case PrefValue::Type::Dictionary: {
        const PrefDict& dict = *value->asDict();
        ++b.least;
        ++e.pending;
        e.refs += 2 * uint64_t{dict.size()};
        e.widest = std::max<uint64_t>(e.widest, 2 * uint64_t{dict.size()});
        e.bytes += kMarkerBound;
        e.objects += dict.size();
        largestDict = std::max<uint64_t>(largestDict, dict.size());
        anyString = anyString || !dict.empty();
        if (!dict.empty()) stack.push_back(Walk{nullptr, nullptr, dict.begin(), dict.end()});
        break;
      }
      default:
        ++b.least;
        e.bytes += value->asData() != nullptr ? kMarkerBound + value->asData()->size() : 17;
        break;
    }
    if (stack.empty()) break;
    Walk& top = stack.back();
    if (top.next) {
      value = top.next++;
      if (top.next == top.last) stack.pop_back();
    } else {
      const PrefDict::Entry& entry = *top.entry;
      e.bytes += kMarkerBound + 2 * uint64_t{entry.key.size()};
      value = &entry.value;
      if (++top.entry == top.end) stack.pop_back();
    }
  }
  b.least += std::max<uint64_t>(largestDict, anyString ? 1 : 0);
  return b;
}

// The writer's extent and the size of its table of recent strings: from the
// bounds when the width of the references is the same at both ends, else
// counted.
struct Plan {
  Extent extent;
  size_t recentSlots;
};

Plan planOf(const PrefValue& root) {
  const Bounds bounds = boundObjects(root);
  const size_t recentSlots = recentSlotsFor(bounds.extent.objects);
  if (byteSize(bounds.least - 1) == byteSize(bounds.extent.objects - 1)) return Plan{bounds.extent, recentSlots};
  return Plan{countObjects(root, recentSlots), recentSlots};
}

}  // namespace

void writeBinaryPlist(const PrefValue& root, ByteSink& out) {
  const Plan plan = planOf(root);
  const Extent& extent = plan.extent;
  // The references are as narrow as the number of objects allows.
  const size_t refSize = byteSize(extent.objects - 1);
  const uint64_t bytes = kBinaryMagic.size() + extent.bytes + extent.refs * refSize + 8 * extent.objects + 32;
  constexpr uint64_t kNarrow = std::numeric_limits<uint32_t>::max();
  if (extent.objects <= kNarrow && bytes <= kNarrow) {
    writeValue<uint32_t>(root, extent, refSize, plan.recentSlots, out);
  } else {
    writeValue<uint64_t>(root, extent, refSize, plan.recentSlots, out);
  }
}

}  // namespace kb::plist
