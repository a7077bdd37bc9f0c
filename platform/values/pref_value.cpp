/*
 * Holds preference values as copy-on-write containers, and converts, compares and describes them.
 * A dictionary keeps its entries in insertion order in a storage that copies share, searched one
 * by one while small and through a hash index once larger. When a large storage is shared, a
 * change goes into a set of changes laid over it, which is merged into a storage of its own once
 * it grows. The find() for changing, set() and erase() therefore ask changesOverShared() first and
 * use unshared() when that answers null. operator== compares numbers by value and ignores the
 * order of keys, while identicalValues() wants the same types, bits and order.
 */
#include "platform/values/pref_value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "platform/values/iso_date.h"
#include "platform/values/text_hash.h"

namespace kb {

// ---- PrefDict ----

namespace {

size_t hashKey(std::string_view key) { return static_cast<size_t>(hashText(key)); }

// The object that `shared` holds, for changing: a copy of it first when
// another owner shares it. Every shared container is made as a non-const
// object, so changing the one held alone is sound.
template <typename T>
T& owned(std::shared_ptr<const T>& shared) {
  // A container that has no object yet gets an empty one, so callers can change the result without
  // a null check.
  if (!shared) {
    shared = std::make_shared<T>();
  } else if (shared.use_count() > 1) {
    // Copies one level only: containers nested in the elements stay shared and are copied in turn
    // when they are themselves changed.
    shared = std::make_shared<T>(*shared);
  }
  return const_cast<T&>(*shared);
}

}  // namespace

// The smallest power of two, from 16 up, that `count` entries fill to at most three quarters: 12
// entries give 16 slots (48 < 48 fails), 13 give 32 (48 < 52). The free quarter is what ends a
// probe for a missing key.
size_t PrefDict::Storage::indexCapacityFor(size_t count) {
  size_t capacity = 16;
  while (3 * capacity < 4 * count) capacity *= 2;
  return capacity;
}

// Answers the entry's position, or entries.size() when the key is not there; callers must test for
// that before using it as an index.
size_t PrefDict::Storage::findEntry(std::string_view key, size_t hash) const {
  if (slots.empty()) {
    for (size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key == key) return i;
    }
    return entries.size();
  }
  // The size is a power of two, so masking replaces the modulo and wraps the probe at the table's
  // end.
  const size_t mask = slots.size() - 1;
  const auto low = static_cast<uint32_t>(hash);
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Slot& s = slots[slot];
    if (s.position == 0) return entries.size();
    // Positions are held plus one, since 0 marks a free slot. The hash bits are compared first, so
    // that a key's text is read only on a likely match.
    if (s.hash == low && entries[s.position - 1].key == key) return s.position - 1;
  }
}

// Puts a slot at the first free place of its probe sequence. It does not look for the key, so the
// caller must know that the key is not indexed yet and that a slot is free.
void PrefDict::Storage::place(Slot s) {
  const size_t mask = slots.size() - 1;
  size_t slot = s.hash & mask;
  while (slots[slot].position != 0) slot = (slot + 1) & mask;
  slots[slot] = s;
}

// Rebuilds the whole index from the entries. `capacity` must be a power of two greater than the
// number of entries, or place() would find no free slot and not end.
void PrefDict::Storage::indexEntries(size_t capacity) {
  slots.assign(capacity, Slot{});
  for (size_t i = 0; i < entries.size(); ++i) {
    place(Slot{static_cast<uint32_t>(i + 1), static_cast<uint32_t>(hashKey(entries[i].key))});
  }
}

