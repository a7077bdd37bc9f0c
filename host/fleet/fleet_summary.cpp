/*
 * Adds up the outcomes of many devices and shows them as text or as figures for the page. An
 * outcome comes from a run or from a JSON line; add() turns it into a small record of flags and
 * numbers, where a number stands for a reason, a key or a whole set of changes held once in a
 * table. The counters are kept up to date from these records, so a later outcome for the same path
 * can take the earlier one back out. write() and figures() read the counters and tables without
 * changing them. summarizeFiles drives this over whole files, line by line.
 */
#include "host/fleet/fleet_summary.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "host/values/value_parser.h"
#include "host/values/byte_string_json.h"
#include "host/common/output_buffer.h"
#include "host/values/readable_value.h"
#include "host/common/host_error.h"
#include "host/common/messages.h"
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
template <typename Object, typename Matches>
auto& member(Object& object, const char* name, Matches matches, const char* what) {
  // The reference points into `object`, which must outlive it. It is const exactly when `object`
  // is, so a caller with a reader's own object can move the member out.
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
  // Both the line and the path are escaped, because a path with special characters can be found in
  // an escaped line only in its escaped form.
  std::string text = escaped(line);
  const std::string path = escaped(devicePath);
  // An empty path would match at every position.
  if (path.empty()) return text;
  // The search goes on 6 bytes later, after the word DEVICE just put in, so a path that is itself
  // a part of that word is not replaced again without end. With the path /d/1, "/d/1: no access to
  // /d/1/x" becomes "DEVICE: no access to DEVICE/x".
  for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + 6)) {
    text.replace(at, path.size(), "DEVICE");
  }
  return text;
}

// A keyboard list in its text form, on one line; "(none)" for none.
void writeList(const std::string& compactJson, OutputBuffer& out) {
  // recordOf stores "null" for the side of a rewrite on which there was no list.
  if (compactJson == "null") {
    out.append("(none)");
    return;
  }
  writeReadableLine(parseValue(compactJson), SIZE_MAX, out);
}

// Sets the count to the right in 7 places and adds a space: 42 gets five spaces before it. A
// longer number is written whole and pushes the rest of its line along.
void writeCount(size_t count, OutputBuffer& out) {
  const std::string text = std::to_string(count);
  out.appendSpaces(text.size() < 7 ? 7 - text.size() : 0);
  out.append(text);
  out.append(' ');
}

}  // namespace

