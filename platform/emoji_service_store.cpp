/*
 * Keeps a working copy of the emoji settings between a preference store and the migration that
 * fills them. The first change or write loads the known keys into memory, the migrate calls then
 * edit that copy and note which keys they touched, and writeEmojiDefaults sends just those keys
 * back. Nothing reaches the store before that call, so changes that are not followed by it are
 * lost.
 */
#include "platform/emoji_service_store.h"

#include <set>
#include <string>
#include <unordered_set>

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

  // Calling this again drops edits not yet written. The domain found here is also the one that
  // writing uses later.
  void readEmojiDefaults() override {
    data_ = PrefDict();
    changed_.clear();
    recentSet_.clear();
    domain_ = store_.sharedDomainFor(StoreEmojiService::kDomain);
    for (const char* key : kServiceKeys) {
      if (OptionalValue v = store_.copyValue(key, domain_)) data_.set(key, std::move(*v));
    }
    if (const PrefValue* recents = data_.find(kRecentEmoji); recents && recents->isArray()) {
      for (const PrefValue& e : *recents->asArray()) {
        // Elements that are not strings stay in the stored array but take no part in the duplicate
        // check.
        if (const std::string* s = e.asString()) recentSet_.insert(*s);
      }
    }
    loaded_ = true;
  }

  // The result tells only whether a domain was found at load time, not whether the store kept the
  // values. A second call with no edits in between sets nothing but still synchronizes.
  bool writeEmojiDefaults() override {
    ensureLoaded();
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

  // Merges entry by entry: with {a:1, b:2} stored and {b:3} coming in, the result is {a:1, b:3}. A
  // stored value that is not a dictionary is left alone and the incoming entries are dropped.
  void migrateInSkinTonePreferences(const PrefDict& preferences) override {
    PrefDict* stored = dictionaryFor(kSkinTonePreferences);
    if (!stored) return;
    for (const auto& e : preferences) stored->set(e.key, e.value);
  }

  void migrateInRecentEmoji(const std::string& emoji, const OptionalValue& usages,
                            const OptionalValue& typingNames) override {
    // arrayFor must run first: it may trigger the load, which clears recentSet_ and would forget
    // an emoji inserted before it. A repeated emoji keeps its earlier place, and new ones go to
    // the end.
    if (PrefValue::Array* recents = arrayFor(kRecentEmoji); recents && recentSet_.insert(emoji).second) {
      recents->emplace_back(emoji);
    }
    if (usages) {
      if (PrefDict* stored = dictionaryFor(kEmojiUsages)) stored->set(emoji, *usages);
    }
    if (typingNames) {
      if (PrefDict* stored = dictionaryFor(kEmojiTypingNames)) stored->set(emoji, *typingNames);
    }
  }

 private:
  void ensureLoaded() {
    if (!loaded_) readEmojiDefaults();
  }

  // Replaces whatever is stored under the key, whatever its type, unlike the container helpers
  // below. Loading has to come first, or a later load would wipe the new value.
  void put(const char* key, PrefValue value) {
    ensureLoaded();
    data_.set(key, std::move(value));
    changed_.insert(key);
  }

  // The loaded value under `key` for changing, created empty when absent;
  // nullptr when a value of another type is stored there.
  PrefValue* containerFor(const char* key, PrefValue empty) {
    ensureLoaded();
    PrefValue* v = data_.find(key);
    if (!v) {
      data_.set(key, std::move(empty));
      v = data_.find(key);
    } else if (v->type() != empty.type()) {
      // Returning before the key is marked as changed keeps the next write from touching the
      // mismatched value.
      return nullptr;
    }
    // Marked even if the caller then adds nothing, so merging an empty dictionary into an absent
    // key still stores an empty one.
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

  PreferenceStore& store_;
  DomainRef domain_;
  bool loaded_ = false;
  PrefDict data_;
  // A set, so a key edited many times is written once, with its final value.
  std::set<std::string> changed_;
  // The string elements of "RecentEmoji", for constant-time membership.
  std::unordered_set<std::string> recentSet_;
};

}  // namespace

StoreEmojiService::StoreEmojiService(PreferenceStore& store) : store_(store) {}

// Each call gives an object with its own copy and pending edits; they share only the store, which
// must outlive them.
std::unique_ptr<GLFEmojiPreferences> StoreEmojiService::create() {
  return std::make_unique<StoreEmojiPreferences>(store_);
}

}  // namespace kb