// Takes one entry out of the index and renumbers those after it. The entry must be in the index,
// since the first loop stops only at its slot.
void PrefDict::Storage::eraseFromIndex(size_t position, size_t hash) {
  const size_t mask = slots.size() - 1;
  size_t hole = hash & mask;
  while (slots[hole].position != position + 1) hole = (hole + 1) & mask;
  // Backward-shift deletion keeps every probe sequence unbroken without
  // leaving markers behind.
  for (size_t next = (hole + 1) & mask; slots[next].position != 0; next = (next + 1) & mask) {
    const size_t home = slots[next].hash & mask;
    // An entry may fill the hole unless its home slot lies after the hole and up to its present
    // slot, going round the end. With the hole at 3 and `next` at 5, homes 4 and 5 stay and home 3
    // moves; with the hole at 14 and `next` at 1 of 16 slots, homes 15, 0 and 1 stay.
    const bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
    if (movable) {
      slots[hole] = slots[next];
      hole = next;
    }
  }
  slots[hole] = Slot{};
  // The entries behind the erased one are about to move down by one in the vector, so their slots
  // must follow. This walks the whole table, whatever the position.
  for (Slot& s : slots) {
    if (s.position > position + 1) --s.position;
  }
}

// `hash` must be hashKey(key). A key already there keeps its place in the order and only its value
// changes; a new one goes to the end.
void PrefDict::Storage::assign(std::string key, PrefValue value, size_t hash) {
  const size_t existing = findEntry(key, hash);
  if (existing != entries.size()) {
    entries[existing].value = std::move(value);
    return;
  }
  entries.push_back(Entry{std::move(key), std::move(value)});
  const size_t count = entries.size();
  // Building the index takes in the entry just added, so place() is called only when no rebuild
  // happens. With 16 slots the 13th entry triggers one (52 > 48), giving 32 slots.
  if (slots.empty() ? count >= kIndexedFrom : 4 * count > 3 * slots.size()) {
    indexEntries(indexCapacityFor(count));
  } else if (!slots.empty()) {
    place(Slot{static_cast<uint32_t>(count), static_cast<uint32_t>(hash)});
  }
}

void PrefDict::Storage::eraseAt(size_t position, size_t hash) {
  // The index goes first, as it finds the slot by the entry's old position. It stays in use even
  // when the entries drop below kIndexedFrom again.
  if (!slots.empty()) eraseFromIndex(position, hash);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
}

// Moves to the first entry present at or after `position`. Positions count through the storage's
// entries, then on through the added ones: over 100 stored entries, 102 is the third added. A
// replaced entry thus keeps its place, while a key erased and set again comes at the end.
void PrefDict::const_iterator::settle(size_t position) {
  const size_t baseCount = base_->entries.size();
  while (position < baseCount && changes_->isErased(position)) ++position;
  position_ = position;
  if (position < baseCount) {
    at_ = changes_->isReplaced(position) ? &changes_->replacements.at(static_cast<uint32_t>(position))
                                         : &base_->entries[position];
  } else if (position - baseCount < changes_->added.entries.size()) {
    at_ = &changes_->added.entries[position - baseCount];
  } else {
    at_ = nullptr;
  }
}

namespace {

// Where a key stands in a dictionary that keeps changes over a storage.
struct Place {
  // The entry, or nullptr when the key is not there.
  const PrefDict::Entry* entry = nullptr;
  // Its position among the storage's entries, when it is one of them.
  std::optional<size_t> basePosition;
  // Its position among the added entries, when it is one of them.
  std::optional<size_t> addedPosition;
};

// Finds a key in the storage or, failing that, among the added entries. An erased storage entry
// does not end the search, since the key may have been added again. At most one of the two
// positions is set, and neither when the key is absent.
template <typename Storage, typename Changes>
Place placeOf(const Storage& base, const Changes& changes, std::string_view key, size_t hash) {
  Place place;
  const size_t i = base.findEntry(key, hash);
  if (i != base.entries.size() && !changes.isErased(i)) {
    place.basePosition = i;
    place.entry = changes.isReplaced(i) ? &changes.replacements.at(static_cast<uint32_t>(i)) : &base.entries[i];
    return place;
  }
  const size_t j = changes.added.findEntry(key, hash);
  if (j != changes.added.entries.size()) {
    place.addedPosition = j;
    place.entry = &changes.added.entries[j];
  }
  return place;
}

}  // namespace