// The counterpart of outcomeOfJsonLine. The path goes through bytesJson because it need not be
// UTF-8.
std::string jsonLineOf(const DeviceOutcome& outcome) {
  Json line = Json::object();
  line["path"] = bytesJson<Json>(outcome.path);
  line["exitStatus"] = outcome.exitStatus;
  line["report"] = outcome.report;
  line["warnings"] = outcome.warnings;
  line["error"] = outcome.error ? Json(*outcome.error) : Json(nullptr);
  // An indent of -1 keeps the object on one line, and JSON escapes newlines within strings, so a
  // device takes exactly one line. Bytes in other strings that are not UTF-8 are replaced, where
  // the default handler would throw.
  return line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Reads a line into JSON as the DOM parser would, but keeps as null, without
// building them, the values that the summary does not read: of the report
// all but "record", "dryRun" and "domains", and of the domains' changes the
// values but the keyboard list's. A line of a device with a large emoji
// history is then read at a fraction of the cost.
class SummaryLineReader : public nlohmann::json_sax<Json> {
 public:
  Json root;

  // The callbacks answer true, which tells the parser to go on; parse_error alone stops it.
  bool null() override { return value(nullptr); }
  bool boolean(bool value) override { return this->value(value); }
  bool number_integer(number_integer_t value) override { return this->value(value); }
  bool number_unsigned(number_unsigned_t value) override { return this->value(value); }
  bool number_float(number_float_t value, const string_t&) override { return this->value(value); }
  bool string(string_t& value) override { return this->value(std::move(value)); }
  // JSON text has no binary values; the interface demands the method all the same.
  bool binary(binary_t&) override { return value(nullptr); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    if (skipped_ == 0) key_ = std::move(key);
    return true;
  }
  // Makes sax_parse return false, which outcomeOfJsonLine turns into its own error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Open {
    // Points into the tree under `root`. It stays valid because new elements go into the innermost
    // open container only, so the one that holds an open container does not move its elements
    // meanwhile.
    Json* container;
    // The key under which it stands in the object that holds it.
    std::string key;
  };

  // Whether the value that comes next, in the innermost open container
  // under key_, is kept.
  bool kept() const {
    // Outside the report everything is kept. The depth tells the place: open_[0] is the line's
    // object, [1] the report, [2] "domains", [3] a domain, and [4] its "added", "removed" or
    // "changed".
    if (open_.empty() || !open_.back().container->is_object() || open_.size() < 2 || open_[1].key != "report") {
      return true;
    }
    if (open_.size() == 2) return key_ == "record" || key_ == "dryRun" || key_ == "domains";
    // With five containers open, the next value belongs to a single key of a domain. If it is not
    // kept, its key still stands there with null, so recordOf can count the key without its value.
    if (open_.size() == 5 && open_[2].key == "domains") {
      return open_[3].key == kGlobalDomain && key_ == kEnabledKeyboardsKey;
    }
    return true;
  }

  // Puts the value where the parser stands and returns its address, which open() needs for the
  // containers inside it. A key that occurs twice in an object keeps its last value.
  Json* place(Json value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& container = *open_.back().container;
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    return &(container[key_] = std::move(value));
  }

  bool value(Json value) {
    if (skipped_ == 0) place(kept() ? std::move(value) : Json(nullptr));
    return true;
  }

  bool open(Json container) {
    if (skipped_ > 0 || !kept()) {
      // The outermost skipped container leaves one null in its place; those inside it only raise
      // the depth. For {"a": [1]} skipped_ goes to 1, then 2, and the two closings bring it back
      // to 0.
      if (skipped_++ == 0) place(nullptr);
      return true;
    }
    // An element of an array has no key, and key_ would still hold one from further out, so it
    // gets an empty key.
    std::string key = open_.empty() || !open_.back().container->is_object() ? std::string() : key_;
    open_.push_back({place(std::move(container)), std::move(key)});
    return true;
  }

  // Pairs with open(): a container that was skipped was not put on open_, so it must not be taken
  // off.
  bool close() {
    if (skipped_ > 0) {
      --skipped_;
    } else {
      open_.pop_back();
    }
    return true;
  }

  std::vector<Open> open_;
  std::string key_;
  // How deep the reader is inside a value it does not keep.
  size_t skipped_ = 0;
};

}  // namespace

DeviceOutcome outcomeOfJsonLine(const std::string& line) {
  SummaryLineReader reader;
  // The whole line has to be one JSON value; text after it makes the parse fail too.
  if (!Json::sax_parse(line.data(), line.data() + line.size(), &reader)) throw std::runtime_error("not JSON");
  Json& object = reader.root;
  if (!object.is_object()) throw std::runtime_error("not a JSON object");
  DeviceOutcome outcome;
  const auto path = object.find("path");
  std::optional<std::string> bytes = path == object.end() ? std::nullopt : bytesFromJson(*path);
  if (!bytes) throw std::runtime_error("\"path\" is missing or is not a path (a string, or {\"bytes\": base64})");
  outcome.path = std::move(*bytes);
  outcome.exitStatus =
      member(object, "exitStatus", [](const Json& v) { return v.is_number_integer(); }, "an integer").get<int>();
  // Moved and not copied, since the reader's tree ends with this function. Null is accepted and
  // means that the device has no report.
  outcome.report = std::move(
      member(object, "report", [](const Json& v) { return v.is_object() || v.is_null(); }, "an object or null"));
  for (const Json& warning : member(object, "warnings", [](const Json& v) { return v.is_array(); }, "an array")) {
    if (!warning.is_string()) throw std::runtime_error("\"warnings\" holds an element that is not a string");
    outcome.warnings.push_back(warning.get<std::string>());
  }
  const Json& error =
      member(object, "error", [](const Json& v) { return v.is_string() || v.is_null(); }, "a string or null");
  if (error.is_string()) outcome.error = error.get<std::string>();
  return outcome;
}

