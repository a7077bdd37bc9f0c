/*
 * Implements a dictionary that keeps insertion order and a 16-byte tagged value, both sharing
 * their contents between copies until one copy is changed. Changes to a dictionary go through
 * unshared(), which gives it a storage of its own, and then through entries.mut(), which does the
 * same for one block of entries. Beside the entries lies an optional hash index of positions; it
 * can be dropped and is built again by the next lookup, so code must call ensureIndexed() before
 * it trusts an empty slot table. Values copy plain kinds as bytes and send the pointer-holding
 * kinds through copyShared, moveShared and destroyShared. The rest converts values to numbers and
 * text, and compares them either by meaning or exactly.
 */
#include "platform/pref_value.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/iso_date.h"

namespace kb {

// ---- PrefDict ----

namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);

// The index stores the low half of this hash, so lookups and index building must both take it from
// here, or keys would be sought in the wrong slots.
size_t hashKey(std::string_view key) { return hashText(key); }

}  // namespace

// The reference count is not copied: the new storage starts with a count of one, owned by whoever
// created it.
PrefDict::Storage::Storage(const Storage& other)
    : entries(other.entries), live(other.live), released(other.released.load(std::memory_order_acquire)) {
  // The slots of a released index may be under construction by another thread, so they are read
  // only when the flag was seen false. Otherwise the copy starts released too and builds its own
  // index when needed.
  if (!released.load(std::memory_order_relaxed)) slots = other.slots;
}

namespace {

// Guards building a released index again; rare, so one lock serves all.
std::mutex& indexBuilding() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// The first check keeps the usual case free of the lock; its acquire pairs with the release store
// at the end of indexEntries, so a thread that sees false also sees the finished slots.
void PrefDict::Storage::ensureIndexed() const {
  if (!released.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> hold(indexBuilding());
  // Another thread may have built the index while this one waited. Building it twice would rewrite
  // slots that readers are already using. The lock gives the ordering here, so a relaxed load is
  // enough.
  if (!released.load(std::memory_order_relaxed)) return;
  // Storages are never made const; only the index changes here.
  const_cast<Storage*>(this)->indexEntries(indexCapacityFor(live));
}

// Doubles until count fills at most three quarters: 12 entries fit in 16 slots (48 is not less
// than 48), while 13 need 32. The power of two lets a mask replace the modulo when probing.
size_t PrefDict::Storage::indexCapacityFor(size_t count) {
  size_t capacity = 16;
  while (3 * capacity < 4 * count) capacity *= 2;
  return capacity;
}

// Returns a position in entries, or kNotFound. The position stays valid in a copy of the storage,
// which find and erase rely on when they unshare after the lookup.
size_t PrefDict::Storage::findEntry(std::string_view key, size_t hash) const {
  ensureIndexed();
  if (slots.empty()) {
    for (size_t i = 0; i < entries.size(); ++i) {
      const Entry& e = entries[i];
      // Dead entries have an empty key, so without the erased check a search for the empty key
      // could return one of them.
      if (e.key == key && !e.value.isErased()) return i;
    }
    return kNotFound;
  }
  const size_t mask = slots.size() - 1;
  const uint32_t low = static_cast<uint32_t>(hash);
  // Ends because the index keeps at least a quarter of its slots free, so a run of occupied slots
  // always reaches a free one.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = slots[slot];
    if (s.position == 0) return kNotFound;
    // The stored hash is compared first to avoid touching the entry; equal hashes can still belong
    // to different keys, so the key decides.
    if (s.hash == low && entries[s.position - 1].key == key) return s.position - 1;
  }
}

// Does not look for an equal key. The caller must know that the key is not indexed yet and that a
// free slot exists, or the loop would not end.
void PrefDict::Storage::place(Slot s) {
  const size_t mask = slots.size() - 1;
  size_t slot = s.hash & mask;
  while (slots[slot].position != 0) slot = (slot + 1) & mask;
  slots[slot] = s;
}

// Dead entries get no slot, so the fill of the index depends on live alone. Positions are stored
// plus one, which leaves 0 to mean a free slot.
void PrefDict::Storage::indexEntries(size_t capacity) {
  slots.assign(capacity, Slot{});
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.value.isErased()) place(Slot{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(hashKey(e.key))});
  }
  // Must come last: this store publishes the slots to threads that search the same storage without
  // taking the lock.
  released.store(false, std::memory_order_release);
}