// The storage, held by this dictionary alone and with no changes over it. Flattening comes first,
// because a direct edit of the storage would not agree with positions recorded in the changes.
PrefDict::Storage& PrefDict::unshared() {
  if (changes_) flatten();
  return owned(storage_);
}

// Answers the changes to write to, or null when the caller should edit the storage through
// unshared(). Once a dictionary has changes it goes on using them until it is flattened, even if
// the other owners of the storage are gone.
PrefDict::Changes* PrefDict::changesOverShared() {
  if (changes_) {
    // A copy of this dictionary shares the changes as well as the storage, so they are copied
    // before they are written to.
    if (changes_.use_count() > 1) changes_ = std::make_shared<Changes>(*changes_);
  } else if (storage_ && storage_.use_count() > 1 && storage_->entries.size() >= Changes::kChangesFrom) {
    changes_ = std::make_shared<Changes>(storage_->entries.size());
  } else {
    return nullptr;
  }
  // Made as a non-const object, and now held by this dictionary alone.
  return const_cast<Changes*>(changes_.get());
}

// Writes out the entries as iteration shows them, so their order stays the same. The old storage
// must stay in place until the loop ends, since the iteration reads it.
void PrefDict::flatten() {
  auto own = std::make_shared<Storage>();
  own->entries.reserve(size());
  for (const Entry& e : *this) own->entries.push_back(e);
  if (own->entries.size() >= Storage::kIndexedFrom) own->indexEntries(Storage::indexCapacityFor(own->entries.size()));
  storage_ = std::move(own);
  changes_.reset();
}

void PrefDict::flattenWhenLarge() {
  // Merges once the changes exceed a quarter of the storage: over 100 entries, a count of 25 stays
  // and 26 flattens. An entry pointer taken before no longer refers to this dictionary's entry
  // afterwards.
  if (changes_ && 4 * changes_->count() > storage_->entries.size()) flatten();
}

void PrefDict::reserve(size_t count) {
  // Does nothing where set() would record changes instead, since making room would copy the shared
  // storage for no gain.
  if (changes_ || (storage_ && storage_.use_count() > 1 && storage_->entries.size() >= Changes::kChangesFrom)) return;
  Storage& storage = unshared();
  storage.entries.reserve(count);
  if (count >= Storage::kIndexedFrom) {
    const size_t capacity = Storage::indexCapacityFor(count);
    // The index only grows here; a smaller request leaves it as it is. It can be built before
    // there are kIndexedFrom entries, and assign() then keeps it up to date.
    if (capacity > storage.slots.size()) storage.indexEntries(capacity);
  }
}

const PrefValue* PrefDict::find(std::string_view key) const {
  if (!storage_) return nullptr;
  const size_t hash = hashKey(key);
  if (changes_) {
    const Entry* entry = placeOf(*storage_, *changes_, key, hash).entry;
    return entry ? &entry->value : nullptr;
  }
  const size_t i = storage_->findEntry(key, hash);
  return i == storage_->entries.size() ? nullptr : &storage_->entries[i].value;
}

PrefValue* PrefDict::find(std::string_view key) {
  // A key that is not there needs no storage of its own.
  if (std::as_const(*this).find(key) == nullptr) return nullptr;
  // From here on the key is known to exist. The caller gets a pointer it may write through, so the
  // entry is made this dictionary's own even if nothing is then changed.
  const size_t hash = hashKey(key);
  if (Changes* changes = changesOverShared()) {
    const Place place = placeOf(*storage_, *changes, key, hash);
    if (place.addedPosition) return &changes->added.entries[*place.addedPosition].value;
    // The key was found and is not an added one, so it has a base position.
    const size_t i = *place.basePosition;
    if (!changes->isReplaced(i)) {
      // The first access copies the storage's entry into the replacements; the storage itself
      // stays untouched for its other owners.
      Changes::setBit(changes->replaced, i, true);
      changes->replacements.emplace(static_cast<uint32_t>(i), storage_->entries[i]);
    }
    return &changes->replacements.at(static_cast<uint32_t>(i)).value;
  }
  Storage& storage = unshared();
  return &storage.entries[storage.findEntry(key, hash)].value;
}