namespace {

// The number of `name` in `numbers`, given it when it has none yet; `added`
// makes the entry that a new number needs in the table of its counts.
template <typename Key, typename Added>
uint32_t numberOf(std::map<Key, uint32_t>& numbers, Key name, Added&& added) {
  // Numbers run from 0 without gaps, because a new name gets the size that the map had before.
  // `added` must append exactly one entry to its table, so that the number is also the index
  // there: the third new reason gets 2 and stands at index 2.
  const auto [at, inserted] = numbers.try_emplace(std::move(name), static_cast<uint32_t>(numbers.size()));
  if (inserted) added(at->first);
  return at->second;
}

}  // namespace

// Checks the report and gives numbers to what is new in it, but leaves the counters alone; add()
// counts the record afterwards. If it throws half-way, the tables may hold new entries with a
// count of 0, which the output methods pass over.
FleetSummary::DeviceRecord FleetSummary::recordOf(const DeviceOutcome& outcome) {
  DeviceRecord record;
  if (!outcome.warnings.empty()) record.flags |= kWarnings;
  if (outcome.exitStatus != 0) {
    record.flags |= kFailed;
    const std::string error = withDeviceNamed(outcome.error.value_or("no reason given"), outcome.path);
    // The map's key is also the text that write() puts straight after the count, as in "3 devices,
    // exit 2: ...", and its order is the order of the groups there. The exit status is a part of
    // it, so the same error under two statuses makes two groups.
    record.failure = numberOf(failureNumbers_, ", exit " + std::to_string(outcome.exitStatus) + ": " + error,
                              [&](const std::string&) { failures_.push_back({outcome.exitStatus, error, 0}); });
  }
  if (outcome.report.is_null()) return record;
  const Json& report = outcome.report;
  if (!report.is_object()) throw std::runtime_error("the report is not an object");
  const Json& updateRecord = member(report, "record", isObject, "an object");
  const std::string status = member(updateRecord, "status", isString, "a string").get<std::string>();
  if (const auto dryRun = report.find("dryRun"); dryRun != report.end()) {
    if (!dryRun->is_boolean()) throw std::runtime_error("\"dryRun\" is not true or false");
    if (dryRun->get<bool>()) record.flags |= kDryRun;
  }
  // A failed device counts as neither migrated nor already migrated, whatever its report says. The
  // key changes in its report are still counted below.
  if (outcome.exitStatus == 0) record.flags |= status == "alreadyMigrated" ? kAlreadyMigrated : kMigrated;
  const auto reason = updateRecord.find("reason");
  // A dry run records nothing by design, so that reason is not listed; the flag kDryRun tells of
  // it.
  if (status == "notRecorded" && reason != updateRecord.end() && reason->is_string() && *reason != "dryRun") {
    const std::string name = reason->get<std::string>();
    record.notRecorded = numberOf(notRecordedNumbers_, ": " + name,
                                  [&](const std::string&) { notRecorded_.push_back({std::nullopt, name, 0}); });
  }
  ChangeSet changes;
  const auto rewrite = [&](std::string from, std::string to) {
    changes.rewrites.push_back(numberOf(rewriteNumbers_, std::pair(std::move(from), std::move(to)),
                                        [&](const auto&) { rewriteCounts_.push_back(0); }));
  };
  for (const auto& [domain, change] : member(report, "domains", isObject, "an object").items()) {
    if (!change.is_object()) throw std::runtime_error("the change of the domain " + domain + " is not an object");
    for (const uint32_t kind : {0u, 1u, 2u}) {
      const char* kindName = kind == 0 ? "added" : kind == 1 ? "removed" : "changed";
      for (const auto& [key, value] : member(change, kindName, isObject, "an object").items()) {
        // The number belongs to the pair of domain and key, so the same key name in two domains is
        // counted apart.
        const uint32_t number =
            numberOf(keyNumbers_, std::pair(domain, key), [&](const auto&) { keyCounts_.emplace_back(); });
        // Packs the key and the kind of change into one number: key 4 with kind 2 (changed) is 14,
        // and count() gets them back as 14 / 3 = 4 and 14 % 3 = 2.
        changes.keys.push_back(number * 3 + kind);
        // Other values are not looked at here, which is what lets SummaryLineReader drop them. A
        // value that this function starts to read must also be kept there.
        if (domain != kGlobalDomain || key != kEnabledKeyboardsKey) continue;
        // An added key holds its new value and a removed one its old value, so the missing side is
        // written as "null". A changed key holds an object with both sides.
        if (kind == 0) {
          rewrite("null", value.dump());
        } else if (kind == 1) {
          rewrite(value.dump(), "null");
        } else {
          rewrite(member(value, "old", [](const Json&) { return true; }, "a value").dump(),
                  member(value, "new", [](const Json&) { return true; }, "a value").dump());
        }
      }
    }
  }
  if (!changes.keys.empty() || !changes.rewrites.empty()) {
    // Sorted, so that devices with the same changes in a different order share one set and one
    // number.
    std::sort(changes.keys.begin(), changes.keys.end());
    std::sort(changes.rewrites.begin(), changes.rewrites.end());
    // The table points at the key inside the map instead of holding a copy. That works because
    // std::map does not move its keys when others are added.
    record.changes = numberOf(changeSetNumbers_, std::move(changes),
                              [&](const ChangeSet& stored) { changeSets_.push_back(&stored); });
  }
  return record;
}

