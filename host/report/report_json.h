// The run report as one JSON object:
// {"domains": {NAME: {"added": {...}, "removed": {...},
//                     "changed": {KEY: {"old": ..., "new": ...}}}},
//  "removedFiles": [PATH, ...], "dryRun": BOOL, "device": PATH,
//  "warnings": [LINE, ...], "error": LINE or null,
//  "record": {"status": "recorded" | "alreadyMigrated" | "notRecorded",
//             "reason": null | "unknownBuild" | ..., "build": BUILD | null,
//             "domain": "com.orvane.migration",
//             "added": {...}, "removed": {...}, "changed": {...}}}
// "error" says why the run did not complete, null when it did. The record's
// own changes of the host's domain stay out of "domains".
#pragma once

#include <ostream>

#include "host/report/run_report.h"

namespace kb::host {

// Writes the object, indented by two spaces per level, and a line break.
void writeReportJson(const RunReport& report, std::ostream& out);

}  // namespace kb::host