// Positions do not change, only the homes, since a wider mask uses more bits of each stored hash.
// No key is read or hashed again.
void PrefDict::Storage::growIndex(size_t capacity) {
  std::vector<Slot> old = std::move(slots);
  slots.assign(capacity, Slot{});
  for (const Slot& s : old) {
    if (s.position != 0) place(s);
  }
}

void PrefDict::Storage::eraseFromIndex(size_t slot) {
  // Backward-shift deletion keeps every probe sequence unbroken without
  // leaving markers behind.
  const size_t mask = slots.size() - 1;
  size_t hole = slot;
  for (size_t next = (hole + 1) & mask; slots[next].position != 0; next = (next + 1) & mask) {
    const size_t home = slots[next].hash & mask;
    // A slot may fill the hole only if its home does not lie after the hole and up to next,
    // counted around the end of the table. With 16 slots, hole 14 and next 1, an entry with home
    // 14 moves back, but one with home 15 or 0 stays, as a probe from its home would never pass
    // slot 14.
    const bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
    if (movable) {
      slots[hole] = slots[next];
      hole = next;
    }
  }
  slots[hole] = Slot{};
}

void PrefDict::Storage::compact() {
  // The live entries move forward, keeping their order; the blocks left
  // empty behind them are freed, and those before the first dead entry stay
  // shared.
  entries.removeIf([](const Entry& e) { return e.value.isErased(); });
  // Compaction changes positions, so every slot is stale and the index is rebuilt at its present
  // size. A dictionary without slots is searched in order and needs nothing.
  if (!slots.empty()) indexEntries(slots.size());
}

PrefDict::PrefDict() = default;

PrefDict::PrefDict(const PrefDict& other) : storage_(other.storage_) {
  // Relaxed is enough for adding a reference, because other already holds one and keeps the
  // storage alive meanwhile.
  if (storage_) storage_->refs.fetch_add(1, std::memory_order_relaxed);
}

PrefDict::PrefDict(PrefDict&& other) noexcept : storage_(std::exchange(other.storage_, nullptr)) {}

// The new reference is taken before the old one is dropped, so assigning a dictionary to itself,
// or one nested inside its own entries, works: the old storage goes only when copy is destroyed.
PrefDict& PrefDict::operator=(const PrefDict& other) {
  PrefDict copy(other);
  std::swap(storage_, copy.storage_);
  return *this;
}

PrefDict& PrefDict::operator=(PrefDict&& other) noexcept {
  PrefDict moved(std::move(other));
  std::swap(storage_, moved.storage_);
  return *this;
}

PrefDict::~PrefDict() { release(); }

