#include <bit>
#include <cstdint>
#include <functional>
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

void putBE(std::string& out, uint64_t v, size_t n) {
  char bytes[8];
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((v >> (8 * (n - 1 - i))) & 0xFF);
  out.append(bytes, n);
}

// Writes each of `count` numbers as N big-endian bytes, one after another.
template <size_t N>
void storeAllBE(char* at, const uint64_t* values, size_t count) {
  for (size_t k = 0; k < count; ++k, at += N) {
    uint64_t v = values[k];
    for (size_t i = N; i-- > 0;) {
      at[i] = static_cast<char>(v & 0xFF);
      v >>= 8;
    }
  }
}

// Appends `count` numbers as `n` big-endian bytes each (n is 1, 2, 4 or 8).
void appendAllBE(std::string& out, const uint64_t* values, size_t count, size_t n) {
  const size_t start = out.size();
  out.resize(start + count * n);
  char* at = out.data() + start;
  switch (n) {
    case 1:
      storeAllBE<1>(at, values, count);
      break;
    case 2:
      storeAllBE<2>(at, values, count);
      break;
    case 4:
      storeAllBE<4>(at, values, count);
      break;
    default:
      storeAllBE<8>(at, values, count);
      break;
  }
}

// A marker with its count: in the low nibble, or as a following integer.
void putMarker(std::string& out, uint8_t kind, uint64_t count) {
  if (count < 0xF) {
    out += static_cast<char>((kind << 4) | count);
    return;
  }
  out += static_cast<char>((kind << 4) | 0xF);
  const size_t n = byteSize(count);
  out += static_cast<char>(0x10 | std::countr_zero(n));
  putBE(out, count, n);
}

// Writes the value in one pass: scalars go out as soon as they get their
// object number; a container's references are collected and its bytes
// written after all scalars, once the reference size is known. Objects may
// lie in any order, since the offset table maps each number to its place.
class BinaryWriter {
 public:
  std::string write(const PrefValue& root) {
    reserveFor(root);
    add(root);
    while (!pending_.empty()) {
      const size_t container = pending_.back();
      pending_.pop_back();
      expand(container);
    }
    return finish();
  }

 private:
  struct Container {
    const PrefValue* value;
    uint64_t index;
    size_t refs;
  };

  // A string seen recently, by hash.
  struct Recent {
    const std::string* text = nullptr;
    size_t hash = 0;
    uint64_t index = 0;
  };
  static constexpr size_t kRecentSlots = 4096;

  // Sizes the tables once for the whole value (the objects counted with
  // every string, so at least as many as are written), so that they never
  // grow and copy themselves while a large value is written.
  void reserveFor(const PrefValue& root) {
    size_t objects = 0;
    size_t refs = 0;
    size_t containers = 0;
    std::vector<const PrefValue*> todo{&root};
    while (!todo.empty()) {
      const PrefValue* value = todo.back();
      todo.pop_back();
      ++objects;
      if (const PrefValue::Array* a = value->asArray()) {
        ++containers;
        refs += a->size();
        for (const PrefValue& element : *a) todo.push_back(&element);
      } else if (const PrefDict* d = value->asDict()) {
        ++containers;
        refs += 2 * d->size();
        objects += d->size();
        for (const PrefDict::Entry& entry : *d) todo.push_back(&entry.value);
      }
    }
    offsets_.reserve(objects);
    refs_.reserve(refs);
    containers_.reserve(containers);
    pending_.reserve(containers);
  }

  uint64_t newObject() {
    offsets_.push_back(out_.size());
    return offsets_.size() - 1;
  }

  // Strings that recur close together (a value repeated across entries, the
  // keys of sibling dictionaries) are stored once. A small table of recent
  // strings finds them without the cache misses of a map over every string
  // of a large value.
  uint64_t addString(const std::string& text) {
    const size_t hash = std::hash<std::string_view>()(text);
    Recent& slot = recent_[hash % kRecentSlots];
    if (slot.text != nullptr && slot.hash == hash && *slot.text == text) return slot.index;
    slot = Recent{&text, hash, newObject()};
    putString(text);
    return slot.index;
  }

  uint64_t add(const PrefValue& value) {
    switch (value.type()) {
      case PrefValue::Type::String:
        return addString(*value.asString());
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary: {
        const size_t count = value.isArray() ? value.asArray()->size() : 2 * value.asDict()->size();
        const uint64_t index = newObject();
        pending_.push_back(containers_.size());
        containers_.push_back(Container{&value, index, refs_.size()});
        refs_.resize(refs_.size() + count);
        return index;
      }
      default: {
        const uint64_t index = newObject();
        putScalar(value);
        return index;
      }
    }
  }

