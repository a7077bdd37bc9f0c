// A preference value: one of the property-list types, held by value.
//
// A PrefValue behaves as an independent value: a change through one copy is
// never seen through another, so a value obtained from the store is always
// the caller's own. Data, arrays and dictionaries are held through shared
// ownership of an immutable container, shared between copies until one of
// them is changed (copy on write): copying is constant time, and the first
// non-const access to a shared container copies it (its elements, not their
// own contents), so only the changed path is duplicated. A pointer or
// reference obtained through a non-const accessor is valid until its owner
// is next copied or changed. Absent is modelled as std::optional<PrefValue>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kb {

class PrefValue;

// A dictionary with string keys that keeps its entries in insertion order.
// Replacing a key keeps its place, a new key goes at the end, and erasing a
// key moves the entries after it up. A small dictionary is searched in
// order, a larger one through a hash index, so that finding and setting a
// key are constant time on average; erasing is linear in the size. Copies
// share their entries until one of them is changed; a large dictionary that
// copies share is then changed by keeping its own changes over the shared
// entries (see Changes) rather than by copying them all.
class PrefDict {
 public:
  struct Entry;
  class const_iterator;

  size_t size() const;
  bool empty() const { return size() == 0; }

  // The value under `key`, or nullptr. The pointer is valid until the next
  // change or copy of this dictionary.
  const PrefValue* find(std::string_view key) const;
  PrefValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  void set(std::string key, PrefValue value);
  // Removes `key`; answers whether it was there.
  bool erase(std::string_view key);

  std::vector<std::string> keys() const;

  // Makes room for `count` entries without moving them or rehashing; a
  // dictionary that keeps its changes over shared entries takes no room.
  void reserve(size_t count);

  // The dictionary that set() of each entry in turn makes (a key given again
  // keeps the place of its first entry and takes the later value), indexed
  // once: how the codecs build the dictionaries they read.
  static PrefDict fromEntries(std::vector<Entry> entries);

  const_iterator begin() const;
  const_iterator end() const;

  // Calls fn(key, value&) for every entry in order; fn may change the value
  // but not the dictionary.
  template <typename Fn>
  void forEachMutable(Fn&& fn);

  // Whether this dictionary and `other` are copies that share their entries,
  // and so are equal.
  bool sharesEntriesWith(const PrefDict& other) const {
    return storage_ == other.storage_ && changes_ == other.changes_;
  }
  // The same for copies that share their entries, and for no other
  // dictionary alive at the same time (see PrefValue::sharedIdentity).
  std::pair<const void*, const void*> sharedIdentity() const { return {storage_.get(), changes_.get()}; }

 private:
  struct Storage;
  struct Changes;
  // This dictionary's own storage with every entry in it, copied first when
  // another copy shares it.
  Storage& unshared();
  // The changes this dictionary keeps over entries that other copies share,
  // its own to change; nullptr when it changes a storage of its own instead.
  Changes* changesOverShared();
  // Gives the dictionary a storage of its own with every entry in it.
  void flatten();
  // Flattens the dictionary once its changes are a large share of it.
  void flattenWhenLarge();

  // Absent while the dictionary is empty and was never changed.
  std::shared_ptr<const Storage> storage_;
  // Absent unless the entries of `storage_` are shared and this dictionary
  // keeps its changes over them.
  std::shared_ptr<const Changes> changes_;
};

