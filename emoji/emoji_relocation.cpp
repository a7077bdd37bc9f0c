#include "emoji/emoji_relocation.h"

#include <string>

#include "emoji/emoji_defaults_paths.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/value_move.h"

namespace kb {

namespace {

// A SoftBank character that has no Unicode equivalent; recents and usage
// history entries of it cannot be carried over.
const std::string kRetiredEmoji = "\xEE\x94\x8A";  // U+E50A

// Removes the retired character from the recents and the usage history of
// `defaults`; collections that are absent or of another type stay as they are.
void removeRetiredEmoji(PrefValue& defaults) {
  if (PrefValue* history = valueAtPath(defaults, kUsageHistoryPath)) {
    if (PrefDict* entries = history->asDict()) entries->erase(kRetiredEmoji);
  }
  if (PrefValue* recents = valueAtPath(defaults, kRecentsPath)) {
    if (PrefValue::Array* elements = recents->asArray()) {
      std::erase_if(*elements, [](const PrefValue& e) {
        const std::string* s = e.asString();
        return s && *s == kRetiredEmoji;
      });
    }
  }
}

void moveFromGlobalToKeyboardDomain() {
  PreferenceStore& store = prefs();
  DomainRef global = store.sharedDomainFor(kGlobalDomain);
  OptionalValue stored = store.copyValue(kEmojiDefaultsKey, global);
  if (!stored) return;
  PrefValue edited = deepMutableCopy(*stored, MutabilityOption::MutableContainersAndLeaves);
  removeRetiredEmoji(edited);
  DomainRef keyboard = store.sharedDomainFor(kKeyboardDomain);
  if (!keyboard) return;
  moveValue(kEmojiDefaultsKey, std::move(edited), global, keyboard);
}

void moveFromKeyboardToEmojiDomain() {
  PreferenceStore& store = prefs();
  DomainRef keyboard = store.sharedDomainFor(kKeyboardDomain);
  OptionalValue stored = store.copyValue(kEmojiDefaultsKey, keyboard);
  if (!stored) return;
  DomainRef emoji = store.sharedDomainFor(kEmojiDomain);
  if (!emoji) return;
  moveValue(kEmojiDefaultsKey, std::move(stored), keyboard, emoji);
}

}  // namespace

void KBRelocateEmojiDefaults() {
  moveFromGlobalToKeyboardDomain();
  moveFromKeyboardToEmojiDomain();
}

}  // namespace kb