// Adds a record to the counters with sign 1 and takes it back with -1. The second must be given
// the same record as the first, or the counters would no longer match devices_.
void FleetSummary::count(const DeviceRecord& record, int sign) {
  // -1 becomes the largest size_t, and adding that wraps round to one less, as unsigned arithmetic
  // defines it.
  const auto adjust = [sign](size_t& counter) { counter += static_cast<size_t>(static_cast<ptrdiff_t>(sign)); };
  if (record.flags & kMigrated) adjust(migrated_);
  if (record.flags & kAlreadyMigrated) adjust(alreadyMigrated_);
  if (record.flags & kFailed) adjust(failedCount_);
  if (record.flags & kDryRun) adjust(dryRuns_);
  if (record.flags & kWarnings) adjust(withWarnings_);
  if (record.failure != kNone) adjust(failures_[record.failure].devices);
  if (record.notRecorded != kNone) adjust(notRecorded_[record.notRecorded].devices);
  if (record.changes == kNone) return;
  const ChangeSet& changes = *changeSets_[record.changes];
  for (const uint32_t key : changes.keys) {
    KeyCounts& counts = keyCounts_[key / 3];
    // The kinds are those of recordOf: 0 is added, 1 removed and 2 changed.
    adjust(key % 3 == 0 ? counts.added : key % 3 == 1 ? counts.removed : counts.changed);
  }
  for (const uint32_t rewrite : changes.rewrites) adjust(rewriteCounts_[rewrite]);
}

// Counts the outcome and returns where an earlier one for the same path came from, or nothing when
// the path is new.
std::optional<LineOrigin> FleetSummary::add(const DeviceOutcome& outcome, LineOrigin origin) {
  DeviceRecord record = recordOf(outcome);
  record.origin = origin;
  count(record, 1);
  // try_emplace leaves an existing record as it is, so the earlier one can still be subtracted
  // before it is overwritten. The new record was counted first, so no counter passes below 0 in
  // between.
  const auto [at, added] = devices_.try_emplace(outcome.path, record);
  if (added) return std::nullopt;
  const LineOrigin earlier = at->second.origin;
  count(at->second, -1);
  at->second = record;
  return earlier;
}