class PrefValue {
 public:
  enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };

  using Array = std::vector<PrefValue>;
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
  PrefValue() : v_(std::in_place_type<bool>, false) {}
  PrefValue(std::string s) : v_(std::in_place_type<std::string>, std::move(s)) {}
  PrefValue(std::string_view s) : v_(std::in_place_type<std::string>, s) {}
  PrefValue(const char* s) : v_(std::in_place_type<std::string>, s) {}
  PrefValue(Array a) : v_(std::in_place_type<SharedArray>, std::make_shared<Array>(std::move(a))) {}
  PrefValue(PrefDict d) : v_(std::in_place_type<PrefDict>, std::move(d)) {}

  static PrefValue integer(int64_t v) { return PrefValue(std::in_place_type<Integer>, Integer{v, false}); }
  static PrefValue unsignedInteger(uint64_t v);
  static PrefValue real(double v) { return PrefValue(std::in_place_type<double>, v); }
  static PrefValue boolean(bool v) { return PrefValue(std::in_place_type<bool>, v); }
  static PrefValue date(double secondsSince2001) { return PrefValue(std::in_place_type<Date>, Date{secondsSince2001}); }
  static PrefValue data(Data bytes) {
    return PrefValue(std::in_place_type<SharedData>, std::make_shared<Data>(std::move(bytes)));
  }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isString() const { return type() == Type::String; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isArray() const { return type() == Type::Array; }
  bool isDict() const { return type() == Type::Dictionary; }

  // Typed views; nullptr when the value has another type.
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const Array* asArray() const;
  Array* asArray();
  const PrefDict* asDict() const { return std::get_if<PrefDict>(&v_); }
  PrefDict* asDict() { return std::get_if<PrefDict>(&v_); }
  const Data* asData() const;
  const Integer* asInteger() const { return std::get_if<Integer>(&v_); }
  const double* asReal() const { return std::get_if<double>(&v_); }
  const bool* asBoolean() const { return std::get_if<bool>(&v_); }
  const Date* asDate() const { return std::get_if<Date>(&v_); }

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

  // Whether this array and `other` are copies that share their elements,
  // and so are equal; false when either is not an array.
  bool sharesElementsWith(const PrefValue& other) const;

  // What the copies of an array or a dictionary have in common while they
  // share their elements or entries, and no other container alive at the
  // same time has: a key under which to keep what was worked out for a
  // container, for as long as a copy of it is kept beside. Null for the
  // other types and for an empty dictionary never changed.
  std::pair<const void*, const void*> sharedIdentity() const;

  // Deep equality: numbers by numeric value (1 equals 1.0), a boolean only to
  // a boolean, containers element by element.
  friend bool operator==(const PrefValue& a, const PrefValue& b);

 private:
  // The containers shared between copies; each is made as a non-const
  // object, and changed in place only while no other copy holds it.
  using SharedData = std::shared_ptr<const Data>;
  using SharedArray = std::shared_ptr<const Array>;
  // In the order of Type.
  using Repr = std::variant<std::string, Integer, double, bool, Date, SharedData, SharedArray, PrefDict>;

  template <typename T, typename... Args>
  explicit PrefValue(std::in_place_type_t<T> type, Args&&... args) : v_(type, std::forward<Args>(args)...) {}

  Repr v_;
};

struct PrefDict::Entry {
  std::string key;
  PrefValue value;
};

struct PrefDict::Storage {
  // Dictionaries of fewer entries are searched in order; larger ones
  // through the index.
  static constexpr size_t kIndexedFrom = 9;

  // One slot of the index: an entry's position plus one (0 is a free slot)
  // and the low 32 bits of its key's hash, which choose the slot's home and
  // let probing read the entries only on a likely match.
  struct Slot {
    uint32_t position = 0;
    uint32_t hash = 0;
  };

  // The index size for `count` entries: a power of two, at most three
  // quarters full.
  static size_t indexCapacityFor(size_t count);

  // The position of `key`, or entries.size() when it is not there.
  size_t findEntry(std::string_view key, size_t hash) const;
  // Builds an index of `capacity` slots over the entries.
  void indexEntries(size_t capacity);
  void place(Slot slot);
  // Takes the entry at `position` out of the index and moves the positions
  // after it up by one.
  void eraseFromIndex(size_t position, size_t hash);
  // Sets `key`, whose hash is `hash`, as PrefDict::set does.
  void assign(std::string key, PrefValue value, size_t hash);
  // Erases the entry at `position`, whose key's hash is `hash`.
  void eraseAt(size_t position, size_t hash);

  std::vector<Entry> entries;
  // Linear-probing table, or empty while the dictionary is small.
  std::vector<Slot> slots;
};

// The changes of a dictionary over the entries of a storage that its copies
// share: which entries are erased and which replaced (a bit for each entry of
// the storage), the replacements, and the keys added since, in order. A
// dictionary of 20,000 usage-history entries that a step copies to erase one
// entry, or to rename a few hundred, keeps those changes here instead of
// copying 1.4 MB of entries (and at scale 16, 23 MB for each such copy, three
// of which a run held at once). Used from kChangesFrom entries on, and given
// up for a storage of its own once the changes pass a quarter of the entries.
struct PrefDict::Changes {
  static constexpr size_t kChangesFrom = 256;

  explicit Changes(size_t baseCount) : erased((baseCount + 63) / 64), replaced((baseCount + 63) / 64) {}