void PrefDict::set(std::string key, PrefValue value) {
  // Taken before the key is moved away below.
  const size_t hash = hashKey(key);
  Changes* changes = changesOverShared();
  if (!changes) {
    unshared().assign(std::move(key), std::move(value), hash);
    return;
  }
  const Place place = placeOf(*storage_, *changes, key, hash);
  if (place.basePosition) {
    const size_t i = *place.basePosition;
    if (changes->isReplaced(i)) {
      // The replacement already holds the key, so only the value is taken over.
      changes->replacements.at(static_cast<uint32_t>(i)).value = std::move(value);
    } else {
      Changes::setBit(changes->replaced, i, true);
      changes->replacements.emplace(static_cast<uint32_t>(i), Entry{std::move(key), std::move(value)});
    }
  } else {
    // Covers a new key, a key already added, and one whose storage entry was erased. That entry
    // stays marked as erased, and the key lives among the added ones.
    changes->added.assign(std::move(key), std::move(value), hash);
  }
  flattenWhenLarge();
}

// Builds a dictionary from entries in their order. When a key is repeated, the last value wins and
// stands at the place of the key's first appearance, as with set() called for each in turn.
PrefDict PrefDict::fromEntries(std::vector<Entry> entries) {
  PrefDict dict;
  if (entries.empty()) return dict;
  auto storage = std::make_shared<Storage>();
  storage->entries = std::move(entries);
  std::vector<Entry>& all = storage->entries;
  bool repeated = false;
  // Too few entries for an index, so each key is compared with those before it.
  if (all.size() < Storage::kIndexedFrom) {
    for (size_t i = 1; i < all.size() && !repeated; ++i) {
      for (size_t j = 0; j < i && !repeated; ++j) repeated = all[i].key == all[j].key;
    }
  } else {
    // The index is built once, each key placed where a search for it
    // stops, which also meets any key given twice.
    storage->slots.assign(Storage::indexCapacityFor(all.size()), Storage::Slot{});
    const size_t mask = storage->slots.size() - 1;
    for (size_t i = 0; i < all.size() && !repeated; ++i) {
      const auto hash = static_cast<uint32_t>(hashKey(all[i].key));
      size_t slot = hash & mask;
      while (storage->slots[slot].position != 0) {
        const Storage::Slot& s = storage->slots[slot];
        if (s.hash == hash && all[s.position - 1].key == all[i].key) {
          repeated = true;
          break;
        }
        slot = (slot + 1) & mask;
      }
      // After a repeat this overwrites the slot of the earlier key, which does no harm: the
      // storage is then dropped and its entries go through set().
      storage->slots[slot] = Storage::Slot{static_cast<uint32_t>(i + 1), hash};
    }
  }
  if (repeated) {
    // Rare (a file that names a key twice): set() one after another.
    for (Entry& e : all) dict.set(std::move(e.key), std::move(e.value));
    return dict;
  }
  dict.storage_ = std::move(storage);
  return dict;
}

bool PrefDict::erase(std::string_view key) {
  // Answering early for a missing key keeps a shared storage from being copied for nothing.
  if (!contains(key)) return false;
  const size_t hash = hashKey(key);
  Changes* changes = changesOverShared();
  if (!changes) {
    Storage& storage = unshared();
    storage.eraseAt(storage.findEntry(key, hash), hash);
    return true;
  }
  const Place place = placeOf(*storage_, *changes, key, hash);
  if (place.basePosition) {
    const size_t i = *place.basePosition;
    // A position is never left both replaced and erased: the replacement goes before the erased
    // bit is set.
    if (changes->isReplaced(i)) {
      Changes::setBit(changes->replaced, i, false);
      changes->replacements.erase(static_cast<uint32_t>(i));
    }
    Changes::setBit(changes->erased, i, true);
    ++changes->erasedCount;
  } else {
    changes->added.eraseAt(*place.addedPosition, hash);
  }
  flattenWhenLarge();
  return true;
}

