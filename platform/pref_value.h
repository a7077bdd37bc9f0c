// A preference value: one of the property-list types, held by value.
//
// A PrefValue behaves as an independent value: a change through one copy is
// never seen through another, so a value obtained from the store is always
// the caller's own. Strings, data, arrays and dictionaries are shared between
// copies until one of them is changed (copy on write): copying is constant
// time, and the first non-const access to a shared container copies it (its
// elements, not their own contents), so only the changed path is duplicated.
// Strings never change in place; short ones are held inside the value.
// A pointer or reference obtained through a non-const accessor is valid
// until its owner is next copied or changed. Absent is modelled as
// std::optional<PrefValue>.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/block_sequence.h"
#include "platform/pref_array.h"
#include "platform/pref_string.h"
#include "platform/shared_box.h"

namespace kb {

class PrefValue;

// A dictionary with string keys that keeps its entries in insertion order.
// Replacing a key keeps its place, a new key goes at the end. Lookups are
// hashed, so every operation but iteration is constant time on average.
// Copies share their entries until one of them is changed; a changed copy
// still shares the blocks of entries that it has not changed.
class PrefDict {
 public:
  struct Entry;
  class const_iterator;

  // Entries are kept in blocks of this many that never move, so a growing
  // dictionary never copies the entries it holds; the first block grows up
  // to this size.
  static constexpr size_t kEntriesPerBlock = 1024;

  PrefDict();
  PrefDict(const PrefDict&);
  PrefDict(PrefDict&&) noexcept;
  PrefDict& operator=(const PrefDict&);
  PrefDict& operator=(PrefDict&&) noexcept;
  ~PrefDict();

  size_t size() const;
  bool empty() const { return size() == 0; }

  // The value under `key`, or nullptr. The pointer is valid until the next
  // change or copy of this dictionary.
  const PrefValue* find(std::string_view key) const;
  PrefValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  void set(PrefString key, PrefValue value);
  // Asks the processor to fetch the part of the index where `key` is looked
  // up, some steps ahead of a find or set of it, so that a large dictionary
  // filled or searched key after key waits less on memory. Only a hint:
  // it changes nothing.
  void prefetch(std::string_view key) const;
  // Removes `key`; answers whether it was there.
  bool erase(std::string_view key);

  std::vector<std::string> keys() const;

  // Whether this dictionary and `other` are copies that share all their
  // entries, and so are equal. Copies that share only some blocks of entries
  // (one was changed after the copy) answer false.
  bool sharesEntriesWith(const PrefDict& other) const { return storage_ == other.storage_; }

  // Makes room for `count` entries without rehashing.
  void reserve(size_t count);
  // Gives back the room of the index, for a large dictionary that will
  // mostly be walked rather than searched, such as one just read from a
  // file; the next lookup builds the index again.
  void releaseIndex();

  const_iterator begin() const;
  const_iterator end() const;
  // Iterators to the entries at 0, step, 2 * step and so on below size(); in
  // time linear in their number while the dictionary holds no erased entry.
  std::vector<const_iterator> every(size_t step) const;

  // Calls fn(key, value&) for every entry in order; fn may change the value
  // but not the dictionary.
  template <typename Fn>
  void forEachMutable(Fn&& fn);

 private:
  struct Storage;
  using EntryBlocks = BlockSequence<Entry, kEntriesPerBlock>;
  // This dictionary's own storage, copied first when another copy shares it.
  Storage& unshared();
  // Drops this dictionary's reference to its storage.
  void release() noexcept;
  // Gives this dictionary a storage of its own if its index is released.
  void unshareIfReleased();
  // Compares storages first: copies that share theirs are equal.
  friend bool operator==(const PrefDict& a, const PrefDict& b);

  // Shared by the copies that hold a reference to it (counted in the
  // storage); absent while the dictionary is empty and was never changed.
  Storage* storage_ = nullptr;
};

class PrefValue {
 public:
  enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };

  using Array = PrefArray;
  using Data = std::vector<uint8_t>;

  // An integer as a property list stores it: 64 bits and whether they are
  // read as an unsigned number (only for values above the signed range).
  struct Integer {
    int64_t bits = 0;
    bool isUnsigned = false;
  };
  // A point in time, in seconds since 2001-01-01T00:00:00Z.
  struct Date {
    double secondsSince2001 = 0;
  };

