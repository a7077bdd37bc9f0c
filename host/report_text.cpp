/*
 * Writes the run report as text for a terminal: the changes of each domain, then the removed
 * files. writeChange tries the one-line form directly in the output buffer and cuts it off again
 * when it proves too long. It relies on positions in the buffer's text, so the buffer is emptied
 * only between whole entries.
 */
#include "host/report_text.h"

#include "host/output_buffer.h"
#include "host/readable_value.h"

namespace kb::host {
namespace {

// Where a value starts on a line of the report ("  + Key = ").
constexpr size_t kValueIndent = 4;
// The most that the key and both values of a change shown on one line take.
constexpr size_t kShortChange = 80;

void writeChange(const ChangedKey& change, OutputBuffer& out) {
  out.append("  ~ ");
  // Measured from the buffer, so the key counts with the length it has as written by writeName. No
  // flush may come between here and the resize below, or the positions would no longer fit the
  // text.
  const size_t keyStart = out.text().size();
  writeName(change.key, NameUse::BeforeMore, out);
  const size_t keyEnd = out.text().size();
  if (keyEnd - keyStart <= kShortChange) {
    // A key of 20 leaves 60 for both values; an old value of 25 then leaves 35 for the new one.
    // The separators are not counted. A key over 80 skips the attempt.
    const size_t room = kShortChange - (keyEnd - keyStart);
    out.append(": ");
    const size_t beforeStart = out.text().size();
    if (writeReadableLine(change.before, room, out)) {
      const size_t beforeLength = out.text().size() - beforeStart;
      out.append(" -> ");
      if (writeReadableLine(change.after, room - beforeLength, out)) {
        out.append('\n');
        return;
      }
    }
    // Takes back everything after the key: the colon and, when only the new value was too long,
    // the old value and the arrow too.
    out.text().resize(keyEnd);
  }
  out.append("\n      was: ");
  // The indent of 6 matches the six spaces before "was:" and "now:".
  writeReadableBlock(change.before, kValueIndent + 2, out);
  out.append("\n      now: ");
  writeReadableBlock(change.after, kValueIndent + 2, out);
  out.append('\n');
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

}  // namespace

void writeReportText(const RunReport& report, std::ostream& stream) {
  OutputBuffer out(stream);
  if (report.domains.empty()) out.append("No preference domain changed.\n");
  for (const DomainReport& domain : report.domains) {
    writeName(domain.domain, NameUse::RestOfLine, out);
    out.append('\n');
    for (const auto& entry : domain.added) writeKeyValue("  + ", entry.key, " = ", entry.value, "\n", out);
    for (const auto& entry : domain.removed) writeKeyValue("  - ", entry.key, " (was ", entry.value, ")\n", out);
    for (const ChangedKey& change : domain.changed) {
      writeChange(change, out);
      out.flushIfFull();
    }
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
  out.flush();
}

}  // namespace kb::host