void PrefDict::release() noexcept {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The acquire-release order makes the changes of the other owners visible before the storage is
  // deleted.
  if (storage_ && storage_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete storage_;
  storage_ = nullptr;
}

PrefDict::Storage& PrefDict::unshared() {
  if (!storage_) {
    storage_ = new Storage();
  } else if (storage_->refs.load(std::memory_order_acquire) > 1) {
    // The copy is made while this dictionary still holds its reference, so the source cannot
    // vanish during copying. Entry blocks remain shared afterwards and are copied one at a time by
    // entries.mut().
    Storage* own = new Storage(*storage_);
    release();
    storage_ = own;
  }
  return *storage_;
}

void PrefDict::unshareIfReleased() {
  // The index built for a lookup that may change the dictionary is its own,
  // not one kept by the copies it shares its storage with.
  if (storage_->released.load(std::memory_order_acquire)) unshared();
}

void PrefDict::releaseIndex() {
  if (!storage_ || storage_->slots.empty()) return;
  Storage& storage = unshared();
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  std::vector<Storage::Slot>().swap(storage.slots);
  storage.released.store(true, std::memory_order_release);
}

void PrefDict::reserve(size_t count) {
  Storage& storage = unshared();
  storage.entries.reserve(count);
  // Small dictionaries are searched without an index, so only room for the entries is made.
  if (count < Storage::kIndexedFrom) return;
  // A released index comes back with room for the entries held as well.
  const size_t capacity = Storage::indexCapacityFor(std::max(count, storage.live));
  // Slots are also empty in a small dictionary that never had an index; it then gets one early,
  // before it reaches kIndexedFrom entries.
  if (storage.slots.empty()) {
    storage.indexEntries(capacity);
  } else if (capacity > storage.slots.size()) {
    storage.growIndex(capacity);
  }
}

const PrefValue* PrefDict::find(std::string_view key) const {
  if (!storage_) return nullptr;
  const size_t i = storage_->findEntry(key, hashKey(key));
  return i == kNotFound ? nullptr : &storage_->entries[i].value;
}

PrefValue* PrefDict::find(std::string_view key) {
  if (!storage_) return nullptr;
  unshareIfReleased();
  const size_t i = storage_->findEntry(key, hashKey(key));
  // A key that is not there needs no storage of its own.
  if (i == kNotFound) return nullptr;
  // unshared() may replace the storage, but i still names the same entry there. The caller may
  // write through the pointer, so mut() also copies the entry's block if it is shared.
  return &unshared().entries.mut(i).value;
}

void PrefDict::prefetch(std::string_view key) const {
  // The flag is tested before the slots are looked at, and a released index is left alone: a hint
  // should not cause a rebuild.
  if (!storage_ || storage_->released.load(std::memory_order_acquire) || storage_->slots.empty()) return;
  __builtin_prefetch(&storage_->slots[hashKey(key) & (storage_->slots.size() - 1)]);
}

// Either replaces the value in place, keeping the entry's position and stored key, or appends a
// new entry and counts it in live.
void PrefDict::set(PrefString key, PrefValue value) {
  Storage& storage = unshared();
  storage.ensureIndexed();
  const size_t hash = hashKey(key);
  if (!storage.slots.empty()) {
    // Growth happens before probing, since it moves every slot. With 16 slots and 12 live entries,
    // 4 * 13 exceeds 3 * 16, so the index doubles to 32. The test counts one more entry even if
    // the key turns out to exist.
    if (4 * (storage.live + 1) > 3 * storage.slots.size()) storage.growIndex(2 * storage.slots.size());
    // One probe finds either the key or the free slot it goes into.
    const size_t mask = storage.slots.size() - 1;
    const uint32_t low = static_cast<uint32_t>(hash);
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      Storage::Slot& s = storage.slots[slot];
      if (s.position == 0) {
        storage.entries.push_back(Entry{std::move(key), std::move(value)});
        ++storage.live;
        // entries.size() is read after the append, so it is already the new entry's position plus
        // one.
        s = Storage::Slot{static_cast<uint32_t>(storage.entries.size()), low};
        return;
      }
      if (s.hash != low) continue;
      if (storage.entries[s.position - 1].key == key) {
        storage.entries.mut(s.position - 1).value = std::move(value);
        return;
      }
    }
  }
  // Without slots, findEntry searches in order; this path serves dictionaries that have not been
  // indexed yet.
  const size_t existing = storage.findEntry(key, hash);
  if (existing != kNotFound) {
    storage.entries.mut(existing).value = std::move(value);
    return;
  }
  storage.entries.push_back(Entry{std::move(key), std::move(value)});
  ++storage.live;
  // The ninth live entry creates the index. It then stays, even if erasing brings the count back
  // below nine.
  if (storage.live >= Storage::kIndexedFrom) storage.indexEntries(Storage::indexCapacityFor(storage.live));
}

bool PrefDict::erase(std::string_view key) {
  if (!storage_) return false;
  unshareIfReleased();
  const size_t hash = hashKey(key);
  // This is the last use of key, which may be a view of the very entry that is cleared below.
  const size_t i = storage_->findEntry(key, hash);
  if (i == kNotFound) return false;
  Storage& storage = unshared();
  if (!storage.slots.empty()) {
    const size_t mask = storage.slots.size() - 1;
    size_t slot = hash & mask;
    while (storage.slots[slot].position != i + 1) slot = (slot + 1) & mask;
    // The slot is freed before the entry is marked dead, so no slot ever points to a dead entry,
    // as lookups through the index do not test for one.
    storage.eraseFromIndex(slot);
  }
  Entry& e = storage.entries.mut(i);
  // Clearing the key and value lets go of their contents now, while the entry keeps its place so
  // that later positions, and the slots naming them, stay right.
  e.key = PrefString();
  e.value = PrefValue::erased();
  --storage.live;
  // Dead entries are dropped once they outnumber the live ones, so erasing
  // stays constant time amortised and iteration stays linear in size().
  if (storage.entries.size() > 16 && storage.entries.size() > 2 * storage.live) storage.compact();
  return true;
}