  // The boolean false; present so that containers can be sized.
  PrefValue() : PrefValue(Tag::Boolean, std::in_place_type<bool>, false) {}
  PrefValue(PrefString s) {
    // A PrefString's last byte is its string tag.
    ::new (static_cast<void*>(bytes_)) PrefString(std::move(s));
  }
  PrefValue(std::string_view s) : PrefValue(PrefString(s)) {}
  PrefValue(const std::string& s) : PrefValue(PrefString(s)) {}
  PrefValue(const char* s) : PrefValue(PrefString(s)) {}
  PrefValue(Array a) : PrefValue(Tag::Array, std::in_place_type<PrefArray>, std::move(a)) {}
  PrefValue(PrefDict d) : PrefValue(Tag::Dictionary, std::in_place_type<PrefDict>, std::move(d)) {}

  PrefValue(const PrefValue& other) noexcept { copyFrom(other); }
  PrefValue(PrefValue&& other) noexcept { moveFrom(other); }
  PrefValue& operator=(const PrefValue& other) noexcept {
    if (this != &other) {
      destroy();
      copyFrom(other);
    }
    return *this;
  }
  PrefValue& operator=(PrefValue&& other) noexcept {
    if (this != &other) {
      destroy();
      moveFrom(other);
    }
    return *this;
  }
  ~PrefValue() { destroy(); }

  static PrefValue integer(int64_t v) { return PrefValue(Tag::Integer, std::in_place_type<Integer>, Integer{v, false}); }
  static PrefValue unsignedInteger(uint64_t v);
  static PrefValue real(double v) { return PrefValue(Tag::Real, std::in_place_type<double>, v); }
  static PrefValue boolean(bool v) { return PrefValue(Tag::Boolean, std::in_place_type<bool>, v); }
  static PrefValue date(double secondsSince2001) {
    return PrefValue(Tag::Date, std::in_place_type<Date>, Date{secondsSince2001});
  }
  static PrefValue data(Data bytes) { return PrefValue(Tag::Data, std::in_place_type<SharedData>, std::move(bytes)); }

