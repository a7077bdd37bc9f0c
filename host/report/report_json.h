// The run report as one JSON object:
// {"domains": {NAME: {"added": {...}, "removed": {...},
//                     "changed": {KEY: {"old": ..., "new": ...}}}},
//  "removedFiles": [PATH, ...], "dryRun": BOOL, "device": PATH,
//  "warnings": [LINE, ...], "error": LINE or null,
//  "record": {"status": "recorded" | "alreadyMigrated" | "notRecorded",
//             "reason": null | "unknownBuild" | ..., "build": BUILD | null,
//             "domain": "com.orvane.migration",
//             "added": {...}, "removed": {...}, "changed": {...}},
//  "trace": [{"step": STEP, "action": "write" | "delete" | "removeFile",
//             "domain": NAME | null, "key": KEY | null, "old": ... | null,
//             "new": ... | null, "path": PATH | null}, ...]}
// "error" says why the run did not complete, null when it did; it and the
// warnings are as printed after "kbmigrate: error: " and "kbmigrate:
// warning: ". A PATH and the BUILD are byte strings (byte_string_json.h): a
// string, or {"bytes": BASE64} where they are not UTF-8. The record's own
// changes of the host's domain stay out of "domains"; the trace holds every
// write, deletion and removal of the run in order, the record's last.
#pragma once

#include <ostream>

#include "host/report/run_report.h"

namespace kb::host {

// Writes the object, indented by two spaces per level, and a line break.
void writeReportJson(const RunReport& report, std::ostream& out);

}  // namespace kb::host
