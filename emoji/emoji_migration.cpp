/*
 * Takes one of two exclusive paths, chosen by a flag that the legacy path's last step can set, so
 * a completed import sends later runs to the service.
 */
#include "emoji/emoji_migration.h"

#include <memory>

#include "emoji/emoji_category_defaults.h"
#include "emoji/emoji_import.h"
#include "emoji/emoji_keyboard.h"
#include "emoji/emoji_normalization.h"
#include "emoji/emoji_relocation.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"
#include "migrator/system_facts.h"

namespace kb {

namespace {

// An emoji domain that does not resolve counts as not imported.
bool emojiDefaultsAlreadyImported() {
  PreferenceStore& store = prefs();
  DomainRef emoji = store.sharedDomainFor(kEmojiDomain);
  return emoji && boolValue(store.copyValue(kDidMigrateToGLFKey, emoji));
}

void migrateEmojiService() {
  std::unique_ptr<GLFEmojiPreferences> service = platform().emojiService->create();
  service->readEmojiDefaults();
  service->migrateFromMajorOSVersion(PreviousSystemVersion());
  service->writeEmojiDefaults();
}

}  // namespace

void KBMigrateEmojiPreferences() {
  if (emojiDefaultsAlreadyImported()) {
    migrateEmojiService();
    return;
  }
  // Relocation goes first because normalisation reads the emoji domain alone and does nothing when
  // no defaults are there.
  KBRelocateEmojiDefaults();
  KBNormalizeEmojiDefaults();
  KBAddEmojiKeyboard();
  KBFillEmojiCategoryDefaults();
  KBImportEmojiDefaults();
}

}  // namespace kb
