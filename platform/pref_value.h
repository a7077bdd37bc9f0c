// A preference value: one of the property-list types, held by value.
//
// A PrefValue behaves as an independent value: a change through one copy is
// never seen through another, so a value obtained from the store is always
// the caller's own. Arrays and dictionaries are shared between copies until
// one of them is changed (copy on write): copying is constant time, and the
// first non-const access to a shared container copies that container's
// elements (not their own contents), so only the changed path is duplicated.
// A pointer or reference obtained through a non-const accessor is valid
// until its owner is next copied or changed. Absent is modelled as
// std::optional<PrefValue>.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kb {

class PrefValue;

// A dictionary with string keys that keeps its entries in insertion order.
// Replacing a key keeps its place, a new key goes at the end. Lookups are
// hashed, so every operation but iteration is constant time on average.
// Copies share their entries until one of them is changed.
class PrefDict {
 public:
  struct Entry;
  class const_iterator;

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
  const PrefValue* find(const std::string& key) const;
  PrefValue* find(const std::string& key);
  bool contains(const std::string& key) const { return find(key) != nullptr; }

  void set(std::string key, PrefValue value);
  // Removes `key`; answers whether it was there.
  bool erase(const std::string& key);

  std::vector<std::string> keys() const;

  // Makes room for `count` entries without rehashing.
  void reserve(size_t count);

  const_iterator begin() const;
  const_iterator end() const;

  // Calls fn(key, value&) for every entry in order; fn may change the value
  // but not the dictionary.
  template <typename Fn>
  void forEachMutable(Fn&& fn);

 private:
  struct Storage;
  // This dictionary's own storage, copied first when another copy shares it.
  Storage& unshared();

  // Absent while the dictionary is empty and was never changed.
  std::shared_ptr<Storage> storage_;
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
  PrefValue(std::string s) : v_(std::move(s)) {}
  PrefValue(const char* s) : v_(std::string(s)) {}
  PrefValue(Array a) : v_(std::in_place_type<SharedArray>, std::make_shared<Array>(std::move(a))) {}
  PrefValue(PrefDict d) : v_(std::move(d)) {}

  static PrefValue integer(int64_t v) { return PrefValue(std::in_place_type<Integer>, Integer{v, false}); }
  static PrefValue unsignedInteger(uint64_t v);
  static PrefValue real(double v) { return PrefValue(std::in_place_type<double>, v); }
  static PrefValue boolean(bool v) { return PrefValue(std::in_place_type<bool>, v); }
  static PrefValue date(double secondsSince2001) { return PrefValue(std::in_place_type<Date>, Date{secondsSince2001}); }
  static PrefValue data(Data bytes) { return PrefValue(std::in_place_type<Data>, std::move(bytes)); }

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
  std::string* asString() { return std::get_if<std::string>(&v_); }
  const Array* asArray() const;
  Array* asArray();
  const PrefDict* asDict() const { return std::get_if<PrefDict>(&v_); }
  PrefDict* asDict() { return std::get_if<PrefDict>(&v_); }
  const Data* asData() const { return std::get_if<Data>(&v_); }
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

  // Deep equality: numbers by numeric value (1 equals 1.0), a boolean only to
  // a boolean, containers element by element.
  friend bool operator==(const PrefValue& a, const PrefValue& b);

 private:
  // An array shared between copies; asArray() on a non-constant value
  // copies the elements first when another copy shares them.
  using SharedArray = std::shared_ptr<Array>;
  using Repr = std::variant<std::string, Integer, double, bool, Date, Data, SharedArray, PrefDict>;
  // Builds the alternative in place; going through a temporary variant makes
  // GCC 12 misreport uninitialised members under the sanitizers.
  template <typename T, typename... Args>
  explicit PrefValue(std::in_place_type_t<T> type, Args&&... args) : v_(type, std::forward<Args>(args)...) {}

  Repr v_;
};

