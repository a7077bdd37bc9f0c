#include "cleanup/learning_files.h"

namespace kb {

void KBRemoveLegacyLearningFiles() {}

}  // namespace kb
