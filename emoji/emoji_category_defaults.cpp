#include "emoji/emoji_category_defaults.h"

#include "emoji/emoji_keys.h"
#include "migrator/platform_access.h"

namespace kb {

const PrefValue& KBDefaultEmojiCategoryEntry() {
  static const PrefValue entry = [] {
    PrefDict fields;
    fields.set(kLastViewedIndexKey, PrefValue::integer(0));
    return PrefValue(std::move(fields));
  }();
  return entry;
}

void KBFillEmojiCategoryDefaults() {
  PreferenceStore& store = prefs();
  DomainRef emoji = store.sharedDomainFor(kEmojiDomain);
  OptionalValue stored = store.copyValue(kEmojiDefaultsKey, emoji);
  if (!stored) return;
  PrefValue defaults = deepMutableCopy(*stored, MutabilityOption::MutableContainersAndLeaves);
  stored.reset();

  PrefDict* root = defaults.asDict();
  PrefValue* categories = root ? root->find(kCategoryDefaultsKey) : nullptr;
  if (PrefDict* entries = categories ? categories->asDict() : nullptr) {
    for (const char* name : KBDefaultEmojiCategoryNames) {
      if (!entries->contains(name)) entries->set(name, KBDefaultEmojiCategoryEntry());
    }
  }

  store.setValue(kEmojiDefaultsKey, std::move(defaults), emoji);
  store.synchronize(emoji);
}

}  // namespace kb
