// The emoji preferences service on this system: it keeps its data in its
// preference domain (kEmojiServiceDomain) of the preference store.
#pragma once

#include <memory>

#include "platform/interfaces/emoji_preferences.h"
#include "platform/interfaces/preference_store.h"

namespace kb {

// Creates GLFEmojiPreferences objects over one preference store.
//
// An object loads the service domain with readEmojiDefaults (loading happens
// on first use as well, so no operation works on an unloaded copy), changes
// only its loaded copy in the import operations, and writeEmojiDefaults
// stores exactly the keys it changed and synchronises the domain. A service
// domain that does not resolve loads as empty and takes no write, and
// writeEmojiDefaults then answers false. A stored
// value of a type an operation does not expect (for example "RecentEmoji"
// that is not an array) is left as stored by the operation that would extend
// it.
class StoreEmojiService : public EmojiPreferencesService {
 public:
  // `store` must outlive the service and every object it creates.
  explicit StoreEmojiService(PreferenceStore& store);

  std::unique_ptr<GLFEmojiPreferences> create() override;

 private:
  PreferenceStore& store_;
};

}  // namespace kb
