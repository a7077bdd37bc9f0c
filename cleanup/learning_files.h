// Removal of obsolete learning files from the synchronised document container.
#pragma once

namespace kb {

void KBRemoveLegacyLearningFiles();

}  // namespace kb
