#include "cleanup/pencil_drawing.h"

namespace kb {

void KBMigratePencilOnlyDrawing() {}

}  // namespace kb