std::vector<std::string> PrefDict::keys() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const Entry& e : *this) out.push_back(e.key.str());
  return out;
}

PrefDict::const_iterator PrefDict::begin() const {
  if (!storage_) return const_iterator();
  return const_iterator(storage_->entries.begin());
}
// A default iterator marks the end; an iterator that runs past the last entry compares equal to
// it.
PrefDict::const_iterator PrefDict::end() const { return const_iterator(); }

std::vector<PrefDict::const_iterator> PrefDict::every(size_t step) const {
  std::vector<const_iterator> starts;
  if (!storage_) return starts;
  // Rounds up: 10 entries with a step of 4 give 3 starts, at 0, 4 and 8. The step must be at least
  // 1, since it is a divisor.
  starts.reserve((storage_->live + step - 1) / step);
  // Equal counts mean there are no dead entries, so positions and live ranks agree and each start
  // can be reached directly. Otherwise the walk below counts live entries one by one.
  if (storage_->entries.size() == storage_->live) {
    for (size_t i = 0; i < storage_->live; i += step) starts.push_back(const_iterator(storage_->entries.iteratorAt(i)));
    return starts;
  }
  size_t i = 0;
  for (const_iterator it = begin(); it != end(); ++it, ++i) {
    if (i % step == 0) starts.push_back(it);
  }
  return starts;
}

// Order does not matter here, unlike in identicalValues. Keys are unique within a dictionary, so
// with equal sizes it is enough that each key of a is found in b with an equal value.
bool operator==(const PrefDict& a, const PrefDict& b) {
  if (a.size() != b.size()) return false;
  if (a.sharesEntriesWith(b)) return true;
  for (const auto& e : a) {
    const PrefValue* other = b.find(e.key);
    if (!other || !(e.value == *other)) return false;
  }
  return true;
}

// ---- PrefValue ----

// An integer's flag lies before the tag byte, which the layout relies on.
static_assert(sizeof(PrefValue::Integer) == 16 && offsetof(PrefValue::Integer, isUnsigned) == 8);
// Values of these kinds are copied and moved with memcpy and dropped without a destructor call,
// which is only valid for trivially copyable types.
static_assert(std::is_trivially_copyable_v<PrefValue::Integer> && std::is_trivially_copyable_v<PrefValue::Date>);
static_assert(sizeof(PrefDict) == 8 && sizeof(PrefValue) == 16 && sizeof(PrefDict::Entry) == 32);

// The flag is set only above the signed range, so 5 made here is the same as integer(5), and even
// identicalValues cannot tell them apart. 2^63 is stored as the bits of INT64_MIN with the flag
// set.
PrefValue PrefValue::unsignedInteger(uint64_t v) {
  const bool above = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return PrefValue(Tag::Integer, std::in_place_type<Integer>, Integer{static_cast<int64_t>(v), above});
}

// Runs on bytes that hold no live object: a new value, or one just destroyed. A heap string
// returns early because its own last byte is already the tag; the other kinds fill only the front
// and need setTag.
void PrefValue::copyShared(const PrefValue& other) noexcept {
  switch (other.tag()) {
    case Tag::HeapString:
      ::new (static_cast<void*>(bytes_)) PrefString(*other.as<PrefString>());
      return;
    case Tag::Data:
      ::new (static_cast<void*>(bytes_)) SharedData(*other.as<SharedData>());
      break;
    case Tag::Array:
      ::new (static_cast<void*>(bytes_)) PrefArray(*other.as<PrefArray>());
      break;
    case Tag::Dictionary:
      ::new (static_cast<void*>(bytes_)) PrefDict(*other.as<PrefDict>());
      break;
    default:
      return;
  }
  setTag(other.tag());
}

