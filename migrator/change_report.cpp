#include "migrator/change_report.h"

namespace kb {

std::optional<KeyboardSettingsSnapshot> KBTakeSettingsSnapshot() { return std::nullopt; }

void KBReportSettingsChanges(const std::optional<KeyboardSettingsSnapshot>&) {}

}  // namespace kb
