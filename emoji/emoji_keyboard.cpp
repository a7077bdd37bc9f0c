/*
 * Rewrites the whole enabled-keyboards array in the global domain at most once: the handled flag
 * outlives the edit, so a keyboard removed from the list later is not put back by another run.
 */
#include "emoji/emoji_keyboard.h"

#include <algorithm>
#include <string>

#include "migrator/platform_access.h"
#include "migrator/preference_names.h"

namespace kb {

namespace {

constexpr const char* kEmojiKeyboard = "emoji@sw=Emoji";
constexpr const char* kBareEmojiKeyboard = "emoji";

// An element that is not a string counts as no match, so it neither blocks the append nor gets
// changed.
bool isEmojiKeyboard(const PrefValue& element) {
  const std::string* s = element.asString();
  return s && (*s == kEmojiKeyboard || *s == kBareEmojiKeyboard);
}

}  // namespace

void KBAddEmojiKeyboard() {
  PreferenceStore& store = prefs();
  DomainRef global = store.sharedDomainFor(kGlobalDomain);
  if (!global) return;
  const bool handled = boolValue(store.copyValue(kEmojiKeyboardHandledKey, global));
  OptionalValue keyboards = store.copyValue(kEnabledKeyboardsKey, global);

  if (!handled && keyboards) {
    if (PrefValue::Array* list = keyboards->asArray(); list && std::none_of(list->begin(), list->end(), isEmojiKeyboard)) {
      list->emplace_back(kEmojiKeyboard);
      store.setValue(kEnabledKeyboardsKey, std::move(keyboards), global);
    }
  }
  // Written after the list, so the flag is not set ahead of the append it stands for.
  if (!handled) store.setValue(kEmojiKeyboardHandledKey, PrefValue::boolean(true), global);
  store.synchronize(global);
}

}  // namespace kb
