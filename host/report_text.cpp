#include "host/report_text.h"

#include "host/readable_value.h"

namespace kb::host {
namespace {

// Where a value starts on a line of the report ("  + Key = ").
constexpr size_t kValueIndent = 4;
constexpr size_t kShortChange = 80;

void writeChange(const ChangedKey& change, std::ostream& out) {
  const std::string before = readableLine(change.before);
  const std::string after = readableLine(change.after);
  if (change.key.size() + before.size() + after.size() <= kShortChange) {
    out << "  ~ " << change.key << ": " << before << " -> " << after << '\n';
    return;
  }
  out << "  ~ " << change.key << '\n';
  out << "      was: " << readableBlock(change.before, kValueIndent + 2) << '\n';
  out << "      now: " << readableBlock(change.after, kValueIndent + 2) << '\n';
}

}  // namespace

void writeReportText(const RunReport& report, std::ostream& out) {
  if (report.domains.empty()) out << "No preference domain changed.\n";
  for (const DomainReport& domain : report.domains) {
    out << domain.domain << '\n';
    for (const auto& entry : domain.added) {
      out << "  + " << entry.key << " = " << readableBlock(entry.value, kValueIndent) << '\n';
    }
    for (const auto& entry : domain.removed) {
      out << "  - " << entry.key << " (was " << readableBlock(entry.value, kValueIndent) << ")\n";
    }
    for (const ChangedKey& change : domain.changed) writeChange(change, out);
  }
  if (report.removedFiles.empty()) {
    out << "No file removed.\n";
    return;
  }
  out << "Removed files\n";
  for (const std::string& path : report.removedFiles) out << "  x " << path << '\n';
}

}  // namespace kb::host
