/*
 * Turns the outcome of one device's run into a JSON line and back, and tallies many outcomes into
 * a text summary. FleetSummary::add takes outcomes one at a time and files them in counters and
 * ordered maps; write then renders those without changing them. summarizeFiles drives both: it
 * parses its files through outcomeOfJsonLine twice, first to find the last line of each device,
 * then to add only that line. Malformed input is reported as std::runtime_error, which
 * summarizeFiles rethrows as a HostError that names the file and line.
 */
#include "host/cli/fleet_summary.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "host/cli/value_parser.h"
#include "host/report/byte_string_json.h"
#include "host/report/output_buffer.h"
#include "host/report/readable_value.h"
#include "host/run/host_error.h"
#include "host/run/messages.h"
#include "platform/interfaces/input_mode_services.h"
#include "platform/interfaces/preference_store.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

using Json = nlohmann::ordered_json;

// The most frequent keyboard-list rewrites shown.
constexpr size_t kShownRewrites = 10;

std::string plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The member `name` of the object `object`, which must be of the type that
// `matches` accepts.
template <typename Matches>
const Json& member(const Json& object, const char* name, Matches matches, const char* what) {
  // An absent member and one of the wrong type give the same message, such as "exitStatus" is
  // missing or is not an integer. The reference returned points into `object`, which must outlive
  // it.
  const auto found = object.find(name);
  if (found == object.end() || !matches(*found)) {
    throw std::runtime_error(std::string("\"") + name + "\" is missing or is not " + what);
  }
  return *found;
}

bool isObject(const Json& value) { return value.is_object(); }
bool isString(const Json& value) { return value.is_string(); }

// `line`, a message of a run, escaped as it printed it, with every
// occurrence of the device's path written as DEVICE, so that the failures of
// many devices group by their reason.
std::string withDeviceNamed(const std::string& line, const std::string& devicePath) {
  // Both the message and the path are escaped before the search; a path with characters that
  // escaping changes would otherwise not be found in the escaped text.
  std::string text = escaped(line);
  const std::string path = escaped(devicePath);
  // An empty path would match at every position, and the loop below would insert DEVICE without
  // end.
  if (path.empty()) return text;
  // The search resumes 6 characters on, just past the inserted "DEVICE". A path such as "D" would
  // otherwise be found again inside its own replacement, and the loop would not end.
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 6)) {
    text.replace(at, path.size(), "DEVICE");
  }
  return text;
}

// A keyboard list in its text form, on one line; "(none)" for none.
void writeList(const std::string& compactJson, OutputBuffer& out) {
  // add stores "null" for the missing side of a list that was added or removed.
  if (compactJson == "null") {
    out.append("(none)");
    return;
  }
  writeReadableLine(parseValue(compactJson), SIZE_MAX, out);
}

// Taken by value so that the sort leaves the caller's groups alone. They hold paths in the order
// of arrival, and sorting makes the text independent of it.
void writePaths(std::vector<std::string> paths, OutputBuffer& out) {
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    out.append("      ");
    writeName(path, NameUse::RestOfLine, out);
    out.append('\n');
  }
}

void writeCount(size_t count, OutputBuffer& out) {
  const std::string text = std::to_string(count);
  // Pads to seven columns: 42 gets five spaces before it. The test keeps the unsigned subtraction
  // from wrapping for a longer count, which is written in full and shifts the rest of its row.
  out.appendSpaces(text.size() < 7 ? 7 - text.size() : 0);
  out.append(text);
  out.append(' ');
}

}  // namespace

