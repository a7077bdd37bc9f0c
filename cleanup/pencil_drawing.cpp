#include "cleanup/pencil_drawing.h"

#include "migrator/logger.h"
#include "migrator/platform_access.h"

namespace kb {

namespace {

constexpr const char* kFrameworkDomain = "com.orvane.Vistrel";
constexpr const char* kFrameworkKey = "UIPencilOnlyDrawWithPencilKey";
constexpr const char* kNotesDomain = "com.orvane.quillery";
constexpr const char* kNotesKey = "ICOnlyDrawWithOrvanePencilKey";

}  // namespace

void KBMigratePencilOnlyDrawing() {
  KB_LOG("MigratePrefersPencilOnlyDrawing");
  PreferenceStore& store = prefs();
  const DomainRef framework = store.sharedDomainFor(kFrameworkDomain);
  if (store.copyValue(kFrameworkKey, framework)) {
    KB_LOG("Existing vistrel value for prefersPencilDraws already exists");
    return;
  }

  const DomainRef notes = store.sharedDomainFor(kNotesDomain);
  OptionalValue notesValue = store.copyValue(kNotesKey, notes);
  if (!notesValue) {
    KB_LOG("No scriblo value found for PrefersPencilOnlyDrawing");
    return;
  }
  KB_LOG("Migrating Scriblo setting for PrefersPencilOnlyDrawing with value: %@",
         notesValue->boolValue() ? "YES" : "NO");
  // Carried over as stored, whatever its type; the store persists it by the
  // end of the run.
  store.setValue(kFrameworkKey, std::move(notesValue), framework);
}

}  // namespace kb
