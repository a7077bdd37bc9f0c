/*
 * Writes a run's report as one JSON object, in two passes over the same values. The first notes
 * each value of the domains, the record and the trace in a RenderedOnce; the second writes them,
 * passing that object to each writeJson() call. Nested JsonContainers write to one shared
 * OutputBuffer, so calls must follow document order: member() or element() first, then exactly one
 * value, and an inner container closed before its parent goes on.
 */
#include "host/report/report_json.h"

#include <optional>
#include <string_view>

#include "host/values/byte_string_json.h"
#include "host/values/json_writer.h"
#include "host/values/rendered_once.h"
#include "platform/interfaces/migration_host.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

using Kind = JsonContainer::Kind;

// The members "added", "removed" and "changed" of a domain's change.
void writeDomainMembers(const DomainReport& domain, JsonContainer& entry, RenderedOnce& once, OutputBuffer& out) {
  // Leaves `entry` open for the caller to close, since writeRecord() puts members of its own
  // before these in the same object.
  entry.member("added");
  writeJson(domain.added, entry.innerIndent(), out, &once);
  entry.member("removed");
  writeJson(domain.removed, entry.innerIndent(), out, &once);
  entry.member("changed");
  JsonContainer changed(Kind::Object, entry.innerIndent(), out);
  for (const ChangedKey& change : domain.changed) {
    changed.member(change.key);
    JsonContainer pair(Kind::Object, changed.innerIndent(), out);
    pair.member("old");
    writeJson(change.before, pair.innerIndent(), out, &once);
    pair.member("new");
    writeJson(change.after, pair.innerIndent(), out, &once);
    pair.close();
    // Gives the buffer a chance to drain after each changed key, so that a domain with many
    // changes need not be held whole.
    out.flushIfFull();
  }
  changed.close();
}

void writeDomain(const DomainReport& domain, size_t indent, RenderedOnce& once, OutputBuffer& out) {
  JsonContainer entry(Kind::Object, indent, out);
  writeDomainMembers(domain, entry, once, out);
  entry.close();
}

// A byte string in the form of byte_string_json.h, or null.
void writeBytesOrNull(const std::optional<std::string_view>& text, size_t indent, OutputBuffer& out) {
  // member() has already begun the entry by now, so an absent text still needs a value; writing
  // nothing would break the JSON.
  if (text) {
    writeJsonBytes(*text, indent, out);
  } else {
    out.append("null");
  }
}

