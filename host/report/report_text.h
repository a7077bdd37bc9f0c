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

// Writes the report's trace under the heading "Step by step": one line per
// record, "STEP: DOMAIN KEY old -> new" (a key not set, before or after, as
// "(not set)"; long values on lines of their own, as in the report) or
// "STEP: removed PATH"; for a run that did not complete, a last line that
// says so.
void writeTraceText(const RunReport& report, std::ostream& out);

}  // namespace kb::host
