// The run report as text for a terminal.
#pragma once

#include <ostream>

#include "host/report/run_report.h"

namespace kb::host {

// Writes, per changed domain, "+ Key = value" for an added key, "- Key (was
// value)" for a removed one and "~ Key: old -> new" for a changed one, then
// the removed files and folders, then the record of the update and its own
// changes. For a device already migrated to the build, one line that says
// so.
void writeReportText(const RunReport& report, std::ostream& out);

}  // namespace kb::host
