#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/binary_plist.h"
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

// What the tables of a value need, counted before it is written: its objects
// (every string counted, so at least as many as are written), references,
// containers, and a bound on the size of the file.
struct Extent {
  uint64_t objects = 1;
  uint64_t refs = 0;
  uint64_t containers = 0;
  uint64_t bytes = kBinaryMagic.size() + 32;
};

// The most bytes a string takes: a marker with its count, and at most two
// bytes for each byte of UTF-8.
uint64_t stringBound(const std::string& text) { return 10 + 2 * uint64_t{text.size()}; }

Extent extentOf(const PrefValue& root) {
  Extent extent;
  std::vector<const PrefValue*> containers;
  auto visit = [&](const PrefValue& value) {
    switch (value.type()) {
      case PrefValue::Type::String:
        extent.bytes += stringBound(*value.asString());
        break;
      case PrefValue::Type::Data:
        extent.bytes += 10 + value.asData()->size();
        break;
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary:
        containers.push_back(&value);
        break;
      default:
        extent.bytes += 17;
        break;
    }
  };
  visit(root);
  while (!containers.empty()) {
    const PrefValue* value = containers.back();
    containers.pop_back();
    ++extent.containers;
    if (const PrefValue::Array* a = value->asArray()) {
      extent.refs += a->size();
      for (const PrefValue& element : *a) visit(element);
    } else {
      const PrefDict& d = *value->asDict();
      extent.refs += 2 * d.size();
      for (const PrefDict::Entry& entry : d) {
        extent.bytes += stringBound(entry.key);
        visit(entry.value);
      }
    }
  }
  extent.objects += extent.refs;
  extent.bytes += 10 * extent.containers + 8 * extent.refs + 8 * extent.objects;
  return extent;
}

// Writes the value in one pass: scalars go out as soon as they get their
// object number; a container's references are collected and its bytes
// written after all scalars, once the reference size is known. Objects may
// lie in any order, since the offset table maps each number to its place.
// `Index` holds object numbers and file offsets; its tables are sized once,
// from the value's extent.
template <typename Index>
class BinaryWriter {
 public:
  BinaryWriter(ByteSink& out, const Extent& extent)
      : out_(out),
        start_(out.size()),
        offsets_(std::make_unique_for_overwrite<Index[]>(extent.objects)),
        refs_(std::make_unique_for_overwrite<Index[]>(extent.refs)),
        containers_(std::make_unique_for_overwrite<Container[]>(extent.containers)),
        pending_(std::make_unique_for_overwrite<Index[]>(extent.containers)),
        recent_(kRecentSlots) {}

  void write(const PrefValue& root) {
    out_.append(kBinaryMagic);
    add(root);
    while (pendingCount_ > 0) expand(containers_[pending_[--pendingCount_]]);
    finish();
  }

 private:
  struct Container {
    const PrefValue* value;
    Index index;
    // Where its references start in refs_.
    Index refs;
  };

  // A string seen recently, by hash.
  struct Recent {
    const std::string* text = nullptr;
    size_t hash = 0;
    Index index = 0;
  };
  static constexpr size_t kRecentSlots = 4096;

  Index newObject() {
    offsets_[objectCount_] = static_cast<Index>(out_.size() - start_);
    return objectCount_++;
  }

  // Strings that recur close together (a value repeated across entries, the
  // keys of sibling dictionaries) are stored once. A small table of recent
  // strings finds them without the cache misses of a map over every string
  // of a large value.
  Index addString(const std::string& text) {
    const size_t hash = std::hash<std::string_view>()(text);
    Recent& slot = recent_[hash % kRecentSlots];
    if (slot.text != nullptr && slot.hash == hash && *slot.text == text) return slot.index;
    slot = Recent{&text, hash, newObject()};
    putString(text);
    return slot.index;
  }

  Index add(const PrefValue& value) {
    switch (value.type()) {
      case PrefValue::Type::String:
        return addString(*value.asString());
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary: {
        const size_t count = value.isArray() ? value.asArray()->size() : 2 * value.asDict()->size();
        const Index index = newObject();
        pending_[pendingCount_++] = containerCount_;
        containers_[containerCount_++] = Container{&value, index, refCount_};
        refCount_ += static_cast<Index>(count);
        return index;
      }
      default: {
        const Index index = newObject();
        putScalar(value);
        return index;
      }
    }
  }

  void expand(const Container& container) {
    Index* at = refs_.get() + container.refs;
    if (const PrefValue::Array* a = container.value->asArray()) {
      for (const PrefValue& element : *a) *at++ = add(element);
      return;
    }
    const PrefDict& dict = *container.value->asDict();
    const size_t count = dict.size();
    for (const PrefDict::Entry& entry : dict) {
      at[0] = addString(entry.key);
      at[count] = add(entry.value);
      ++at;
    }
  }

  void putString(const std::string& text) {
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

  void finish() {
    const size_t refSize = byteSize(objectCount_ - 1);
    for (Index c = 0; c < containerCount_; ++c) {
      const Container& container = containers_[c];
      const Index end = c + 1 < containerCount_ ? containers_[c + 1].refs : refCount_;
      const size_t count = end - container.refs;
      offsets_[container.index] = static_cast<Index>(out_.size() - start_);
      const bool isArray = container.value->isArray();
      putMarker(out_, isArray ? 0xA : 0xD, isArray ? count : count / 2);
      putAllBE(out_, refs_.get() + container.refs, count, refSize);
    }
    const uint64_t table = out_.size() - start_;
    const size_t offsetSize = byteSize(table);
    putAllBE(out_, offsets_.get(), objectCount_, offsetSize);
    char* at = out_.room(32);
    std::memset(at, 0, 6);
    at[6] = static_cast<char>(offsetSize);
    at[7] = static_cast<char>(refSize);
    storeBE<8>(at + 8, objectCount_);
    storeBE<8>(at + 16, 0);
    storeBE<8>(at + 24, table);
    out_.advance(32);
  }

  ByteSink& out_;
  const uint64_t start_;
  std::unique_ptr<Index[]> offsets_;
  std::unique_ptr<Index[]> refs_;
  std::unique_ptr<Container[]> containers_;
  std::unique_ptr<Index[]> pending_;
  std::vector<Recent> recent_;
  Index objectCount_ = 0;
  Index refCount_ = 0;
  Index containerCount_ = 0;
  Index pendingCount_ = 0;
  std::string scratch_;
};

}  // namespace

void writeBinaryPlist(const PrefValue& root, ByteSink& out) {
  const Extent extent = extentOf(root);
  constexpr uint64_t kNarrow = std::numeric_limits<uint32_t>::max();
  if (extent.objects <= kNarrow && extent.bytes <= kNarrow) {
    BinaryWriter<uint32_t>(out, extent).write(root);
  } else {
    BinaryWriter<uint64_t>(out, extent).write(root);
  }
}

}  // namespace kb::plist