  Type type() const { return kTypeOfTag[static_cast<uint8_t>(tag())]; }
  bool isString() const { return type() == Type::String; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isArray() const { return type() == Type::Array; }
  bool isDict() const { return type() == Type::Dictionary; }

  // Typed views; nullptr when the value has another type.
  const PrefString* asString() const;
  const Array* asArray() const;
  Array* asArray();
  const PrefDict* asDict() const { return holds(Tag::Dictionary) ? as<PrefDict>() : nullptr; }
  PrefDict* asDict() { return holds(Tag::Dictionary) ? as<PrefDict>() : nullptr; }
  const Data* asData() const;
  const Integer* asInteger() const { return holds(Tag::Integer) ? as<Integer>() : nullptr; }
  const double* asReal() const { return holds(Tag::Real) ? as<double>() : nullptr; }
  const bool* asBoolean() const { return holds(Tag::Boolean) ? as<bool>() : nullptr; }
  const Date* asDate() const { return holds(Tag::Date) ? as<Date>() : nullptr; }

  // True for the boolean true and for a non-zero integer or real.
  bool boolValue() const;
  // An integer as itself, a real truncated toward zero and saturated, a
  // boolean as 1 or 0, a string's leading decimal integer (0 when it has none),
  // 0 for every other type.
  int64_t integerValue() const;

  // The one-line textual form used in log messages: strings as themselves,
  // arrays as "(a, b)", dictionaries as "{k = v;}", data as "<hex>", dates in
  // ISO 8601 UTC.
  std::string description() const;

  // Deep equality: numbers by numeric value (1 equals 1.0), a boolean only to
  // a boolean, containers element by element.
  friend bool operator==(const PrefValue& a, const PrefValue& b);

 private:
  friend class PrefDict;
  friend class PrefDict::const_iterator;

  // Data is held out of line and shared between copies, as an array's
  // elements are.
  using SharedData = SharedBox<Data>;

  // A value takes 16 bytes, the last of which is its tag. The bytes before it
  // hold an integer (its bits, then its isUnsigned flag), a real, a boolean,
  // a date, a string (as a PrefString, whose last byte is one of the two
  // string tags), or the one pointer of data, an array or a dictionary.
  // Erased is the mark a dictionary leaves in the place of an erased entry;
  // never the value of a live entry, so type() never sees it.
  enum class Tag : uint8_t {
    Integer,
    InlineString = PrefString::kInline,
    HeapString = PrefString::kHeap,
    Real,
    Boolean,
    Date,
    Data,
    Array,
    Dictionary,
    Erased
  };
  static constexpr Type kTypeOfTag[] = {Type::Integer, Type::String, Type::String,     Type::Real,
                                        Type::Boolean, Type::Date,   Type::Data,       Type::Array,
                                        Type::Dictionary, Type::Boolean};

  // Builds the alternative in place over cleared bytes, then sets the tag.
  template <typename T, typename... Args>
  PrefValue(Tag tag, std::in_place_type_t<T>, Args&&... args) {
    std::memset(bytes_, 0, sizeof bytes_);
    ::new (static_cast<void*>(bytes_)) T(std::forward<Args>(args)...);
    setTag(tag);
  }

  static PrefValue erased() { return PrefValue(Tag::Erased, std::in_place_type<bool>, false); }
  bool isErased() const { return holds(Tag::Erased); }

  Tag tag() const { return static_cast<Tag>(bytes_[kTagByte]); }
  void setTag(Tag tag) { bytes_[kTagByte] = static_cast<unsigned char>(tag); }
  bool holds(Tag t) const { return tag() == t; }
  bool holdsString() const { return holds(Tag::InlineString) || holds(Tag::HeapString); }
  static constexpr size_t kTagByte = 15;

  template <typename T>
  const T* as() const {
    return std::launder(reinterpret_cast<const T*>(bytes_));
  }
  template <typename T>
  T* as() {
    return std::launder(reinterpret_cast<T*>(bytes_));
  }

  // Whether the value is one of the four kinds held through a pointer to a
  // shared block; the others are copied, moved and dropped as plain bytes.
  bool isShared() const {
    constexpr uint64_t kShared = 1u << static_cast<unsigned>(Tag::HeapString) | 1u << static_cast<unsigned>(Tag::Data) |
                                 1u << static_cast<unsigned>(Tag::Array) |
                                 1u << static_cast<unsigned>(Tag::Dictionary);
    const uint64_t t = static_cast<uint64_t>(tag());
    return ((kShared >> t) & 1) != 0;
  }
  void copyFrom(const PrefValue& other) noexcept {
    if (other.isShared()) {
      copyShared(other);
    } else {
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
  }
  void moveFrom(PrefValue& other) noexcept {
    if (other.isShared()) {
      moveShared(other);
    } else {
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    }
  }
  void destroy() noexcept {
    if (isShared()) destroyShared();
  }
  // Takes another reference to the shared block of `other`.
  void copyShared(const PrefValue& other) noexcept;
  // Takes over the shared block of `other`, which is left empty, as a
  // moved-from container.
  void moveShared(PrefValue& other) noexcept;
  void destroyShared() noexcept;

  alignas(8) unsigned char bytes_[16];
};

// An erased entry keeps its place, with an empty key and an erased value,
// until the dictionary is compacted.
struct PrefDict::Entry {
  PrefString key;
  PrefValue value;
};

class PrefDict::const_iterator {
 public:
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;

  const_iterator() = default;
  const Entry& operator*() const { return *at_; }
  const Entry* operator->() const { return at_.operator->(); }
  const_iterator& operator++() {
    ++at_;
    skip();
    return *this;
  }
  bool operator==(const const_iterator& o) const { return at_ == o.at_; }
  bool operator!=(const const_iterator& o) const { return !(at_ == o.at_); }

 private:
  friend class PrefDict;
  explicit const_iterator(EntryBlocks::const_iterator at) : at_(at) { skip(); }
  void skip() {
    while (at_ != EntryBlocks::const_iterator() && at_->value.isErased()) ++at_;
  }
  EntryBlocks::const_iterator at_;
};

struct PrefDict::Storage {
  // Small dictionaries are searched in order; larger ones through an
  // open-addressing index of entry positions.
  static constexpr size_t kIndexedFrom = 9;

  // One slot of the index: an entry's position plus one (0 is a free slot)
  // and the low 32 bits of its key's hash, which choose the slot's home and
  // let probing read the entries only on a likely match.
  struct Slot {
    uint32_t position = 0;
    uint32_t hash = 0;
  };

  Storage() = default;
  // Shares the entry blocks of `other`, dead entries included, and copies
  // its index, which stays valid since every entry keeps its position.
  Storage(const Storage& other);
  Storage& operator=(const Storage&) = delete;

  // The index size for `count` live entries: a power of two, at most three
  // quarters full.
  static size_t indexCapacityFor(size_t count);

  size_t findEntry(std::string_view key, size_t hash) const;
  // Builds the index again if it was released. Copies on different threads
  // may search the same storage, so the index is built under a lock and
  // published through `released`.
  void ensureIndexed() const;
  // Builds an index of `capacity` slots over the live entries, hashing them.
  void indexEntries(size_t capacity);
  // Moves the index to `capacity` slots from the hashes its slots keep.
  void growIndex(size_t capacity);
  void place(Slot slot);
  void eraseFromIndex(size_t slot);
  void compact();

  // The number of dictionaries sharing this storage.
  std::atomic<uint32_t> refs{1};
  // Entries in insertion order; erased ones stay as dead entries until they
  // outnumber the live ones. Changing an entry through entries.mut() copies
  // its block first when another storage shares it.
  EntryBlocks entries;
  // Linear-probing table, or empty while the dictionary is small or its
  // index is released. Read only after `released` was seen false.
  std::vector<Slot> slots;
  size_t live = 0;
  // Whether the index was released and not built again since.
  std::atomic<bool> released{false};
};

inline size_t PrefDict::size() const { return storage_ ? storage_->live : 0; }

template <typename Fn>
void PrefDict::forEachMutable(Fn&& fn) {
  if (empty()) return;
  unshared().entries.forEach([&fn](Entry& e) {
    if (!e.value.isErased()) fn(static_cast<const PrefString&>(e.key), e.value);
  });
}

inline const PrefString* PrefValue::asString() const { return holdsString() ? as<PrefString>() : nullptr; }

inline const PrefValue::Data* PrefValue::asData() const {
  return holds(Tag::Data) ? &as<SharedData>()->get() : nullptr;
}

inline const PrefValue::Array* PrefValue::asArray() const { return holds(Tag::Array) ? as<PrefArray>() : nullptr; }

inline PrefValue::Array* PrefValue::asArray() { return holds(Tag::Array) ? as<PrefArray>() : nullptr; }

inline const PrefValue* PrefArray::data() const noexcept { return block_ ? block_->elements() : nullptr; }
inline PrefArray::const_iterator PrefArray::end() const noexcept { return data() + size(); }
inline PrefArray::iterator PrefArray::end() { return data() + size(); }
inline const PrefValue& PrefArray::operator[](size_t i) const noexcept { return data()[i]; }
inline PrefValue& PrefArray::operator[](size_t i) { return data()[i]; }
inline PrefArray::iterator PrefArray::erase(const_iterator at) { return erase(at, at + 1); }

template <typename Remove>
size_t erase_if(PrefArray& array, Remove&& remove) {
  PrefValue* kept = array.begin();
  for (PrefValue& element : array) {
    if (remove(static_cast<const PrefValue&>(element))) continue;
    if (&element != kept) *kept = std::move(element);
    ++kept;
  }
  const size_t removed = static_cast<size_t>(array.end() - kept);
  array.resize(array.size() - removed);
  return removed;
}

inline PrefValue* PrefArray::data() {
  if (!block_) return nullptr;
  if (!alone()) reallocate(capacity_);
  return block_->elements();
}

template <typename... Args>
PrefValue& PrefArray::emplace_back(Args&&... args) {
  // Built first: an argument may refer to an element, which making room moves.
  PrefValue value(std::forward<Args>(args)...);
  roomForOneMore();
  PrefValue* at = block_->elements() + block_->size;
  ::new (static_cast<void*>(at)) PrefValue(std::move(value));
  ++block_->size;
  return *at;
}

bool operator==(const PrefDict& a, const PrefDict& b);

using OptionalValue = std::optional<PrefValue>;

// The absent-aware forms: absent is false, 0 and "(null)".
bool boolValue(const OptionalValue& v);
int64_t integerValue(const OptionalValue& v);
std::string describe(const OptionalValue& v);
// Absent equals only absent.
bool deepEqual(const OptionalValue& a, const OptionalValue& b);

// Same type and same content at every level, entries in the same order:
// integers with their signedness, reals and dates by their bits, so that 1
// and 1.0 differ, and so do 0.0 and -0.0. What decides whether stored
// content changed. Walks with an explicit stack, and stops at containers
// that copies still share.
bool identicalValues(const PrefValue& a, const PrefValue& b);
bool identicalValues(const PrefDict& a, const PrefDict& b);

// The modes of a deep copy. Every copy is independent and changeable (its
// containers are copied when first changed); the mode records what the
// caller intends.
enum class MutabilityOption { MutableContainers, MutableContainersAndLeaves };
PrefValue deepMutableCopy(const PrefValue& v, MutabilityOption mode);
OptionalValue deepMutableCopy(const OptionalValue& v, MutabilityOption mode);

// Appends data as its description shows it: "<" hex digits ">".
void appendDataDescription(std::string& out, const PrefValue::Data& bytes);
// Appends an integer in decimal, read as unsigned when it is stored so.
void appendIntegerDescription(std::string& out, const PrefValue::Integer& integer);

// Helpers for building values in code.
PrefValue stringArray(const std::vector<std::string>& items);
// The string elements of an array value, in order; other elements are skipped.
std::vector<std::string> stringElements(const PrefValue::Array& array);

}  // namespace kb
