#include "platform/services/emoji_service_store.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/values/text_hash.h"

namespace kb {

namespace {

constexpr const char* kMigratedFromMajorOSVersion = "MigratedFromMajorOSVersion";
constexpr const char* kDidDisplaySkinToneHelp = "DidDisplaySkinToneHelp";
constexpr const char* kPreviouslyUsedCategory = "PreviouslyUsedCategory";
constexpr const char* kPreviouslyUsedCategoryIndexes = "PreviouslyUsedCategoryIndexes";
constexpr const char* kSkinTonePreferences = "SkinTonePreferences";
constexpr const char* kRecentEmoji = "RecentEmoji";
constexpr const char* kEmojiUsages = "EmojiUsages";
constexpr const char* kEmojiTypingNames = "EmojiTypingNames";

constexpr const char* kServiceKeys[] = {
    kMigratedFromMajorOSVersion, kDidDisplaySkinToneHelp, kPreviouslyUsedCategory, kPreviouslyUsedCategoryIndexes,
    kSkinTonePreferences,        kRecentEmoji,            kEmojiUsages,            kEmojiTypingNames,
};

class StoreEmojiPreferences : public GLFEmojiPreferences {
 public:
  explicit StoreEmojiPreferences(PreferenceStore& store) : store_(store) {}

  void readEmojiDefaults() override {
    data_ = PrefDict();
    changed_.clear();
    forgetContainers();
    forgetRecentSet();
    domain_ = store_.sharedDomainFor(kEmojiServiceDomain);
    for (const char* key : kServiceKeys) {
      if (OptionalValue v = store_.copyValue(key, domain_)) data_.set(key, std::move(*v));
    }
    loaded_ = true;
  }

  bool writeEmojiDefaults() override {
    ensureLoaded();
    // The store shares the values it is given, so the containers are looked
    // up afresh (and copied) before they are next changed. The recents set is
    // built again from the array when next needed, so that it does not take
    // memory while the store writes the domain.
    forgetContainers();
    forgetRecentSet();
    shrinkChangedRecents();
    for (const std::string& key : changed_) {
      const PrefValue* v = data_.find(key);
      store_.setValue(key, v ? OptionalValue(*v) : std::nullopt, domain_);
    }
    changed_.clear();
    store_.synchronize(domain_);
    return domain_.has_value();
  }

  void migrateFromMajorOSVersion(int64_t version) override { put(kMigratedFromMajorOSVersion, PrefValue::integer(version)); }

  void migrateInDidDisplaySkinToneHelp(bool shown) override { put(kDidDisplaySkinToneHelp, PrefValue::boolean(shown)); }

  void migrateInPreviouslyUsedCategory(const std::string& category) override {
    put(kPreviouslyUsedCategory, PrefValue(category));
  }

  void migrateInPreviouslyUsedCategoryIndexes(const PrefDict& indexes) override {
    put(kPreviouslyUsedCategoryIndexes, PrefValue(indexes));
  }

  void migrateInSkinTonePreferences(const PrefDict& preferences) override {
    PrefDict* stored = dictionaryFor(kSkinTonePreferences);
    if (!stored) return;
    for (const auto& e : preferences) stored->set(e.key, e.value);
  }

  void expectRecentEmoji(size_t calls, const PrefDict& usageHistory) override {
    expectedCalls_ = calls;
    announcedUsages_ = usageHistory;
  }

  void migrateInRecentEmoji(const std::string& emoji, const OptionalValue& usages,
                            const OptionalValue& typingNames) override {
    if (PrefValue::Array* recents = cachedArray(recents_, kRecentEmoji, std::exchange(expectedCalls_, 0))) {
      if (!recentSet_) recentSet_.emplace(*recents);
      if (recentSet_->addIfAbsent(*recents, emoji)) recents->emplace_back(emoji);
    }
    if (usages) {
      if (PrefDict* stored = usagesDictionary()) {
        // A value already held as it is stays, so that usages that started
        // from the announced history keep sharing its entries.
        const PrefValue* held = std::as_const(*stored).find(emoji);
        if (!held || !identicalValues(*held, *usages)) stored->set(emoji, *usages);
      }
    }
    if (typingNames) {
      if (PrefDict* stored = cachedDictionary(typingNames_, kEmojiTypingNames, 0)) stored->set(emoji, *typingNames);
    }
  }

 private:
  void ensureLoaded() {
    if (!loaded_) readEmojiDefaults();
  }

  void put(const char* key, PrefValue value) {
    ensureLoaded();
    forgetContainers();
    data_.set(key, std::move(value));
    changed_.insert(key);
  }

  // The loaded value under `key` for changing, created empty when absent;
  // nullptr when a value of another type is stored there.
  PrefValue* containerFor(const char* key, PrefValue empty) {
    ensureLoaded();
    PrefValue* v = data_.find(key);
    if (!v) {
      forgetContainers();
      data_.set(key, std::move(empty));
      v = data_.find(key);
    } else if (v->type() != empty.type()) {
      return nullptr;
    }
    changed_.insert(key);
    return v;
  }
  PrefDict* dictionaryFor(const char* key) {
    PrefValue* v = containerFor(key, PrefValue(PrefDict()));
    return v ? v->asDict() : nullptr;
  }
  PrefValue::Array* arrayFor(const char* key) {
    PrefValue* v = containerFor(key, PrefValue(PrefValue::Array()));
    return v ? v->asArray() : nullptr;
  }

