/*
 * Completes the stored category defaults in place: the callback given to
 * rewriteStoredEmojiDefaults follows pointers into the value it receives and puts a copy of one
 * shared entry under each absent name.
 */
#include "emoji/emoji_category_defaults.h"

#include "emoji/stored_emoji_defaults.h"
#include "migrator/preference_names.h"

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
  rewriteStoredEmojiDefaults([](PrefValue& defaults) {
    PrefDict* root = defaults.asDict();
    PrefValue* categories = root ? root->find(kCategoryDefaultsKey) : nullptr;
    PrefDict* entries = categories ? categories->asDict() : nullptr;
    if (!entries) return;
    for (const char* name : KBDefaultEmojiCategoryNames) {
      // The check keeps a last viewed index already stored from going back to 0.
      if (!entries->contains(name)) entries->set(name, KBDefaultEmojiCategoryEntry());
    }
  });
}

}  // namespace kb