std::vector<std::vector<const std::string*>> FleetSummary::pathsByGroup(uint32_t DeviceRecord::*group,
                                                                        size_t groups, size_t limit) const {
  // One list for each number of a group, empty for a group that no device is in now. The pointers
  // lead to keys of devices_ and hold until that changes.
  std::vector<std::vector<const std::string*>> paths(groups);
  const auto byPath = [](const std::string* a, const std::string* b) { return *a < *b; };
  for (const auto& [path, record] : devices_) {
    if (record.*group == kNone) continue;
    // The first `limit` in path order: a heap whose top is the last of them.
    std::vector<const std::string*>& kept = paths[record.*group];
    // With a limit of 2 and the paths c, a, b, the heap holds c and a with c on top; b is smaller
    // than c and takes its place, which leaves a and b. The limit must be at least 1, as the other
    // branch reads the top of the heap.
    if (kept.size() < limit) {
      kept.push_back(&path);
      std::push_heap(kept.begin(), kept.end(), byPath);
    } else if (path < *kept.front()) {
      std::pop_heap(kept.begin(), kept.end(), byPath);
      kept.back() = &path;
      std::push_heap(kept.begin(), kept.end(), byPath);
    }
  }
  // Turns each heap into a list in ascending order.
  for (auto& kept : paths) std::sort_heap(kept.begin(), kept.end(), byPath);
  return paths;
}