std::vector<std::string> PrefDict::keys() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (const Entry& e : *this) out.push_back(e.key);
  return out;
}

// Since keys are unique, equal sizes and every key of `a` found in `b` with an equal value are
// enough; `b` need not be searched the other way.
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

PrefValue PrefValue::unsignedInteger(uint64_t v) {
  // The flag marks only values that int64_t cannot hold. 5 is stored just like a signed 5, while
  // 2^64-1 is stored as the bits of -1 with the flag set.
  const bool above = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  return PrefValue(std::in_place_type<Integer>, Integer{static_cast<int64_t>(v), above});
}

// Copies the elements first when another value shares them, so a caller that only reads should use
// the const form. Null when the value is no array.
PrefValue::Array* PrefValue::asArray() {
  SharedArray* shared = std::get_if<SharedArray>(&v_);
  return shared ? &owned(*shared) : nullptr;
}

bool PrefValue::sharesElementsWith(const PrefValue& other) const {
  const SharedArray* mine = std::get_if<SharedArray>(&v_);
  const SharedArray* theirs = std::get_if<SharedArray>(&other.v_);
  // Compares the pointers, not the elements: false does not mean that the arrays differ.
  return mine && theirs && *mine == *theirs;
}

std::pair<const void*, const void*> PrefValue::sharedIdentity() const {
  if (const SharedArray* shared = std::get_if<SharedArray>(&v_)) return {shared->get(), nullptr};
  if (const PrefDict* dict = asDict()) return dict->sharedIdentity();
  return {nullptr, nullptr};
}

// Numbers are true unless zero, and a NaN counts as true. Strings, dates, data and containers are
// false, so the string "1" is false here though integerValue() gives 1 for it.
bool PrefValue::boolValue() const {
  if (const bool* b = asBoolean()) return *b;
  if (const Integer* i = asInteger()) return i->bits != 0;
  if (const double* d = asReal()) return *d != 0.0;
  return false;
}

namespace {

int64_t saturatedFromReal(double d) {
  if (std::isnan(d)) return 0;
  // As a double this constant is 2^63, the first value too large for int64_t. The limits are
  // tested before the cast because converting a real out of range is undefined.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);  // truncates toward zero
}

// Where the digits of the leading decimal integer of `s` begin: after white
// space and a sign, which `negative` tells.
size_t leadingDigitsAt(std::string_view s, bool& negative) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) ++i;
  negative = false;
  // Takes one sign at most, so in "+-5" the position answered is that of the "-" and no digits
  // follow.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  return i;
}

// Reads as many digits as there are and ignores the rest: " -42abc" gives -42, and text without
// leading digits gives 0. Numbers out of range give the nearest limit.
int64_t leadingInteger(std::string_view s) {
  bool negative = false;
  size_t i = leadingDigitsAt(s, negative);
  // Accumulate as a negative number so that INT64_MIN is representable.
  int64_t value = 0;
  bool saturated = false;
  const int64_t min = std::numeric_limits<int64_t>::min();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    int digit = s[i] - '0';
    if (saturated) continue;
    // Tests whether the next step would pass INT64_MIN, without overflowing itself. At
    // -922337203685477580 a digit 8 still passes and gives exactly INT64_MIN; for a 9 the limit is
    // -922337203685477579, so the value saturates.
    if (value < (min + digit) / 10) {
      saturated = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (saturated) return negative ? min : std::numeric_limits<int64_t>::max();
  if (negative) return value;
  // The text was 9223372036854775808 without a minus, one more than int64_t holds, and negating
  // `min` would overflow.
  if (value == min) return std::numeric_limits<int64_t>::max();
  return -value;
}

void appendReal(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
  } else if (std::isinf(d)) {
    out += d > 0 ? "inf" : "-inf";
  } else {
    char buf[64];
    // Without a format or precision, to_chars writes the shortest text that reads back as the same
    // double; 1.0 becomes "1", just like the integer.
    const auto res = std::to_chars(buf, buf + sizeof buf, d);
    out.append(buf, res.ptr);
  }
}

