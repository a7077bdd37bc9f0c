// The run report as one JSON object:
// {"domains": {NAME: {"added": {...}, "removed": {...},
//                     "changed": {KEY: {"old": ..., "new": ...}}}},
//  "removedFiles": [PATH, ...]}
#pragma once

#include "host/json_value.h"
#include "host/run_report.h"

namespace kb::host {

Json reportJson(const RunReport& report);

}  // namespace kb::host