  // "EmojiUsages" for the recents import. When the service holds none (or
  // an empty one), it starts as the announced usage history, whose entries
  // the calls pass again: the two then share their entries instead of the
  // history being copied entry by entry.
  PrefDict* usagesDictionary() {
    if (!usages_.known && !announcedUsages_.empty()) {
      ensureLoaded();
      const PrefValue* held = std::as_const(data_).find(kEmojiUsages);
      if (!held || (held->isDict() && held->asDict()->empty())) {
        forgetContainers();
        data_.set(kEmojiUsages, PrefValue(std::move(announcedUsages_)));
      }
    }
    const size_t room = announcedUsages_.size();
    announcedUsages_ = PrefDict();
    return cachedDictionary(usages_, kEmojiUsages, room);
  }

  // A container that the recents import extends on every call, as
  // dictionaryFor or arrayFor answered for it: looked up on first use, with
  // room for `room` more elements or entries, and kept until the loaded data
  // changes shape or is handed to the store.
  template <typename Container>
  struct CachedContainer {
    bool known = false;
    Container* container = nullptr;
  };
  PrefValue::Array* cachedArray(CachedContainer<PrefValue::Array>& cached, const char* key, size_t room) {
    if (!cached.known) {
      PrefValue::Array* found = arrayFor(key);
      if (found && room > 0) found->reserve(found->size() + room);
      cached = {true, found};
    }
    return cached.container;
  }
  PrefDict* cachedDictionary(CachedContainer<PrefDict>& cached, const char* key, size_t room) {
    if (!cached.known) {
      PrefDict* found = dictionaryFor(key);
      if (found && room > 0) found->reserve(found->size() + room);
      cached = {true, found};
    }
    return cached.container;
  }
  // The string elements of the recents array, found by their text: an
  // open-addressing table of their positions in the array (a position stays
  // valid while the array only grows, where a string may move) with the low
  // bits of each one's hash, so that a probe reads a string only on a likely
  // match. It takes 8 bytes a string; the std::unordered_set it replaces took
  // a node of 32 bytes and a bucket of 8 for each, 16 MB at scale 16 (400,000
  // strings, beside the 16 MB of the array itself), and 6.6% of a run's time
  // at scale 1, most of it in std::hash and the nodes' cache misses. Sized
  // for as many strings as the array has room for.
  class RecentSet {
   public:
    explicit RecentSet(const PrefValue::Array& recents) : slots_(capacityFor(recents.capacity())) {
      for (size_t i = 0; i < recents.size(); ++i) {
        if (const std::string* text = recents[i].asString()) addIfAbsent(recents, *text, i);
      }
    }

    // Answers whether `text` is not yet among the strings of `recents`; if so
    // it is taken in, at the position that appending it to `recents` gives.
    bool addIfAbsent(const PrefValue::Array& recents, std::string_view text) {
      return addIfAbsent(recents, text, recents.size());
    }

   private:
    struct Slot {
      // The string's position in the array plus one; 0 is a free slot.
      uint32_t position = 0;
      uint32_t hash = 0;
    };

    // A power of two at least 16, at most three quarters full with `count`.
    static size_t capacityFor(size_t count) {
      size_t capacity = 16;
      while (3 * capacity < 4 * count) capacity *= 2;
      return capacity;
    }

    bool addIfAbsent(const PrefValue::Array& recents, std::string_view text, size_t position) {
      const auto hash = static_cast<uint32_t>(hashText(text));
      const size_t mask = slots_.size() - 1;
      size_t at = hash & mask;
      for (; slots_[at].position != 0; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.hash == hash && *recents[slot.position - 1].asString() == text) return false;
      }
      slots_[at] = Slot{static_cast<uint32_t>(position + 1), hash};
      if (4 * ++count_ > 3 * slots_.size()) grow();
      return true;
    }

    void grow() {
      std::vector<Slot> old(2 * slots_.size());
      old.swap(slots_);
      const size_t mask = slots_.size() - 1;
      for (const Slot& slot : old) {
        if (slot.position == 0) continue;
        size_t at = slot.hash & mask;
        while (slots_[at].position != 0) at = (at + 1) & mask;
        slots_[at] = slot;
      }
    }

    std::vector<Slot> slots_;
    size_t count_ = 0;
  };

  void forgetRecentSet() { recentSet_.reset(); }
  // Appending leaves the recents array with up to as much room again as it
  // holds; the store keeps the value as given, so the room is given back
  // first. Only a changed array is this object's own, not shared.
  void shrinkChangedRecents() {
    if (!changed_.contains(kRecentEmoji)) return;
    if (PrefValue* recents = data_.find(kRecentEmoji)) {
      if (PrefValue::Array* elements = recents->asArray()) elements->shrink_to_fit();
    }
  }
  void forgetContainers() {
    recents_ = {};
    usages_ = {};
    typingNames_ = {};
  }

  PreferenceStore& store_;
  DomainRef domain_;
  bool loaded_ = false;
  PrefDict data_;
  std::set<std::string> changed_;
  CachedContainer<PrefValue::Array> recents_;
  CachedContainer<PrefDict> usages_;
  CachedContainer<PrefDict> typingNames_;
  // The string elements of "RecentEmoji", for constant-time membership;
  // built from the array on first use.
  std::optional<RecentSet> recentSet_;
  // What expectRecentEmoji announced, until the containers it sizes are
  // first looked up.
  size_t expectedCalls_ = 0;
  PrefDict announcedUsages_;
};

}  // namespace

StoreEmojiService::StoreEmojiService(PreferenceStore& store) : store_(store) {}

std::unique_ptr<GLFEmojiPreferences> StoreEmojiService::create() {
  return std::make_unique<StoreEmojiPreferences>(store_);
}

}  // namespace kb