// Writes the log's description of a value into `out`.
struct Describer {
  std::string& out;

  // Strings go in without quotes or escapes, so a line feed in one stays a line feed in the
  // description.
  void operator()(const std::string& s) const { out += s; }
  void operator()(const PrefValue::Integer& i) const { appendIntegerDescription(out, i); }
  void operator()(double d) const { appendReal(out, d); }
  void operator()(bool b) const { out += b ? '1' : '0'; }
  void operator()(const PrefValue::Date& date) const {
    char text[kMaxIsoDateLength];
    // A date outside the years 1 to 9999 has no ISO form and writeIsoDate() answers 0; its plain
    // number of seconds is written instead.
    if (const size_t length = writeIsoDate(date.secondsSince2001, IsoFraction::None, text)) {
      out.append(text, length);
    } else {
      appendReal(out, date.secondsSince2001);
    }
  }
  void operator()(const PrefValue::Data& bytes) const { appendDataDescription(out, bytes); }
  // Two integers give "(1, 2)". Nested values are visited with this same object and so append to
  // the same string.
  void operator()(const PrefValue::Array& elements) const {
    out += '(';
    const char* separator = "";
    for (const PrefValue& e : elements) {
      out += separator;
      separator = ", ";
      visitValue(e, *this);
    }
    out += ')';
  }
  // Gives "{a = 1; b = 2;}" in iteration order: the semicolon follows each entry, the space stands
  // only between entries.
  void operator()(const PrefDict& dict) const {
    out += '{';
    const char* separator = "";
    for (const auto& e : dict) {
      out += separator;
      separator = " ";
      out += e.key;
      out += " = ";
      visitValue(e.value, *this);
      out += ';';
    }
    out += '}';
  }
};

// Whether the real `d` is exactly the integer `i`. Converting the integer to
// a double instead would round integers beyond 2^53 onto their neighbours.
bool integerEqualsReal(const PrefValue::Integer& i, double d) {
  // Infinities get past this test, and the range checks below turn them away.
  if (!(d == std::trunc(d))) return false;  // a fraction or NaN
  // Negative bits with the flag set stand for a value from 2^63 up, so the real is compared in the
  // unsigned range. Both branches check the range before the cast, which would be undefined
  // outside it.
  if (i.isUnsigned && i.bits < 0) {
    return d >= 9223372036854775808.0 && d < 18446744073709551616.0 &&
           static_cast<uint64_t>(d) == static_cast<uint64_t>(i.bits);
  }
  return d >= -9223372036854775808.0 && d < 9223372036854775808.0 && static_cast<int64_t>(d) == i.bits;
}

// Compares two numbers by value: integers exactly, an integer and a real
// only when the real is that integer, reals as doubles with every NaN equal
// to every other, so that a value read back unchanged compares equal.
bool numbersEqual(const PrefValue& a, const PrefValue& b) {
  // Both values must be numbers: whichever is no integer is read as a real without a check.
  const auto* ia = a.asInteger();
  const auto* ib = b.asInteger();
  if (ia && ib) {
    // Equal bits mean equal numbers unless just one side is unsigned and the bits are negative:
    // the bits of -1 are also those of 2^64-1.
    return ia->bits == ib->bits && (ia->isUnsigned == ib->isUnsigned || ia->bits >= 0);
  }
  if (ia) return integerEqualsReal(*ia, *b.asReal());
  if (ib) return integerEqualsReal(*ib, *a.asReal());
  const double x = *a.asReal();
  const double y = *b.asReal();
  return x == y || (std::isnan(x) && std::isnan(y));
}

}  // namespace

int64_t PrefValue::integerValue() const {
  // An unsigned value above INT64_MAX comes out as its bits, so 2^64-1 gives -1, whereas a real
  // that is too large saturates.
  if (const Integer* i = asInteger()) return i->bits;
  if (const double* d = asReal()) return saturatedFromReal(*d);
  if (const bool* b = asBoolean()) return *b ? 1 : 0;
  if (const std::string* s = asString()) return leadingInteger(*s);
  return 0;
}