  void expand(size_t container) {
    const PrefValue& value = *containers_[container].value;
    size_t at = containers_[container].refs;
    if (const PrefValue::Array* a = value.asArray()) {
      for (const PrefValue& element : *a) refs_[at++] = add(element);
      return;
    }
    const PrefDict& dict = *value.asDict();
    const size_t count = dict.size();
    for (const PrefDict::Entry& entry : dict) {
      refs_[at] = addString(entry.key);
      refs_[at + count] = add(entry.value);
      ++at;
    }
  }

  void putString(const std::string& text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii) {
      putMarker(out_, 0x5, text.size());
      out_ += text;
      return;
    }
    scratch_.clear();
    putMarker(out_, 0x6, utf8::appendUtf16BE(scratch_, text));
    out_ += scratch_;
  }

  void putInteger(const PrefValue::Integer& i) {
    if (i.isUnsigned) {
      out_ += static_cast<char>(0x14);
      putBE(out_, 0, 8);
      putBE(out_, static_cast<uint64_t>(i.bits), 8);
    } else if (i.bits < 0) {
      out_ += static_cast<char>(0x13);
      putBE(out_, static_cast<uint64_t>(i.bits), 8);
    } else {
      const size_t n = byteSize(static_cast<uint64_t>(i.bits));
      out_ += static_cast<char>(0x10 | std::countr_zero(n));
      putBE(out_, static_cast<uint64_t>(i.bits), n);
    }
  }

  void putScalar(const PrefValue& v) {
    switch (v.type()) {
      case PrefValue::Type::Integer:
        putInteger(*v.asInteger());
        break;
      case PrefValue::Type::Real:
        out_ += static_cast<char>(0x23);
        putBE(out_, std::bit_cast<uint64_t>(*v.asReal()), 8);
        break;
      case PrefValue::Type::Boolean:
        out_ += static_cast<char>(*v.asBoolean() ? 0x09 : 0x08);
        break;
      case PrefValue::Type::Date:
        out_ += static_cast<char>(0x33);
        putBE(out_, std::bit_cast<uint64_t>(v.asDate()->secondsSince2001), 8);
        break;
      case PrefValue::Type::Data: {
        const PrefValue::Data& data = *v.asData();
        putMarker(out_, 0x4, data.size());
        out_.append(reinterpret_cast<const char*>(data.data()), data.size());
        break;
      }
      case PrefValue::Type::String:
      case PrefValue::Type::Array:
      case PrefValue::Type::Dictionary:
        break;
    }
  }

  std::string finish() {
    const size_t refSize = byteSize(offsets_.size() - 1);
    // Room for the containers (a marker of at most ten bytes and the
    // references each), the offset table and the trailer, so that the tail
    // is written without regrowing.
    const size_t containerBytes = containers_.size() * 10 + refs_.size() * refSize;
    const size_t offsetBound = byteSize(out_.size() + containerBytes);
    out_.reserve(out_.size() + containerBytes + offsets_.size() * offsetBound + 32);
    for (size_t c = 0; c < containers_.size(); ++c) {
      const Container& container = containers_[c];
      const size_t end = c + 1 < containers_.size() ? containers_[c + 1].refs : refs_.size();
      offsets_[container.index] = out_.size();
      const bool isArray = container.value->isArray();
      putMarker(out_, isArray ? 0xA : 0xD, isArray ? end - container.refs : (end - container.refs) / 2);
      appendAllBE(out_, refs_.data() + container.refs, end - container.refs, refSize);
    }
    const uint64_t table = out_.size();
    const size_t offsetSize = byteSize(table);
    appendAllBE(out_, offsets_.data(), offsets_.size(), offsetSize);
    out_.append(6, '\0');
    out_ += static_cast<char>(offsetSize);
    out_ += static_cast<char>(refSize);
    putBE(out_, offsets_.size(), 8);
    putBE(out_, 0, 8);
    putBE(out_, table, 8);
    return std::move(out_);
  }

  std::string out_ = std::string(kBinaryMagic);
  std::vector<uint64_t> offsets_;
  std::vector<Container> containers_;
  std::vector<uint64_t> refs_;
  std::vector<size_t> pending_;
  std::vector<Recent> recent_ = std::vector<Recent>(kRecentSlots);
  std::string scratch_;
};

}  // namespace

std::string writeBinaryPlist(const PrefValue& root) { return BinaryWriter().write(root); }

}  // namespace kb::plist
