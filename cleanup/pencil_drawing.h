// The pencil-only drawing preference carried over from the note-taking application.
#pragma once

namespace kb {

void KBMigratePencilOnlyDrawing();

}  // namespace kb