std::vector<FleetSummary::Rewrite> FleetSummary::rewritesByCount() const {
  std::vector<Rewrite> rewrites;
  for (const auto& [lists, number] : rewriteNumbers_) {
    // A rewrite falls to 0 when its device's line was replaced by a later one; its number stays in
    // use all the same.
    if (rewriteCounts_[number] > 0) rewrites.emplace_back(rewriteCounts_[number], &lists);
  }
  // Stable, so rewrites with equal counts stay in the map's order: by the old list, then by the
  // new one.
  std::stable_sort(rewrites.begin(), rewrites.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return rewrites;
}

void FleetSummary::write(std::ostream& stream) const {
  OutputBuffer out(stream);
  out.append(plural(devices_.size(), "device", "devices") + ": " + std::to_string(migrated_) + " migrated, " +
             std::to_string(alreadyMigrated_) + " already migrated, " + std::to_string(failedCount_) + " failed\n");
  if (dryRuns_ > 0) {
    out.append("Dry runs: " + std::to_string(dryRuns_) + " (on scratch copies; those devices are unchanged)\n");
  }
  if (withWarnings_ > 0) {
    out.append("With warnings: " + plural(withWarnings_, "device", "devices") +
               " (each device's warnings are in its line of --json-lines)\n");
  }
  const auto writeGroups = [&](const char* heading, const std::map<std::string, uint32_t>& numbers,
                               const std::vector<Reason>& reasons, uint32_t DeviceRecord::*group) {
    // Reasons whose devices were all replaced must not leave a heading with nothing below it.
    if (std::none_of(reasons.begin(), reasons.end(), [](const Reason& r) { return r.devices > 0; })) return;
    // Unlike the page, the text lists every device of a group, so there is no limit.
    const auto paths = pathsByGroup(group, reasons.size(), SIZE_MAX);
    out.append(heading);
    for (const auto& [text, number] : numbers) {
      if (reasons[number].devices == 0) continue;
      out.append("  " + plural(reasons[number].devices, "device", "devices"));
      out.append(escaped(text));
      out.append('\n');
      for (const std::string* path : paths[number]) {
        out.append("      ");
        writeName(*path, NameUse::RestOfLine, out);
        out.append('\n');
        // A group may hold most of the fleet, so the buffer is given the chance to empty itself
        // after each path.
        out.flushIfFull();
      }
    }
  };
  writeGroups("Failed, by reason:\n", failureNumbers_, failures_, &DeviceRecord::failure);
  writeGroups("Not recorded, by reason (a second run migrates them again):\n", notRecordedNumbers_, notRecorded_,
              &DeviceRecord::notRecorded);
  // A key that is left with no change on any device is treated as if it had not been seen.
  const auto counted = [&](uint32_t key) {
    const KeyCounts& counts = keyCounts_[key];
    return counts.added + counts.removed + counts.changed > 0;
  };
  if (std::any_of(keyNumbers_.begin(), keyNumbers_.end(), [&](const auto& entry) { return counted(entry.second); })) {
    out.append("Keys, on how many devices each was added, removed or changed:\n");
    out.append("    added removed changed\n");
    const std::string* domain = nullptr;
    for (const auto& [names, number] : keyNumbers_) {
      if (!counted(number)) continue;
      // The map is ordered by domain and then by key, so the keys of a domain follow one another
      // and its name is written once, before the first that counts.
      if (domain == nullptr || *domain != names.first) {
        domain = &names.first;
        out.append("  ");
        writeName(*domain, NameUse::RestOfLine, out);
        out.append('\n');
      }
      const KeyCounts& counts = keyCounts_[number];
      writeCount(counts.added, out);
      writeCount(counts.removed, out);
      writeCount(counts.changed, out);
      out.append(' ');
      writeName(names.second, NameUse::RestOfLine, out);
      out.append('\n');
    }
  }
  std::vector<Rewrite> byCount = rewritesByCount();
  if (!byCount.empty()) {
    // The list is in order of frequency by now, so the cut drops the rarest.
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

FleetFigures FleetSummary::figures(const FigureLimits& limits) const {
  FleetFigures figures;
  figures.devices = devices_.size();
  figures.migrated = migrated_;
  figures.alreadyMigrated = alreadyMigrated_;
  figures.failed = failedCount_;
  figures.dryRuns = dryRuns_;
  figures.withWarnings = withWarnings_;
  const auto groups = [&](const std::map<std::string, uint32_t>& numbers, const std::vector<Reason>& reasons,
                          uint32_t DeviceRecord::*group, std::vector<FleetFigures::Group>& shown, size_t& all) {
    std::vector<uint32_t> order;
    // Collects the numbers in the order of their texts, which the stable sort below keeps for
    // reasons with equally many devices.
    for (const auto& [text, number] : numbers) {
      if (reasons[number].devices > 0) order.push_back(number);
    }
    // Taken before the cut, so that the page can tell how many reasons it leaves out.
    all = order.size();
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return reasons[a].devices > reasons[b].devices; });
    if (order.size() > limits.groups) order.resize(limits.groups);
    // Sized by all reasons and not by those shown, because the result is indexed by a reason's
    // number.
    const auto paths = pathsByGroup(group, reasons.size(), limits.pathsPerGroup);
    for (const uint32_t number : order) {
      FleetFigures::Group& entry = shown.emplace_back();
      entry.exitStatus = reasons[number].exitStatus;
      entry.reason = reasons[number].text;
      entry.devices = reasons[number].devices;
      for (const std::string* path : paths[number]) entry.firstPaths.push_back(*path);
    }
  };
  groups(failureNumbers_, failures_, &DeviceRecord::failure, figures.failures, figures.failureGroups);
  groups(notRecordedNumbers_, notRecorded_, &DeviceRecord::notRecorded, figures.notRecordedReasons,
         figures.notRecordedGroups);
  // Adds up all reasons, also those cut from the list above. A device has at most one of them, so
  // the sum is a number of devices.
  for (const Reason& reason : notRecorded_) figures.notRecorded += reason.devices;

  // Domains with their counted keys, in name order; then the busiest kept.
  std::vector<std::pair<size_t, FleetFigures::Domain>> domains;
  for (const auto& [names, number] : keyNumbers_) {
    const KeyCounts& counts = keyCounts_[number];
    if (counts.added + counts.removed + counts.changed == 0) continue;
    // The keys of a domain come one after another in the map, so a new name starts a new domain.
    // The number beside the domain adds up its changes over all devices and is what "busiest"
    // means below.
    if (domains.empty() || domains.back().second.name != names.first) domains.push_back({0, {names.first, {}, 0}});
    domains.back().first += counts.added + counts.removed + counts.changed;
    domains.back().second.keys.push_back({names.second, counts.added, counts.removed, counts.changed});
  }
  figures.domainCount = domains.size();
  const auto busiestFirst = [](const auto& a, const auto& b) { return a.first > b.first; };
  // The first sort picks the domains to keep, with ties in name order; the later one puts those
  // kept back in name order.
  std::stable_sort(domains.begin(), domains.end(), busiestFirst);
  if (domains.size() > limits.domains) domains.resize(limits.domains);
  std::sort(domains.begin(), domains.end(), [](const auto& a, const auto& b) { return a.second.name < b.second.name; });
  for (auto& [changes, domain] : domains) {
    // Taken before the cut: of 55 keys with a limit of 40, the 40 changed on the most devices
    // stay, in name order, and keyCount is 55.
    domain.keyCount = domain.keys.size();
    if (domain.keys.size() > limits.keysPerDomain) {
      std::vector<std::pair<size_t, FleetFigures::Key>> keys;
      for (FleetFigures::Key& key : domain.keys) keys.emplace_back(key.added + key.removed + key.changed, key);
      std::stable_sort(keys.begin(), keys.end(), busiestFirst);
      keys.resize(limits.keysPerDomain);
      std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.second.name < b.second.name; });
      // The entries of `keys` are copies, so the domain's own list can be emptied and filled again
      // from them.
      domain.keys.clear();
      for (auto& [total, key] : keys) domain.keys.push_back(std::move(key));
    }
    figures.domains.push_back(std::move(domain));
  }

  std::vector<Rewrite> rewrites = rewritesByCount();
  figures.rewriteCount = rewrites.size();
  if (rewrites.size() > limits.rewrites) rewrites.resize(limits.rewrites);
  for (const auto& [count, lists] : rewrites) {
    const auto text = [](const std::string& list) {
      // A buffer without a stream collects the text, which is then moved out.
      OutputBuffer out;
      writeList(list, out);
      return std::move(out.text());
    };
    figures.rewrites.push_back({count, text(lists->first), text(lists->second)});
  }
  return figures;
}