const char* statusName(UpdateRecord::Status status) {
  switch (status) {
    case UpdateRecord::Status::Recorded:
      return "recorded";
    case UpdateRecord::Status::AlreadyMigrated:
      return "alreadyMigrated";
    case UpdateRecord::Status::NotRecorded:
      return "notRecorded";
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets a
  // compiler warn when a new status is not handled.
  return "notRecorded";
}

// {"status", "reason", "build", "domain", "added", "removed", "changed"}:
// what became of the record, and the keys it changed in the host's domain.
void writeRecord(const UpdateRecord& record, size_t indent, RenderedOnce& once, OutputBuffer& out) {
  JsonContainer entry(Kind::Object, indent, out);
  entry.member("status");
  writeJsonString(statusName(record.status), out);
  entry.member("reason");
  const char* reason = describeReason(record.reason).name;
  // The name may be a null pointer, from which no string_view can be made, so it is tested first
  // and becomes null in the report.
  writeBytesOrNull(reason ? std::optional<std::string_view>(reason) : std::nullopt, entry.innerIndent(), out);
  entry.member("build");
  writeBytesOrNull(record.build, entry.innerIndent(), out);
  entry.member("domain");
  writeJsonString(kMigrationDomain, out);
  writeDomainMembers(record.changes, entry, once, out);
  entry.close();
}

// The member `name` of `top`: an array of byte strings.
void writeStrings(const char* name, const std::vector<std::string>& strings, JsonContainer& top, OutputBuffer& out) {
  top.member(name);
  JsonContainer array(Kind::Array, top.innerIndent(), out);
  for (const std::string& text : strings) {
    array.element();
    writeJsonBytes(text, array.innerIndent(), out);
    out.flushIfFull();
  }
  array.close();
}

void writeValueOrNull(const OptionalValue& value, size_t indent, RenderedOnce& once, OutputBuffer& out) {
  if (value) {
    writeJson(*value, indent, out, &once);
  } else {
    out.append("null");
  }
}

const char* actionName(TraceRecord::Action action) {
  switch (action) {
    case TraceRecord::Action::Write:
      return "write";
    case TraceRecord::Action::Delete:
      return "delete";
    case TraceRecord::Action::RemoveFile:
      return "removeFile";
  }
  return "write";
}

// [{"step", "action", "domain", "key", "old", "new", "path"}, ...]: every
// member in every record, null where it does not apply.
void writeTrace(const std::vector<TraceRecord>& trace, size_t indent, RenderedOnce& once, OutputBuffer& out) {
  JsonContainer array(Kind::Array, indent, out);
  for (const TraceRecord& record : trace) {
    array.element();
    // Decides which members apply: a removed file has a path and null for domain and key, while a
    // write or delete has the reverse.
    const bool file = record.action == TraceRecord::Action::RemoveFile;
    JsonContainer entry(Kind::Object, array.innerIndent(), out);
    entry.member("step");
    writeJsonString(record.step, out);
    entry.member("action");
    writeJsonString(actionName(record.action), out);
    // Presence follows from the action and not from the text, so an empty key of a write is still
    // written as a string, not as null.
    const auto textOrNull = [](bool present, std::string_view text) {
      return present ? std::optional<std::string_view>(text) : std::nullopt;
    };
    entry.member("domain");
    writeBytesOrNull(textOrNull(!file, record.domain), entry.innerIndent(), out);
    entry.member("key");
    writeBytesOrNull(textOrNull(!file, record.key), entry.innerIndent(), out);
    entry.member("old");
    writeValueOrNull(record.before, entry.innerIndent(), once, out);
    entry.member("new");
    writeValueOrNull(record.after, entry.innerIndent(), once, out);
    entry.member("path");
    writeBytesOrNull(textOrNull(file, record.path), entry.innerIndent(), out);
    entry.close();
    out.flushIfFull();
  }
  array.close();
}

// Notes for `once` every value of the domain's change.
void expectDomain(const DomainReport& domain, RenderedOnce& once) {
  // Notes the values under the keys, not the two dictionaries themselves. With 2 keys added, 1
  // removed and 3 changed, expect() is called 2 + 1 + 2 * 3 = 9 times.
  for (const PrefDict* keys : {&domain.added, &domain.removed}) {
    for (const PrefDict::Entry& entry : *keys) once.expect(entry.value);
  }
  for (const ChangedKey& change : domain.changed) {
    once.expect(change.before);
    once.expect(change.after);
  }
}

}  // namespace

void writeReportJson(const RunReport& report, std::ostream& stream) {
  OutputBuffer out(stream);
  // The values of the domains' changes and of the trace share containers.
  RenderedOnce once(RenderedOnce::Layout::Indented);
  // These loops cover the same values that the writers below pass to `once`; a section added to
  // one pass belongs in the other too.
  for (const DomainReport& domain : report.domains) expectDomain(domain, once);
  expectDomain(report.record.changes, once);
  for (const TraceRecord& record : report.trace) {
    for (const OptionalValue* value : {&record.before, &record.after}) {
      // `value` points to an optional: one star reaches the optional to test it, two reach the
      // value inside.
      if (*value) once.expect(**value);
    }
  }
  JsonContainer top(Kind::Object, 0, out);
  top.member("domains");
  // Opened even when no domain changed, so the member is then an empty object and not missing.
  JsonContainer domains(Kind::Object, top.innerIndent(), out);
  for (const DomainReport& domain : report.domains) {
    domains.member(domain.domain);
    writeDomain(domain, domains.innerIndent(), once, out);
  }
  domains.close();
  writeStrings("removedFiles", report.removedFiles, top, out);
  top.member("dryRun");
  out.append(report.dryRun ? "true" : "false");
  top.member("device");
  // A POSIX path may hold bytes that are not valid UTF-8, so it is written as a byte string.
  writeJsonBytes(report.device, top.innerIndent(), out);
  writeStrings("warnings", report.warnings, top, out);
  top.member("error");
  // As printed after "kbmigrate: error: ".
  const std::optional<std::string> failure = failureOf(report);
  // The callee gets a view into a temporary string, which lives until the end of this statement
  // and so outlasts the call.
  writeBytesOrNull(failure ? std::optional<std::string>(escaped(*failure)) : std::nullopt, top.innerIndent(), out);
  top.member("record");
  writeRecord(report.record, top.innerIndent(), once, out);
  top.member("trace");
  writeTrace(report.trace, top.innerIndent(), once, out);
  top.close();
  out.append('\n');
  // Empties the buffer before returning: printReport() throws afterwards when the run failed, and
  // the report, with its "error" member, is to be out by then.
  out.flush();
}

}  // namespace kb::host
