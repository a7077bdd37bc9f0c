// The page of a fleet (`kbmigrate summarize --html OUT`, `batch --html
// OUT`): one HTML file that holds everything it shows, with no script and
// nothing fetched, whose charts are inline SVG, each beside the table of
// its numbers. It shows the figures of FleetSummary::figures within
// kPageLimits, so that its size is bounded whatever the size of the fleet.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/fleet/fleet_summary.h"
#include "platform/fs/descriptors.h"
#include "platform/fs/file_system.h"

namespace kb::host {

// The most that the page shows of each list.
inline constexpr FigureLimits kPageLimits{.groups = 20, .pathsPerGroup = 20, .domains = 20, .keysPerDomain = 40,
                                          .rewrites = 10};
// The most bytes that the page shows of a name (a path, a domain, a key) and
// of a longer text (an error line, a keyboard list); a longer one is cut
// there, at a character's start, and ends in "…".
inline constexpr size_t kShownNameBytes = 256;
inline constexpr size_t kShownTextBytes = 1024;

// Appends `name` (a path, a domain, a key) to the HTML `out` as text, as the
// text summary shows it (writeName): as it is where that reads unambiguously,
// else quoted, with control characters and bytes that are not UTF-8
// escaped, so that no two names look alike; then escaped for HTML. At most
// `limit` bytes of the name are shown.
void appendShownName(std::string& out, std::string_view name, size_t limit);

// Appends `text` (an error line, a keyboard list) to the HTML `out` as the
// text summary shows it: with control characters and bytes that are not
// UTF-8 escaped (escaped_text.h), then escaped for HTML; at most `limit`
// bytes of it.
void appendShownText(std::string& out, std::string_view text, size_t limit);

// The page of `figures`.
std::string fleetPage(const FleetFigures& figures);

// The file that the page goes to.
class FleetPageFile {
 public:
  // Checks `path` before anything else is done: refuses (UsageError) an
  // empty path and one that names a file of `kept`, which the page would
  // replace; throws HostError when its folder cannot be opened or written,
  // or it names a folder. The page is written through `files`.
  FleetPageFile(FileSystem& files, const std::string& path, const std::vector<std::string>& kept);

  // Replaces the file with the page of `summary` atomically: a reader finds
  // the file as it was or the whole page. Answers false, with an error on
  // stderr, when it cannot.
  bool write(const FleetSummary& summary) const;

 private:
  FileSystem& files_;
  std::string path_, folder_, name_;
  UniqueFd folderFd_;
};

}  // namespace kb::host