namespace {

// The line on a terminal that shows how far summarize has read.
class ReadingProgress {
 public:
  explicit ReadingProgress(std::ostream& err, bool shown) : err_(err), shown_(shown) {}

  void update(size_t lines, size_t devices, size_t file, size_t files) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Redraws at most ten times a second, since update() is called for each line read and drawing
    // would slow the reading down.
    if (now - drawn_ < std::chrono::milliseconds(100)) return;
    drawn_ = now;
    // Goes back to the line's start and erases it, so that a shorter text leaves no rest of a
    // longer one. There is no newline, so the cursor stays on this line.
    err_ << "\r\x1b[K" << plural(lines, "line", "lines") << " read, " << plural(devices, "device", "devices")
         << " (file " << file + 1 << " of " << files << ")" << std::flush;
  }
  // Takes the line off, for a line of text to go there; the next update
  // draws it again.
  void clear() {
    // A drawn_ of zero also stands for "nothing is on the terminal", so a second call in a row
    // writes nothing.
    if (!shown_ || drawn_ == std::chrono::steady_clock::time_point{}) return;
    err_ << "\r\x1b[K" << std::flush;
    drawn_ = {};
  }

 private:
  std::ostream& err_;
  bool shown_;
  std::chrono::steady_clock::time_point drawn_{};
};

