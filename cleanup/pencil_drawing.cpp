/*
 * Copies the pencil-only drawing setting from the notes domain to the interface framework domain.
 * A value already at the destination wins, so a later run does not overwrite it, and the source
 * value stays where it is.
 */
#include "cleanup/pencil_drawing.h"

#include "migrator/logger.h"
#include "migrator/platform_access.h"
#include "migrator/preference_names.h"

namespace kb {

void KBMigratePencilOnlyDrawing() {
  KB_LOG("MigratePrefersPencilOnlyDrawing");
  PreferenceStore& store = prefs();
  const DomainRef framework = store.sharedDomainFor(kInterfaceFrameworkDomain);
  // Tests presence, not truth: a stored false also ends the step.
  if (store.copyValue(kPencilOnlyDrawingKey, framework)) {
    KB_LOG("Existing vistrel value for prefersPencilDraws already exists");
    return;
  }

  const DomainRef notes = store.sharedDomainFor(kNotesDomain);
  OptionalValue notesValue = store.copyValue(kNotesPencilOnlyDrawingKey, notes);
  if (!notesValue) {
    KB_LOG("No scriblo value found for PrefersPencilOnlyDrawing");
    return;
  }
  // Read here for the log, before the value is moved away below.
  KB_LOG("Migrating Scriblo setting for PrefersPencilOnlyDrawing with value: %@",
         notesValue->boolValue() ? "YES" : "NO");
  // Carried over as stored, whatever its type; the store persists it by the
  // end of the run.
  store.setValue(kPencilOnlyDrawingKey, std::move(notesValue), framework);
}

}  // namespace kb
