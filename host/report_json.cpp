/*
 * Builds the report as one JSON tree in memory, from the inside out: each old and new pair, then a
 * domain's changes, then the domain, and each finished part is moved into the one around it.
 */
#include "host/report_json.h"

namespace kb::host {

Json reportJson(const RunReport& report) {
  // Made an object before the loop, so a report without changed domains still gives an empty
  // object here.
  Json domains = Json::object();
  for (const DomainReport& domain : report.domains) {
    Json changed = Json::object();
    for (const ChangedKey& change : domain.changed) {
      Json pair = Json::object();
      pair["old"] = toJson(change.before);
      pair["new"] = toJson(change.after);
      changed[change.key] = std::move(pair);
    }
    Json entry = Json::object();
    entry["added"] = toJson(domain.added);
    entry["removed"] = toJson(domain.removed);
    entry["changed"] = std::move(changed);
    domains[domain.domain] = std::move(entry);
  }
  Json out = Json::object();
  out["domains"] = std::move(domains);
  out["removedFiles"] = report.removedFiles;
  return out;
}

}  // namespace kb::host