struct PrefDict::Entry {
  std::string key;
  PrefValue value;
  size_t hash = 0;
  bool live = true;
};

class PrefDict::const_iterator {
 public:
  using value_type = Entry;
  using difference_type = std::ptrdiff_t;

  const_iterator() = default;
  const_iterator(const Entry* at, const Entry* end) : at_(at), end_(end) { skip(); }
  const Entry& operator*() const { return *at_; }
  const Entry* operator->() const { return at_; }
  const_iterator& operator++() {
    ++at_;
    skip();
    return *this;
  }
  bool operator==(const const_iterator& o) const { return at_ == o.at_; }
  bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

 private:
  void skip() {
    while (at_ != end_ && !at_->live) ++at_;
  }
  const Entry* at_ = nullptr;
  const Entry* end_ = nullptr;
};

struct PrefDict::Storage {
  // Small dictionaries are searched in order; larger ones through an
  // open-addressing index of entry positions.
  static constexpr size_t kIndexedFrom = 9;

  Storage() = default;
  // Copies the live entries only.
  Storage(const Storage& other);
  Storage& operator=(const Storage&) = delete;

  size_t findEntry(const std::string& key, size_t hash) const;
  void rebuildIndex(size_t capacity);
  void insertIntoIndex(uint32_t position);
  void eraseFromIndex(size_t slot);
  void compact();

  // Entries in insertion order; erased ones stay as dead entries until they
  // outnumber the live ones.
  std::vector<Entry> entries;
  // One slot of the index: an entry's position plus one (0 is a free slot)
  // and the low bits of its key's hash, so that probing reads the entries only
  // on a likely match.
  struct Slot {
    uint32_t position = 0;
    uint32_t hash = 0;
  };
  // Linear-probing table whose size is a power of two at least twice the
  // number of live entries, or 0 while the dictionary is small.
  std::vector<Slot> slots;
  size_t live = 0;
};

inline size_t PrefDict::size() const { return storage_ ? storage_->live : 0; }

template <typename Fn>
void PrefDict::forEachMutable(Fn&& fn) {
  if (empty()) return;
  for (Entry& e : unshared().entries) {
    if (e.live) fn(static_cast<const std::string&>(e.key), e.value);
  }
}

inline const PrefValue::Array* PrefValue::asArray() const {
  const SharedArray* shared = std::get_if<SharedArray>(&v_);
  return shared ? shared->get() : nullptr;
}

inline PrefValue::Array* PrefValue::asArray() {
  SharedArray* shared = std::get_if<SharedArray>(&v_);
  if (!shared) return nullptr;
  if (shared->use_count() > 1) *shared = std::make_shared<Array>(**shared);
  return shared->get();
}

bool operator==(const PrefDict& a, const PrefDict& b);

using OptionalValue = std::optional<PrefValue>;

// The absent-aware forms: absent is false, 0 and "(null)".
bool boolValue(const OptionalValue& v);
int64_t integerValue(const OptionalValue& v);
std::string describe(const OptionalValue& v);
// Absent equals only absent.
bool deepEqual(const OptionalValue& a, const OptionalValue& b);

// The modes of a deep copy. Every copy is independent and changeable (its
// containers are copied when first changed); the mode records what the
// caller intends.
enum class MutabilityOption { MutableContainers, MutableContainersAndLeaves };
PrefValue deepMutableCopy(const PrefValue& v, MutabilityOption mode);
OptionalValue deepMutableCopy(const OptionalValue& v, MutabilityOption mode);

// Appends data as its description shows it: "<" hex digits ">".
void appendDataDescription(std::string& out, const PrefValue::Data& bytes);

// Helpers for building values in code.
PrefValue stringArray(const std::vector<std::string>& items);
// The string elements of an array value, in order; other elements are skipped.
std::vector<std::string> stringElements(const PrefValue::Array& array);

}  // namespace kb
