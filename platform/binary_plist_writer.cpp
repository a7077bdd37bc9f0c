#include <bit>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include "platform/binary_plist.h"
#include "platform/plist_unicode.h"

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
  for (size_t i = n; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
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

class BinaryWriter {
 public:
  std::string write(const PrefValue& root) {
    add(root);
    while (!pending_.empty()) {
      const size_t index = pending_.back();
      pending_.pop_back();
      expand(index);
    }
    return serialise();
  }

 private:
  // One object of the table: a value, or the string of a dictionary key, and
  // where its child references start in refs_.
  struct Entry {
    const PrefValue* value;
    const std::string* text;
    size_t refs;
  };

  uint64_t addString(const std::string& text) {
    auto [it, inserted] = strings_.try_emplace(text, objects_.size());
    if (inserted) objects_.push_back(Entry{nullptr, &text, 0});
    return it->second;
  }

  uint64_t add(const PrefValue& value) {
    if (const std::string* s = value.asString()) return addString(*s);
    const uint64_t index = objects_.size();
    size_t refs = 0;
    if (const PrefValue::Array* a = value.asArray()) {
      refs = refs_.size();
      refs_.resize(refs + a->size());
      pending_.push_back(index);
    } else if (const PrefDict* d = value.asDict()) {
      refs = refs_.size();
      refs_.resize(refs + 2 * d->size());
      pending_.push_back(index);
    }
    objects_.push_back(Entry{&value, nullptr, refs});
    return index;
  }

  void expand(size_t index) {
    const PrefValue& value = *objects_[index].value;
    size_t at = objects_[index].refs;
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

  void putString(std::string& out, const std::string& text) {
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<uint8_t>(c) < 0x80;
    if (ascii) {
      putMarker(out, 0x5, text.size());
      out += text;
      return;
    }
    scratch_.clear();
    putMarker(out, 0x6, appendUtf16BE(scratch_, text));
    out += scratch_;
  }

  void putInteger(std::string& out, const PrefValue::Integer& i) {
    if (i.isUnsigned) {
      out += static_cast<char>(0x14);
      putBE(out, 0, 8);
      putBE(out, static_cast<uint64_t>(i.bits), 8);
    } else if (i.bits < 0) {
      out += static_cast<char>(0x13);
      putBE(out, static_cast<uint64_t>(i.bits), 8);
    } else {
      const size_t n = byteSize(static_cast<uint64_t>(i.bits));
      out += static_cast<char>(0x10 | std::countr_zero(n));
      putBE(out, static_cast<uint64_t>(i.bits), n);
    }
  }

  void putObject(std::string& out, const Entry& entry, size_t refSize) {
    if (entry.text) {
      putString(out, *entry.text);
      return;
    }
    const PrefValue& v = *entry.value;
    switch (v.type()) {
      case PrefValue::Type::String:
        putString(out, *v.asString());
        break;
      case PrefValue::Type::Integer:
        putInteger(out, *v.asInteger());
        break;
      case PrefValue::Type::Real:
        out += static_cast<char>(0x23);
        putBE(out, std::bit_cast<uint64_t>(*v.asReal()), 8);
        break;
      case PrefValue::Type::Boolean:
        out += static_cast<char>(*v.asBoolean() ? 0x09 : 0x08);
        break;
      case PrefValue::Type::Date:
        out += static_cast<char>(0x33);
        putBE(out, std::bit_cast<uint64_t>(v.asDate()->secondsSince2001), 8);
        break;
      case PrefValue::Type::Data: {
        const PrefValue::Data& data = *v.asData();
        putMarker(out, 0x4, data.size());
        out.append(reinterpret_cast<const char*>(data.data()), data.size());
        break;
      }
      case PrefValue::Type::Array: {
        const size_t count = v.asArray()->size();
        putMarker(out, 0xA, count);
        for (size_t i = 0; i < count; ++i) putBE(out, refs_[entry.refs + i], refSize);
        break;
      }
      case PrefValue::Type::Dictionary: {
        const size_t count = 2 * v.asDict()->size();
        putMarker(out, 0xD, count / 2);
        for (size_t i = 0; i < count; ++i) putBE(out, refs_[entry.refs + i], refSize);
        break;
      }
    }
  }

  std::string serialise() {
    const size_t refSize = byteSize(objects_.size() - 1);
    std::string out(kBinaryMagic);
    std::vector<uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const Entry& entry : objects_) {
      offsets.push_back(out.size());
      putObject(out, entry, refSize);
    }
    const uint64_t table = out.size();
    const size_t offsetSize = byteSize(offsets.back());
    for (uint64_t offset : offsets) putBE(out, offset, offsetSize);
    out.append(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize);
    putBE(out, objects_.size(), 8);
    putBE(out, 0, 8);
    putBE(out, table, 8);
    return out;
  }

  std::vector<Entry> objects_;
  std::vector<uint64_t> refs_;
  std::vector<size_t> pending_;
  std::unordered_map<std::string_view, uint64_t> strings_;
  std::string scratch_;
};

}  // namespace

std::string writeBinaryPlist(const PrefValue& root) { return BinaryWriter().write(root); }

}  // namespace kb::plist