// A dictionary moved from keeps its tag and holds no storage, so it reads as an empty dictionary
// and its destructor still runs later.
void PrefValue::moveShared(PrefValue& other) noexcept {
  switch (other.tag()) {
    case Tag::HeapString:
      ::new (static_cast<void*>(bytes_)) PrefString(std::move(*other.as<PrefString>()));
      return;
    case Tag::Data:
      ::new (static_cast<void*>(bytes_)) SharedData(std::move(*other.as<SharedData>()));
      break;
    case Tag::Array:
      ::new (static_cast<void*>(bytes_)) PrefArray(std::move(*other.as<PrefArray>()));
      break;
    case Tag::Dictionary:
      ::new (static_cast<void*>(bytes_)) PrefDict(std::move(*other.as<PrefDict>()));
      break;
    default:
      return;
  }
  setTag(other.tag());
}

// The tag is left as it was, so the caller must build a new value at once or be ending the object;
// a second call would drop the reference twice.
void PrefValue::destroyShared() noexcept {
  switch (tag()) {
    case Tag::HeapString:
      as<PrefString>()->~PrefString();
      break;
    case Tag::Data:
      as<SharedData>()->~SharedData();
      break;
    case Tag::Array:
      as<PrefArray>()->~PrefArray();
      break;
    case Tag::Dictionary:
      as<PrefDict>()->~PrefDict();
      break;
    default:
      break;
  }
}

bool PrefValue::boolValue() const {
  if (const bool* b = asBoolean()) return *b;
  if (const Integer* i = asInteger()) return i->bits != 0;
  // NaN counts as true, since it compares unequal to zero; -0.0 counts as false.
  if (const double* d = asReal()) return *d != 0.0;
  return false;
}