void appendIntegerDescription(std::string& out, const PrefValue::Integer& integer) {
  // The longest texts, -9223372036854775808 and 18446744073709551615, take 20 characters.
  char buf[24];
  const auto res = integer.isUnsigned ? std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(integer.bits))
                                      : std::to_chars(buf, buf + sizeof buf, integer.bits);
  out.append(buf, res.ptr);
}

// Two lowercase hex digits a byte: the bytes 10 and 255 give "<0aff>", and empty data gives "<>".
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
  visitValue(*this, Describer{out});
  return out;
}

bool operator==(const PrefValue& a, const PrefValue& b) {
  // Comes before the type check, so that an integer and a real of the same value compare equal.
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

// Stricter than ==: 0.0 and -0.0 differ, while a NaN matches a NaN of the same bits.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The pairs of values still to compare.
using Pairs = std::vector<std::pair<const PrefValue*, const PrefValue*>>;

// Compares the keys of two dictionaries in order and queues their values;
// false when they differ in size or in a key.
bool queueEntries(const PrefDict& x, const PrefDict& y, Pairs& work) {
  if (x.size() != y.size()) return false;
  // Shared entries are identical without a look, so nothing is queued for them.
  if (x.sharesEntriesWith(y)) return true;
  for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
    // The same keys in another order differ here, though operator== accepts them. Pairs queued
    // before the mismatch stay in `work`, which the callers then give up.
    if (i->key != j->key) return false;
    work.emplace_back(&i->value, &j->value);
  }
  return true;
}

bool identicalPairs(Pairs& work) {
  while (!work.empty()) {
    const auto [a, b] = work.back();
    work.pop_back();
    // With the types equal, the accessors used below for `b` fit its type just as they do for `a`.
    if (a->type() != b->type()) return false;
    switch (a->type()) {
      case PrefValue::Type::String:
        if (*a->asString() != *b->asString()) return false;
        break;
      case PrefValue::Type::Integer:
        // Unlike numbersEqual(), this also wants the same flag on non-negative integers.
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
        if (a->sharesElementsWith(*b)) break;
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
  // There is no pair of values to start from, so the top level is compared by queueEntries() and
  // its values by the loop.
  return queueEntries(a, b, work) && identicalPairs(work);
}

bool boolValue(const OptionalValue& v) { return v && v->boolValue(); }
// Tells a text such as "0" from one without a number, as integerValue() gives 0 for both. A sign
// alone does not count.
bool hasLeadingInteger(std::string_view text) {
  bool negative = false;
  const size_t at = leadingDigitsAt(text, negative);
  return at < text.size() && text[at] >= '0' && text[at] <= '9';
}

int64_t integerValue(const OptionalValue& v) { return v ? v->integerValue() : 0; }
std::string describe(const OptionalValue& v) { return v ? v->description() : "(null)"; }

bool deepEqual(const OptionalValue& a, const OptionalValue& b) {
  // An absent value equals only another absent one.
  if (!a || !b) return !a && !b;
  return *a == *b;
}

// A plain copy is enough at every depth, whatever the option: containers stay shared until one
// side changes them, and each level is then copied on its own.
PrefValue deepMutableCopy(const PrefValue& v, MutabilityOption) { return v; }
OptionalValue deepMutableCopy(const OptionalValue& v, MutabilityOption) { return v; }

PrefValue stringArray(const std::vector<std::string>& items) {
  PrefValue::Array a;
  a.reserve(items.size());
  for (const auto& s : items) a.emplace_back(s);
  return PrefValue(std::move(a));
}

std::vector<std::string> stringElements(const PrefValue::Array& array) {
  std::vector<std::string> out;
  out.reserve(array.size());
  for (const PrefValue& e : array) {
    // Elements of other types are skipped, so the result can be shorter than the array and its
    // positions need not match.
    if (const std::string* s = e.asString()) out.push_back(*s);
  }
  return out;
}

}  // namespace kb
