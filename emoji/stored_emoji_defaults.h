// The edit of the legacy emoji defaults stored in the emoji domain, as both
// normalisation passes make it.
#pragma once

#include <utility>

#include "migrator/platform_access.h"
#include "migrator/preference_names.h"

namespace kb {

// Hands `edit` a copy of the emoji defaults of the emoji domain, then writes
// the copy back and synchronises the domain, whether or not `edit` changed
// anything. Does nothing when the domain does not resolve or holds none.
template <typename Edit>
void rewriteStoredEmojiDefaults(Edit&& edit) {
  PreferenceStore& store = prefs();
  const DomainRef emoji = store.sharedDomainFor(kEmojiDomain);
  OptionalValue stored = store.copyValue(kEmojiDefaultsKey, emoji);
  if (!stored) return;
  PrefValue defaults = deepMutableCopy(*stored, MutabilityOption::MutableContainersAndLeaves);
  stored.reset();
  std::forward<Edit>(edit)(defaults);
  store.setValue(kEmojiDefaultsKey, std::move(defaults), emoji);
  store.synchronize(emoji);
}

}  // namespace kb
