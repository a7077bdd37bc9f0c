#include "host/report/report_text.h"

#include "host/common/output_buffer.h"
#include "host/values/readable_value.h"
#include "host/values/rendered_once.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

// Where a value starts on a line of the report ("  + Key = ").
constexpr size_t kValueIndent = 4;
// The most that the key and both values of a change shown on one line take.
constexpr size_t kShortChange = 80;

// How an absent value stands where a value would: a key not yet set, or no
// longer set.
constexpr std::string_view kNotSet = "(not set)";

// Appends `value` (absent: kNotSet) on the line when it takes at most `limit`
// characters and answers true; else answers false and leaves `out` as it was.
bool writeValueOnLine(const OptionalValue& value, size_t limit, OutputBuffer& out) {
  if (value) return writeReadableLine(*value, limit, out);
  if (kNotSet.size() > limit) return false;
  out.append(kNotSet);
  return true;
}

// Appends `value` (absent: kNotSet) laid out as a block; through `rendered`
// when given, which the values of the trace share.
void writeValueBlock(const OptionalValue& value, size_t indent, RenderedOnce* rendered, OutputBuffer& out) {
  if (!value) {
    out.append(kNotSet);
  } else {
    writeReadableBlock(*value, indent, out, rendered);
  }
}

// Ends the line whose key began at `keyStart` with `separator` and "old ->
// new" when the key and both values take at most kShortChange characters;
// else the values follow on lines of their own, "was: old" and "now: new".
void writeOldToNew(size_t keyStart, const char* separator, const OptionalValue& before, const OptionalValue& after,
                   RenderedOnce* rendered, OutputBuffer& out) {
  const size_t keyEnd = out.text().size();
  if (keyEnd - keyStart <= kShortChange) {
    const size_t room = kShortChange - (keyEnd - keyStart);
    out.append(separator);
    const size_t beforeStart = out.text().size();
    if (writeValueOnLine(before, room, out)) {
      const size_t beforeLength = out.text().size() - beforeStart;
      out.append(" -> ");
      if (writeValueOnLine(after, room - beforeLength, out)) {
        out.append('\n');
        return;
      }
    }
    out.text().resize(keyEnd);
  }
  out.append("\n      was: ");
  writeValueBlock(before, kValueIndent + 2, rendered, out);
  out.append("\n      now: ");
  writeValueBlock(after, kValueIndent + 2, rendered, out);
  out.append('\n');
}

void writeChange(const ChangedKey& change, OutputBuffer& out) {
  out.append("  ~ ");
  const size_t keyStart = out.text().size();
  writeName(change.key, NameUse::BeforeMore, out);
  writeOldToNew(keyStart, ": ", change.before, change.after, nullptr, out);
}

// One added or removed key: "  + Key = value" or "  - Key (was value)".
void writeKeyValue(const char* mark, std::string_view key, const char* before, const PrefValue& value,
                   const char* after, OutputBuffer& out) {
  out.append(mark);
  writeName(key, NameUse::BeforeMore, out);
  out.append(before);
  writeReadableBlock(value, kValueIndent, out);
  out.append(after);
  out.flushIfFull();
}

// The keys a domain's change added, removed and changed, one line each.
void writeDomainChanges(const DomainReport& domain, OutputBuffer& out) {
  for (const auto& entry : domain.added) writeKeyValue("  + ", entry.key, " = ", entry.value, "\n", out);
  for (const auto& entry : domain.removed) writeKeyValue("  - ", entry.key, " (was ", entry.value, ")\n", out);
  for (const ChangedKey& change : domain.changed) {
    writeChange(change, out);
    out.flushIfFull();
  }
}

void writeRecord(const UpdateRecord& record, OutputBuffer& out) {
  switch (record.status) {
    case UpdateRecord::Status::Recorded:
      out.append("Recorded the update to build ");
      out.append(escaped(*record.build));
      out.append(" in ");
      out.append(record.changes.domain);
      if (record.changes.added.empty() && record.changes.removed.empty() && record.changes.changed.empty()) {
        // A forced run of a build recorded before.
        out.append(" (unchanged)\n");
        return;
      }
      out.append('\n');
      writeDomainChanges(record.changes, out);
      if (!record.pendingRemovals.empty()) {
        out.append("The update is not complete: " + std::to_string(record.pendingRemovals.size()) +
                   (record.pendingRemovals.size() == 1 ? " learning file" : " learning files") +
                   " could not be removed (see the warnings); the next run tries again.\n");
      }
      return;
    case UpdateRecord::Status::AlreadyMigrated:
      out.append("Already migrated to build ");
      out.append(escaped(*record.build));
      out.append(": nothing was done (--force migrates again).\n");
      return;
    case UpdateRecord::Status::NotRecorded:
      // A dry run says so itself, and the test entry records nothing.
      if (record.reason == UpdateRecord::Reason::DryRun || record.reason == UpdateRecord::Reason::TestKeyboards) return;
      out.append("Update not recorded: ");
      out.append(describeReason(record.reason).phrase);
      out.append(".\n");
      return;
  }
}

}  // namespace

void writeReportText(const RunReport& report, std::ostream& stream) {
  OutputBuffer out(stream);
  if (report.record.status == UpdateRecord::Status::AlreadyMigrated) {
    writeRecord(report.record, out);
    out.flush();
    return;
  }
  if (report.domains.empty()) out.append("No preference domain changed.\n");
  for (const DomainReport& domain : report.domains) {
    writeName(domain.domain, NameUse::RestOfLine, out);
    out.append('\n');
    writeDomainChanges(domain, out);
  }
  if (report.removedFiles.empty()) {
    out.append("No file removed.\n");
  } else {
    out.append("Removed files\n");
    for (const std::string& path : report.removedFiles) {
      out.append("  x ");
      writeName(path, NameUse::RestOfLine, out);
      out.append('\n');
      out.flushIfFull();
    }
  }
  writeRecord(report.record, out);
  out.flush();
}

void writeTraceText(const RunReport& report, std::ostream& stream) {
  OutputBuffer out(stream);
  RenderedOnce rendered(RenderedOnce::Layout::Fitted);
  for (const TraceRecord& record : report.trace) {
    for (const OptionalValue* value : {&record.before, &record.after}) {
      if (*value) rendered.expect(**value);
    }
  }
  out.append("Step by step\n");
  if (report.trace.empty()) out.append("  No step wrote, deleted or removed anything.\n");
  for (const TraceRecord& record : report.trace) {
    out.append("  ");
    out.append(record.step);
    out.append(": ");
    if (record.action == TraceRecord::Action::RemoveFile) {
      out.append("removed ");
      writeName(record.path, NameUse::RestOfLine, out);
      out.append('\n');
    } else {
      writeName(record.domain, NameUse::BeforeMore, out);
      out.append(' ');
      const size_t keyStart = out.text().size();
      writeName(record.key, NameUse::BeforeMore, out);
      writeOldToNew(keyStart, " ", record.before, record.after, &rendered, out);
    }
    out.flushIfFull();
  }
  // The store takes no change after a failed write, and the trace ends
  // there; the changes it took last may have failed with that write.
  if (failureOf(report)) out.append("  The run did not complete: what reached the disk is what the report shows.\n");
  out.flush();
}

}  // namespace kb::host