  static bool bit(const std::vector<uint64_t>& bits, size_t position) {
    return (bits[position / 64] >> (position % 64)) & 1;
  }
  static void setBit(std::vector<uint64_t>& bits, size_t position, bool on) {
    const uint64_t mask = uint64_t{1} << (position % 64);
    bits[position / 64] = on ? bits[position / 64] | mask : bits[position / 64] & ~mask;
  }
  bool isErased(size_t position) const { return bit(erased, position); }
  bool isReplaced(size_t position) const { return bit(replaced, position); }
  size_t count() const { return erasedCount + replacements.size() + added.entries.size(); }

  std::vector<uint64_t> erased;
  std::vector<uint64_t> replaced;
  size_t erasedCount = 0;
  // By the position of the entry of the storage each one replaces.
  std::unordered_map<uint32_t, Entry> replacements;
  Storage added;
};

// Walks the entries in order: those of the storage, with the changes over it
// when there are any, then the keys added.
class PrefDict::const_iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;
  using pointer = const Entry*;
  using reference = const Entry&;

  const_iterator() = default;

  reference operator*() const { return *at_; }
  pointer operator->() const { return at_; }
  const_iterator& operator++() {
    if (changes_) {
      settle(position_ + 1);
    } else {
      ++at_;
    }
    return *this;
  }
  const_iterator operator++(int) {
    const_iterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

 private:
  friend class PrefDict;
  explicit const_iterator(const Entry* at) : at_(at) {}
  const_iterator(const Storage* base, const Changes* changes) : base_(base), changes_(changes) { settle(0); }
  // Moves to the first entry there is at `position` or after; past the end,
  // at_ is null. Positions run over the storage's entries, then the added.
  void settle(size_t position);

  const Entry* at_ = nullptr;
  const Storage* base_ = nullptr;
  const Changes* changes_ = nullptr;
  size_t position_ = 0;
};

inline size_t PrefDict::size() const {
  if (!storage_) return 0;
  if (!changes_) return storage_->entries.size();
  return storage_->entries.size() - changes_->erasedCount + changes_->added.entries.size();
}

inline PrefDict::const_iterator PrefDict::begin() const {
  if (!storage_) return const_iterator(nullptr);
  if (changes_) return const_iterator(storage_.get(), changes_.get());
  return const_iterator(storage_->entries.data());
}
inline PrefDict::const_iterator PrefDict::end() const {
  if (!storage_ || changes_) return const_iterator(nullptr);
  return const_iterator(storage_->entries.data() + storage_->entries.size());
}

template <typename Fn>
void PrefDict::forEachMutable(Fn&& fn) {
  if (empty()) return;
  for (Entry& e : unshared().entries) fn(static_cast<const std::string&>(e.key), e.value);
}

inline const PrefValue::Array* PrefValue::asArray() const {
  const SharedArray* shared = std::get_if<SharedArray>(&v_);
  return shared ? shared->get() : nullptr;
}

inline const PrefValue::Data* PrefValue::asData() const {
  const SharedData* shared = std::get_if<SharedData>(&v_);
  return shared ? shared->get() : nullptr;
}

bool operator==(const PrefDict& a, const PrefDict& b);

// Calls the overload of `visitor` for the type of `v` with its content:
// (const std::string&), (const PrefValue::Integer&), (double) for a real,
// (bool), (const PrefValue::Date&), (const PrefValue::Data&),
// (const PrefValue::Array&) or (const PrefDict&), and answers what it
// answers. The one place that tells the types apart for every rendering of
// a value (the log's description, the text form and JSON).
template <typename Visitor>
decltype(auto) visitValue(const PrefValue& v, Visitor&& visitor) {
  switch (v.type()) {
    case PrefValue::Type::String:
      return visitor(*v.asString());
    case PrefValue::Type::Integer:
      return visitor(*v.asInteger());
    case PrefValue::Type::Real:
      return visitor(*v.asReal());
    case PrefValue::Type::Boolean:
      return visitor(*v.asBoolean());
    case PrefValue::Type::Date:
      return visitor(*v.asDate());
    case PrefValue::Type::Data:
      return visitor(*v.asData());
    case PrefValue::Type::Array:
      return visitor(*v.asArray());
    case PrefValue::Type::Dictionary:
      break;
  }
  return visitor(*v.asDict());
}

using OptionalValue = std::optional<PrefValue>;

// The absent-aware forms: absent is false, 0 and "(null)".
bool boolValue(const OptionalValue& v);
int64_t integerValue(const OptionalValue& v);
// Whether `text` begins, after white space and a sign, with a decimal digit:
// whether the integerValue of the string reads a number from it.
bool hasLeadingInteger(std::string_view text);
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