// The lines of an input, read from its start to its end in pieces, each
// without its "\n"; the last one also when it has none.
class InputLines {
 public:
  // The descriptor is borrowed: the caller keeps it open while lines are read and closes it.
  InputLines(FileSystem& system, int fd) : system_(system), fd_(fd) {}

  // The next line; false at the end, or when a read failed (failed()).
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      // The bytes from at_ up to size_ are read but not yet given out.
      const char* start = buffer_ + at_;
      const char* newline = static_cast<const char*>(std::memchr(start, '\n', size_ - at_));
      if (newline) {
        line.append(start, static_cast<size_t>(newline - start));
        at_ = static_cast<size_t>(newline - buffer_) + 1;
        return true;
      }
      // No newline is left in the buffer, so its rest starts a line that goes on in the next
      // piece. A line longer than the buffer grows here over several reads.
      line.append(start, size_ - at_);
      at_ = size_ = 0;
      // For the input "a\nb" the calls give "a", then "b", then false: the unfinished last line is
      // given out once, and on the next call nothing is left.
      if (ended_) return !line.empty();
      const ssize_t n = system_.read(fd_, buffer_, sizeof buffer_);
      // An interrupted read is tried again. The buffer is empty at this point, so the next round
      // adds nothing twice.
      if (n < 0 && errno == EINTR) continue;
      // A line cut short by a failed read is no line.
      if (n < 0) failed_ = true;
      if (failed_) return false;
      if (n == 0) ended_ = true;
      size_ = static_cast<size_t>(n);
    }
  }

  bool failed() const { return failed_; }

 private:
  FileSystem& system_;
  int fd_;
  char buffer_[1 << 16];
  size_t at_ = 0, size_ = 0;
  bool ended_ = false;
  bool failed_ = false;
};

}  // namespace

// Reads the files in the order given, which matters: when two lines name the same device, the one
// read later counts.
FleetSummary summarizeFiles(FileSystem& system, const std::vector<std::string>& files, std::ostream& err,
                            bool progress) {
  FleetSummary summary;
  ReadingProgress shown(err, progress);
  size_t lines = 0;
  const auto where = [&](const LineOrigin& origin) { return files[origin.file] + ":" + std::to_string(origin.line); };
  for (uint32_t file = 0; file < files.size(); ++file) {
    const UniqueFd input = system.openToReadAt(AT_FDCWD, files[file], ReadOpen::Stream);
    if (!input.valid()) throw HostError("cannot read " + files[file]);
    InputLines in(system, input.get());
    std::string line;
    // Blank lines are skipped but still numbered, because the loop's increment runs for them too,
    // so the positions in messages are those an editor shows.
    for (LineOrigin origin{file, 1}; in.next(line); ++origin.line) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      std::optional<LineOrigin> earlier;
      DeviceOutcome outcome;
      // Covers both the parsing of the line and the checks of the report inside add(), so that
      // either error names the file and line.
      try {
        outcome = outcomeOfJsonLine(line);
        earlier = summary.add(outcome, origin);
      } catch (const std::exception& e) {
        // The progress line must be gone before the error is printed, or the message would be
        // joined to it.
        shown.clear();
        throw HostError(where(origin) + ": not a device's line of kbmigrate batch --json-lines (" + e.what() + ")");
      }
      if (earlier) {
        shown.clear();
        WarningLog(&err).add(outcome.path + " is in " + where(*earlier) + " and again in " + where(origin) +
                             "; the later line counts");
      }
      // Counts lines that held a device, without the blank ones. It can exceed the number of
      // devices when a device came more than once.
      shown.update(++lines, summary.devices(), file, files.size());
    }
    // next() answers false both at the end and after a failed read. Without this test, a file read
    // in part would pass for a complete one.
    if (in.failed()) {
      shown.clear();
      throw HostError("cannot read " + files[file]);
    }
  }
  shown.clear();
  return summary;
}

}  // namespace kb::host