std::string jsonLineOf(const DeviceOutcome& outcome) {
  Json line = Json::object();
  line["path"] = bytesJson<Json>(outcome.path);
  line["exitStatus"] = outcome.exitStatus;
  line["report"] = outcome.report;
  line["warnings"] = outcome.warnings;
  // The member is written even without an error, since outcomeOfJsonLine rejects a line that lacks
  // it.
  line["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  // An indent of -1 gives compact output, and line breaks within strings are escaped, so an
  // outcome stays on one line. Invalid UTF-8 in a string is replaced by U+FFFD instead of making
  // dump throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

DeviceOutcome outcomeOfJsonLine(const std::string& line) {
  // With exceptions turned off, a syntax error yields a discarded value, so the caller gets the
  // short message below rather than the parser's own.
  const Json object = Json::parse(line, nullptr, false);
  if (object.is_discarded()) throw std::runtime_error("not JSON");
  if (!object.is_object()) throw std::runtime_error("not a JSON object");
  DeviceOutcome outcome;
  const auto path = object.find("path");
  std::optional<std::string> bytes = path == object.end() ? std::nullopt : bytesFromJson(*path);
  if (!bytes) throw std::runtime_error("\"path\" is missing or is not a path (a string, or {\"bytes\": base64})");
  outcome.path = std::move(*bytes);
  outcome.exitStatus =
      member(object, "exitStatus", [](const Json& v) { return v.is_number_integer(); }, "an integer").get<int>();
  outcome.report =
      member(object, "report", [](const Json& v) { return v.is_object() || v.is_null(); }, "an object or null");
  for (const Json& warning : member(object, "warnings", [](const Json& v) { return v.is_array(); }, "an array")) {
    if (!warning.is_string()) throw std::runtime_error("\"warnings\" holds an element that is not a string");
    outcome.warnings.push_back(warning.get<std::string>());
  }
  const Json& error =
      member(object, "error", [](const Json& v) { return v.is_string() || v.is_null(); }, "a string or null");
  if (error.is_string()) outcome.error = error.get<std::string>();
  return outcome;
}

// The device and its failure are counted before the report is checked, so after a throw the
// tallies are partial; summarizeFiles then abandons the whole summary.
void FleetSummary::add(const DeviceOutcome& outcome) {
  ++devices_;
  if (!outcome.warnings.empty()) ++withWarnings_;
  if (outcome.exitStatus != 0) {
    // For the path /d/1, exit status 2 and the error "cannot open /d/1/x", the key is ", exit 2:
    // cannot open DEVICE/x". The same failure on /d/2 gives the same key, and write puts "2
    // devices" before it.
    const std::string reason = ", exit " + std::to_string(outcome.exitStatus) + ": " +
                               withDeviceNamed(outcome.error.value_or("no reason given"), outcome.path);
    failed_[reason].push_back(outcome.path);
    ++failedCount_;
  }
  // A run without a report adds nothing further. If it exited with 0, it counts as a device but
  // neither as migrated nor as already migrated.
  if (outcome.report.is_null()) return;
  const Json& report = outcome.report;
  if (!report.is_object()) throw std::runtime_error("the report is not an object");
  const Json& record = member(report, "record", isObject, "an object");
  const std::string status = member(record, "status", isString, "a string").get<std::string>();
  if (const auto dryRun = report.find("dryRun"); dryRun != report.end()) {
    if (!dryRun->is_boolean()) throw std::runtime_error("\"dryRun\" is not true or false");
    if (dryRun->get<bool>()) ++dryRuns_;
  }
  // Failed runs are left out here because failedCount_ holds them, though the key changes in their
  // reports are still counted below. A status other than "alreadyMigrated" counts as migrated,
  // "notRecorded" included.
  if (outcome.exitStatus == 0) {
    if (status == "alreadyMigrated") {
      ++alreadyMigrated_;
    } else {
      ++migrated_;
    }
  }
  // Dry runs are left out of this group, as they have a line of their own in the summary.
  const auto reason = record.find("reason");
  if (status == "notRecorded" && reason != record.end() && reason->is_string() && *reason != "dryRun") {
    notRecorded_[": " + reason->get<std::string>()].push_back(outcome.path);
  }
  for (const auto& [domain, change] : member(report, "domains", isObject, "an object").items()) {
    if (!change.is_object()) throw std::runtime_error("the change of the domain " + domain + " is not an object");
    for (const char* kind : {"added", "removed", "changed"}) {
      for (const auto& [key, value] : member(change, kind, isObject, "an object").items()) {
        KeyCounts& counts = keys_[domain][key];
        // The first letter is enough to tell the three kinds apart; a new kind that starts with
        // "a" or "r" would land in the wrong counter.
        ++(kind[0] == 'a' ? counts.added : kind[0] == 'r' ? counts.removed : counts.changed);
        if (domain != kGlobalDomain || key != kEnabledKeyboardsKey) continue;
        if (kind[0] == 'a') {
          ++rewrites_[{"null", value.dump()}];
        } else if (kind[0] == 'r') {
          ++rewrites_[{value.dump(), "null"}];
        } else {
          // A changed key holds both its values, where an added or removed one holds just one. The
          // predicates accept any type, so only an absent "old" or "new" is an error. Equal lists
          // dump to equal text, so two devices with the same rewrite share one entry with the
          // count 2.
          ++rewrites_[{member(value, "old", [](const Json&) { return true; }, "a value").dump(),
                       member(value, "new", [](const Json&) { return true; }, "a value").dump()}];
        }
      }
    }
  }
}

void FleetSummary::write(std::ostream& stream) const {
  OutputBuffer out(stream);
  out.append(plural(devices_, "device", "devices") + ": " + std::to_string(migrated_) + " migrated, " +
             std::to_string(alreadyMigrated_) + " already migrated, " + std::to_string(failedCount_) + " failed\n");
  if (dryRuns_ > 0) {
    out.append("Dry runs: " + std::to_string(dryRuns_) + " (on scratch copies; those devices are unchanged)\n");
  }
  if (withWarnings_ > 0) {
    out.append("With warnings: " + plural(withWarnings_, "device", "devices") +
               " (each device's warnings are in its line of --json-lines)\n");
  }
  const auto writeGroups = [&](const char* heading, const std::map<std::string, std::vector<std::string>>& groups) {
    if (groups.empty()) return;
    out.append(heading);
    for (const auto& [reason, paths] : groups) {
      out.append("  " + plural(paths.size(), "device", "devices"));
      out.append(escaped(reason));
      out.append('\n');
      writePaths(paths, out);
    }
  };
  writeGroups("Failed, by reason:\n", failed_);
  writeGroups("Not recorded, by reason (a second run migrates them again):\n", notRecorded_);
  if (!keys_.empty()) {
    out.append("Keys, on how many devices each was added, removed or changed:\n");
    out.append("    added removed changed\n");
    for (const auto& [domain, keys] : keys_) {
      out.append("  ");
      writeName(domain, NameUse::RestOfLine, out);
      out.append('\n');
      for (const auto& [key, counts] : keys) {
        writeCount(counts.added, out);
        writeCount(counts.removed, out);
        writeCount(counts.changed, out);
        out.append(' ');
        writeName(key, NameUse::RestOfLine, out);
        out.append('\n');
      }
    }
  }
  if (!rewrites_.empty()) {
    // The pointers refer to keys of rewrites_, which stay in place because this method does not
    // change the map.
    std::vector<std::pair<size_t, const std::pair<std::string, std::string>*>> byCount;
    for (const auto& [lists, count] : rewrites_) byCount.emplace_back(count, &lists);
    // The sort is stable, so rewrites with equal counts keep the map's order and the cut to
    // kShownRewrites picks the same ones whatever order the outcomes came in.
    std::stable_sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (byCount.size() > kShownRewrites) byCount.resize(kShownRewrites);
    out.append(std::string("Most frequent keyboard-list rewrites (") + kGlobalDomain + " " + kEnabledKeyboardsKey +
               "):\n");
    for (const auto& [count, lists] : byCount) {
      writeCount(count, out);
      out.append(' ');
      writeList(lists->first, out);
      out.append(" -> ");
      writeList(lists->second, out);
      out.append('\n');
    }
  }
  out.flush();
}

bool summarizeFiles(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  // Each device's last line, by file and line number.
  std::map<std::string, std::pair<size_t, size_t>> last;
  // `use` runs inside the try block, so an exception from FleetSummary::add also gets the file and
  // line. The files are read once per call, twice in all, which avoids keeping every outcome in
  // memory but needs them to hold the same lines both times.
  const auto eachOutcome = [&](auto&& use) {
    for (size_t file = 0; file < files.size(); ++file) {
      std::ifstream in(files[file], std::ios::binary);
      if (!in) throw HostError("cannot read " + files[file]);
      std::string line;
      for (size_t number = 1; std::getline(in, line); ++number) {
        // Blank lines, including a lone carriage return, are skipped but still numbered, so
        // messages give the true line of the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
          use(outcomeOfJsonLine(line), file, number);
        } catch (const std::exception& e) {
          throw HostError(files[file] + ":" + std::to_string(number) +
                          ": not a device's line of kbmigrate batch --json-lines (" + e.what() + ")");
        }
      }
      // getline stops alike at the end of the file and at a read error; only bad() tells them
      // apart.
      if (in.bad()) throw HostError("cannot read " + files[file]);
    }
  };
  eachOutcome([&](const DeviceOutcome& outcome, size_t file, size_t number) {
    auto [at, added] = last.try_emplace(outcome.path, file, number);
    if (added) return;
    const auto& [earlierFile, earlierLine] = at->second;
    // The warning must come before the assignment below, because earlierFile and earlierLine refer
    // to the entry that it overwrites. A device on three lines gives two warnings, the second
    // naming lines two and three.
    WarningLog(&err).add(outcome.path + " is in " + files[earlierFile] + ":" + std::to_string(earlierLine) +
                         " and again in " + files[file] + ":" + std::to_string(number) +
                         "; the later line counts");
    at->second = {file, number};
  });
  FleetSummary summary;
  eachOutcome([&](const DeviceOutcome& outcome, size_t file, size_t number) {
    // The position decides, not the path alone, so an earlier line of a repeated device is passed
    // over.
    if (last.at(outcome.path) == std::pair(file, number)) summary.add(outcome);
  });
  summary.write(out);
  return summary.anyFailed();
}

}  // namespace kb::host