namespace {

int64_t saturatedFromReal(double d) {
  if (std::isnan(d)) return 0;
  // The literal rounds to 2^63 as a double, so the test catches the first real that does not fit.
  // Converting such a real to int64_t would be undefined, hence the range checks before the cast.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);  // truncates toward zero
}

// Skips white space, takes one optional sign and stops at the first character that is not a digit:
// " -12abc" gives -12, while "abc" and "+" give 0.
int64_t leadingInteger(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  // Accumulate as a negative number so that INT64_MIN is representable.
  int64_t value = 0;
  bool saturated = false;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int digit = s[i] - '0';
    if (saturated) continue;
    // Tests before multiplying, as signed overflow is undefined. At value -922337203685477580 a
    // digit 8 still fits and gives exactly INT64_MIN, while a digit 9 saturates.
    if (value < (min + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? min : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // INT64_MIN has no positive counterpart, so "9223372036854775808" without a minus sign becomes
  // INT64_MAX instead of being negated.
  if (value == min) return std::numeric_limits<int64_t>::max();
  return -value;
}

std::string formatReal(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  char buf[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double, so
  // 0.1 stays "0.1" and 1.0 becomes "1", just like the integer.
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

void appendDateDescription(std::string& out, double secondsSince2001) {
  char text[kMaxIsoDateLength];
  // A length of 0 means no date was written; the plain number of seconds is shown instead.
  if (const size_t length = writeIsoDate(secondsSince2001, IsoFraction::None, text)) {
    out.append(text, length);
  } else {
    out += formatReal(secondsSince2001);
  }
}

// Appends to one string and calls itself for nested containers, so stack use grows with the depth
// of nesting. Strings are neither quoted nor escaped, so the text cannot be parsed back reliably.
void describeInto(const PrefValue& v, std::string& out) {
  switch (v.type()) {
    case PrefValue::Type::String:
      out += *v.asString();
      break;
    case PrefValue::Type::Integer:
      appendIntegerDescription(out, *v.asInteger());
      break;
    case PrefValue::Type::Real:
      out += formatReal(*v.asReal());
      break;
    case PrefValue::Type::Boolean:
      out += *v.asBoolean() ? "1" : "0";
      break;
    case PrefValue::Type::Date:
      appendDateDescription(out, v.asDate()->secondsSince2001);
      break;
    case PrefValue::Type::Data:
      appendDataDescription(out, *v.asData());
      break;
    case PrefValue::Type::Array: {
      out += '(';
      bool first = true;
      for (const PrefValue& e : *v.asArray()) {
        if (!first) out += ", ";
        first = false;
        describeInto(e, out);
      }
      out += ')';
      break;
    }
    case PrefValue::Type::Dictionary: {
      out += '{';
      bool first = true;
      for (const auto& e : *v.asDict()) {
        // Each entry ends with its own semicolon and only the space is a separator: "{a = 1; b =
        // 2;}".
        if (!first) out += ' ';
        first = false;
        out += e.key;
        out += " = ";
        describeInto(e.value, out);
        out += ';';
      }
      out += '}';
      break;
    }
  }
}

// Whether the real `d` is exactly the integer `i`. Converting the integer to
// a double instead would round integers beyond 2^53 onto their neighbours.
bool integerEqualsReal(const PrefValue::Integer& i, double d) {
  // Infinity passes this test, being equal to its own truncation; the range checks below reject
  // it.
  if (!(d == std::trunc(d))) return false;  // a fraction or NaN
  if (i.isUnsigned && i.bits < 0) {
    // The bounds are tested before the cast, which is undefined outside the target's range. Both
    // are powers of two and so exact as doubles.
    return d >= 9223372036854775808.0 && d < 18446744073709551616.0 &&
           static_cast<uint64_t>(d) == static_cast<uint64_t>(i.bits);
  }
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == i.bits;
}

// Compares two numbers by value: integers exactly, an integer and a real
// only when the real is that integer, reals as doubles with every NaN equal
// to every other, so that a value read back unchanged compares equal.
bool numbersEqual(const PrefValue& a, const PrefValue& b) {
  const auto* ia = a.asInteger();
  const auto* ib = b.asInteger();
  if (ia && ib) {
    // The same bits under different flags mean the same number only when they are not negative:
    // all bits set is -1 when signed but 2^64 - 1 when unsigned.
    return ia->bits == ib->bits && (ia->isUnsigned == ib->isUnsigned || ia->bits >= 0);
  }
  // Both arguments must be numbers. Once they are not both integers, the one that is not an
  // integer must be a real, so the pointer is not null.
  if (ia) return integerEqualsReal(*ia, *b.asReal());
  if (ib) return integerEqualsReal(*ib, *a.asReal());
  const double x = *a.asReal();
  const double y = *b.asReal();
  return x == y || (std::isnan(x) && std::isnan(y));
}

}  // namespace

int64_t PrefValue::integerValue() const {
  // An integer above the signed range comes back as its raw bits, so 2^64 - 1 gives -1; callers
  // that care must look at isUnsigned.
  if (const Integer* i = asInteger()) return i->bits;
  if (const double* d = asReal()) return saturatedFromReal(*d);
  if (const bool* b = asBoolean()) return *b ? 1 : 0;
  if (const PrefString* s = asString()) return leadingInteger(*s);
  return 0;
}

void appendIntegerDescription(std::string& out, const PrefValue::Integer& integer) {
  char buf[24];
  const auto res = integer.isUnsigned ? std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(integer.bits))
                                      : std::to_chars(buf, buf + sizeof buf, integer.bits);
  out.append(buf, res.ptr);
}

void appendDataDescription(std::string& out, const PrefValue::Data& bytes) {
  static const char hex[] = "0123456789abcdef";
  out += '<';
  for (uint8_t b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  out += '>';
}

std::string PrefValue::description() const {
  std::string out;
  describeInto(*this, out);
  return out;
}

bool operator==(const PrefValue& a, const PrefValue& b) {
  // Numbers are handled before the types are compared, so that an integer can equal a real. A
  // boolean is not a number, so true and 1 differ.
  if (a.isNumber() && b.isNumber()) return numbersEqual(a, b);
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case PrefValue::Type::String:
      return *a.asString() == *b.asString();
    case PrefValue::Type::Boolean:
      return *a.asBoolean() == *b.asBoolean();
    case PrefValue::Type::Date:
      return a.asDate()->secondsSince2001 == b.asDate()->secondsSince2001;
    case PrefValue::Type::Data:
      return *a.asData() == *b.asData();
    case PrefValue::Type::Array:
      return *a.asArray() == *b.asArray();
    case PrefValue::Type::Dictionary:
      return *a.asDict() == *b.asDict();
    default:
      return false;
  }
}

namespace {

// Unlike ==, this tells 0.0 from -0.0 and accepts a NaN as identical to one with the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The pairs of values still to compare.
using Pairs = std::vector<std::pair<const PrefValue*, const PrefValue*>>;

// Compares the keys of two dictionaries in order and queues their values;
// false when they differ in size or in a key.
bool queueEntries(const PrefDict& x, const PrefDict& y, Pairs& work) {
  if (x.size() != y.size()) return false;
  if (x.sharesEntriesWith(y)) return true;
  // Testing i alone is enough, since both dictionaries have the same number of live entries and
  // the iterators skip dead ones.
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    if (i->key != j->key) return false;
    work.emplace_back(&i->value, &j->value);
  }
  return true;
}

// Takes pairs from the back and pushes the children of containers, so deep nesting uses heap
// memory instead of the call stack. The pointers refer into the compared values, which must not
// change during the walk.
bool identicalPairs(Pairs& work) {
  while (!work.empty()) {
    const auto [a, b] = work.back();
    work.pop_back();
    if (a->type() != b->type()) return false;
    switch (a->type()) {
      case PrefValue::Type::String:
        if (*a->asString() != *b->asString()) return false;
        break;
      case PrefValue::Type::Integer:
        if (a->asInteger()->bits != b->asInteger()->bits || a->asInteger()->isUnsigned != b->asInteger()->isUnsigned) {
          return false;
        }
        break;
      case PrefValue::Type::Real:
        if (!sameBits(*a->asReal(), *b->asReal())) return false;
        break;
      case PrefValue::Type::Boolean:
        if (*a->asBoolean() != *b->asBoolean()) return false;
        break;
      case PrefValue::Type::Date:
        if (!sameBits(a->asDate()->secondsSince2001, b->asDate()->secondsSince2001)) return false;
        break;
      case PrefValue::Type::Data:
        if (*a->asData() != *b->asData()) return false;
        break;
      case PrefValue::Type::Array: {
        const PrefValue::Array& x = *a->asArray();
        const PrefValue::Array& y = *b->asArray();
        if (x.size() != y.size()) return false;
        // Leaves the switch, not the loop: this pair is settled without looking at its elements,
        // and the remaining pairs are still compared.
        if (x.sharesElementsWith(y)) break;
        for (size_t i = 0; i < x.size(); ++i) work.emplace_back(&x[i], &y[i]);
        break;
      }
      case PrefValue::Type::Dictionary:
        if (!queueEntries(*a->asDict(), *b->asDict(), work)) return false;
        break;
    }
  }
  return true;
}

}  // namespace

bool identicalValues(const PrefValue& a, const PrefValue& b) {
  Pairs work{{&a, &b}};
  return identicalPairs(work);
}

bool identicalValues(const PrefDict& a, const PrefDict& b) {
  Pairs work;
  return queueEntries(a, b, work) && identicalPairs(work);
}

bool boolValue(const OptionalValue& v) { return v && v->boolValue(); }
int64_t integerValue(const OptionalValue& v) { return v ? v->integerValue() : 0; }
std::string describe(const OptionalValue& v) { return v ? v->description() : "(null)"; }

bool deepEqual(const OptionalValue& a, const OptionalValue& b) {
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// A plain copy shares its containers and separates from the source at the first change, so the
// mode makes no difference to the result.
PrefValue deepMutableCopy(const PrefValue& v, MutabilityOption) { return v; }
OptionalValue deepMutableCopy(const OptionalValue& v, MutabilityOption) { return v; }

PrefValue stringArray(const std::vector<std::string>& items) {
  PrefValue::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return PrefValue(std::move(a));
}

// The result can be shorter than the array, so indexes need not match: the elements "a", 1, "b"
// give "a" and "b".
std::vector<std::string> stringElements(const PrefValue::Array& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const PrefValue& e : array) {
    if (const PrefString* s = e.asString()) out.push_back(s->str());
  }
  return out;
}

}  // namespace kb
