/*
 * Turns the figures of a fleet into one HTML page and puts that page in its file. Page appends to
 * a single string from top to bottom, so its methods must run in the order in which the markup
 * nests: a chart is opened, gets its rows of labels and bars, is closed by the start of its table,
 * and the end of the table closes the figure. Names and texts from devices go through
 * appendShownName or appendShownText, which cut and then escape them. FleetPageFile checks the
 * target when it is constructed, before the work of a run, and writes the page later through the
 * folder it has kept open.
 */
#include "host/fleet/fleet_page.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "host/common/host_error.h"
#include "host/values/readable_value.h"
#include "host/common/messages.h"
#include "platform/fs/durable_file.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

using Group = FleetFigures::Group;

// The longest label that a chart shows beside a bar, in bytes; the table
// beside it shows the name whole.
constexpr size_t kLabelBytes = 32;
// The paths of a group shown before the rest is folded.
constexpr size_t kOpenPaths = 3;

// Colours of the charts, also named in the style sheet's legend.
constexpr const char* kMigratedColour = "#2e7d32";
constexpr const char* kAlreadyColour = "#1565c0";
constexpr const char* kFailedColour = "#c62828";
constexpr const char* kOtherColour = "#9e9e9e";
constexpr const char* kAddedColour = "#2e7d32";
constexpr const char* kRemovedColour = "#c62828";
constexpr const char* kChangedColour = "#ef6c00";
// For bars that stand for neither an outcome of a device nor a kind of change.
constexpr const char* kBarColour = "#455a64";

// Goes into the style element as it stands, without escaping, so it must not hold the text that
// closes that element.
constexpr const char* kStyle = R"(
:root { color-scheme: light; font-family: system-ui, sans-serif; color: #1b1b1b; background: #fafafa; }
body { margin: 0 auto; padding: 1.5rem 2rem 3rem; max-width: 84rem; line-height: 1.4; }
h1 { margin: 0 0 .25rem; font-size: 1.7rem; }
h2 { margin: 2.2rem 0 .6rem; font-size: 1.3rem; border-bottom: 2px solid #d0d7de; padding-bottom: .2rem; }
h3 { margin: 1.4rem 0 .4rem; font-size: 1.05rem; }
.lead { margin: 0; font-size: 1.1rem; }
.note { color: #555; margin: .2rem 0 .8rem; }
figure.chart { display: grid; grid-template-columns: minmax(0, 30rem) minmax(0, 1fr); gap: 1.5rem; margin: 0 0 1rem;
  align-items: start; }
@media (max-width: 60rem) { figure.chart { grid-template-columns: minmax(0, 1fr); } }
svg { max-width: 100%; height: auto; font-size: 12px; }
svg text { fill: #1b1b1b; }
table { border-collapse: collapse; width: 100%; font-size: .92rem; background: #fff; }
caption { text-align: left; font-weight: 600; padding: 0 0 .3rem; }
th, td { border: 1px solid #d0d7de; padding: .25rem .5rem; text-align: left; vertical-align: top; }
thead th { background: #eef1f4; }
.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
code { font-family: ui-monospace, monospace; font-size: .88rem; overflow-wrap: anywhere; }
ul.paths { margin: 0; padding-left: 1.1rem; }
td.paths { min-width: 16rem; }
details { margin-top: .2rem; }
summary { cursor: pointer; color: #0b57d0; }
.more { margin: .2rem 0 0; color: #555; }
.swatch { display: inline-block; width: .8em; height: .8em; margin-right: .3em; vertical-align: baseline; }
footer { margin-top: 3rem; color: #555; font-size: .85rem; }
)";

// The text of `name`, before HTML escaping (see appendShownName): as it is
// where that reads unambiguously, else quoted as every other text output
// quotes a name, so that names that are not UTF-8 stay apart.
std::string textOf(std::string_view name) {
  return namesAsItIs(name, NameUse::RestOfLine) ? std::string(name) : quotedText(name);
}

// Works byte by byte, which leaves UTF-8 intact because the bytes of its longer characters are all
// outside ASCII. Both kinds of quotes are escaped too, so the result also fits inside an
// attribute. Each input byte is looked at once: "a<b&" gives "a&lt;b&amp;", with no entity escaped
// twice.
void appendHtmlEscaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

// The page, written piece by piece.
class Page {
 public:
  // Keeps a reference, so the figures must outlive the page.
  explicit Page(const FleetFigures& figures) : figures_(figures) {}

  // Can be called once: it builds html_ and moves it out at the end.
  std::string write() {
    // The policy forbids loading anything. Its exception for inline styles is needed by the style
    // element and by the style attributes of the legend's swatches.
    html_ += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Fleet migration: ";
    html_ += headline();
    html_ += "</title>\n<style>";
    html_ += kStyle;
    html_ += "</style>\n</head>\n<body>\n<header>\n<h1>Fleet migration</h1>\n<p class=\"lead\">";
    html_ += headline();
    html_ += "</p>\n</header>\n";
    devices();
    groups("failures", "Failures, by reason", "No device failed.", figures_.failures, figures_.failureGroups,
           figures_.failed);
    groups("not-recorded", "Updates not recorded, by reason",
           "Every update that was made was recorded (dry runs record none).", figures_.notRecordedReasons,
           figures_.notRecordedGroups, figures_.notRecorded);
    keys();
    rewrites();
    // KB_VERSION is joined to its neighbours as adjacent string literals, so it must be a literal
    // itself.
    html_ += "<footer>Made by kbmigrate " KB_VERSION
             ". The tables beside the charts hold their figures; the text summary and the --json-lines files "
             "list every device.</footer>\n</body>\n</html>\n";
    return std::move(html_);
  }

 private:
  std::string headline() const {
    return std::to_string(figures_.devices) + (figures_.devices == 1 ? " device: " : " devices: ") +
           std::to_string(figures_.migrated) + " migrated, " + std::to_string(figures_.alreadyMigrated) +
           " already migrated, " + std::to_string(figures_.failed) + " failed";
  }

  void number(size_t value) { html_ += std::to_string(value); }

  void numberCell(size_t value) {
    html_ += "<td class=\"n\">";
    number(value);
    html_ += "</td>";
  }

  // A chart's start: its figure, and the SVG of `rows` rows of bars.
  void chartStart(const std::string& id, const std::string& title, size_t rows) {
    // Three rows give 3 * 24 + 8 = 80 units. The id also names the SVG's title ("-title") and the
    // table ("-table"), so it has to be unique on the page.
    const size_t height = rows * kRowHeight + 8;
    html_ += "<figure class=\"chart\" id=\"" + id + "\">\n<svg role=\"img\" aria-labelledby=\"" + id +
             "-title\" width=\"" + std::to_string(kChartWidth) + "\" height=\"" + std::to_string(height) +
             "\" viewBox=\"0 0 " + std::to_string(kChartWidth) + " " + std::to_string(height) + "\">\n<title id=\"" +
             id + "-title\">";
    appendHtmlEscaped(html_, title);
    html_ += "</title>\n";
  }

  // A row's label: a name (a key) as names show, or a text of the page's own
  // that may quote a reason.
  void label(size_t row, std::string_view text, bool name = false) {
    // The text is anchored at its end, 6 units left of the bars, so labels of different lengths
    // line up on the right. Row 2 has its baseline at 2 * 24 + 16 = 64.
    html_ += "<text x=\"" + std::to_string(kLabelWidth - 6) + "\" y=\"" + std::to_string(row * kRowHeight + 16) +
             "\" text-anchor=\"end\">";
    if (name) {
      appendShownName(html_, text, kLabelBytes);
    } else {
      appendShownText(html_, text, kLabelBytes);
    }
    html_ += "</text>";
  }

  // A bar of `segments` (value, colour) on row `row`, scaled so that `most`
  // fills the bar area, with their sum after it.
  void bar(size_t row, const std::vector<std::pair<size_t, const char*>>& segments, size_t most) {
    // x is the left edge of the next segment and ends up where the sum is written.
    size_t x = kLabelWidth, total = 0;
    for (const auto& [value, colour] : segments) {
      total += value;
      if (value == 0) continue;
      // Integer division would make small counts vanish: 3 of 1000 gives 3 * 260 / 1000 = 0, so a
      // segment is at least 2 units wide, while 500 of 1000 gives 130. A bar with tiny segments
      // can thus be slightly longer than its exact share. The test for 0 keeps the division
      // defined.
      const size_t width = std::max<size_t>(2, most == 0 ? 0 : value * kBarWidth / most);
      html_ += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(row * kRowHeight + 4) +
               "\" width=\"" + std::to_string(width) + "\" height=\"16\" fill=\"" + colour + "\"/>";
      x += width;
    }
    html_ += "<text x=\"" + std::to_string(x + 5) + "\" y=\"" + std::to_string(row * kRowHeight + 16) + "\">";
    number(total);
    html_ += "</text>\n";
  }

  // Names and colours are written without escaping, so they must be literals of the page.
  void legend(const std::vector<std::pair<const char*, const char*>>& entries) {
    html_ += "<p class=\"note\">";
    for (const auto& [name, colour] : entries) {
      html_ += "<span class=\"swatch\" style=\"background:";
      html_ += colour;
      html_ += "\"></span>";
      html_ += name;
      html_ += " &#160; ";
    }
    html_ += "</p>\n";
  }

  // Also closes the SVG that chartStart opened, so it must follow the chart's last bar. The
  // caption is escaped because it can be a domain's name; the column titles are not, being
  // literals. An empty caption leaves the element out.
  void tableStart(const std::string& id, std::string_view caption, std::initializer_list<const char*> columns) {
    html_ += "</svg>\n<table id=\"" + id + "-table\">";
    if (!caption.empty()) {
      html_ += "<caption>";
      appendShownName(html_, caption, kShownNameBytes);
      html_ += "</caption>";
    }
    html_ += "<thead><tr>";
    for (const char* column : columns) {
      html_ += "<th scope=\"col\">";
      html_ += column;
      html_ += "</th>";
    }
    html_ += "</tr></thead>\n<tbody>\n";
  }

  // Closes the figure that chartStart opened, as well as the table.
  void tableEnd() { html_ += "</tbody>\n</table>\n</figure>\n"; }

  void path(const std::string& path) {
    html_ += "<li><code class=\"path\">";
    appendShownName(html_, path, kShownNameBytes);
    html_ += "</code></li>";
  }

  // The first paths of a group, the first few open and the rest folded.
  void paths(const Group& group) {
    // The list may already be cut, while group.devices is the full count. For 50 devices with 20
    // paths, 3 stand open, "17 more" are folded, and the line below says that 30 more are not
    // listed.
    const std::vector<std::string>& paths = group.firstPaths;
    html_ += "<ul class=\"paths\">";
    for (size_t i = 0; i < std::min(paths.size(), kOpenPaths); ++i) path(paths[i]);
    html_ += "</ul>";
    if (paths.size() > kOpenPaths) {
      html_ += "<details><summary>" + std::to_string(paths.size() - kOpenPaths) + " more</summary><ul class=\"paths\">";
      for (size_t i = kOpenPaths; i < paths.size(); ++i) path(paths[i]);
      html_ += "</ul></details>";
    }
    if (group.devices > paths.size()) {
      html_ += "<p class=\"more\">and " + std::to_string(group.devices - paths.size()) + " more, not listed here</p>";
    }
  }

  void devices() {
    html_ += "<section id=\"devices\">\n<h2>Devices</h2>\n";
    legend({{"migrated", kMigratedColour},
            {"already migrated", kAlreadyColour},
            {"failed", kFailedColour},
            {"no report", kOtherColour}});
    // A device with exit status 0 and no report is in none of the three counts. With 10 devices,
    // of which 6 migrated, 1 was already migrated and 2 failed, the grey segment stands for the
    // remaining 1.
    const size_t reported = figures_.migrated + figures_.alreadyMigrated + figures_.failed;
    // The comparison comes first because an unsigned subtraction would wrap to a huge number.
    const size_t other = figures_.devices > reported ? figures_.devices - reported : 0;
    chartStart("devices", "Devices: migrated, already migrated, failed", 1);
    label(0, "devices");
    bar(0,
        {{figures_.migrated, kMigratedColour},
         {figures_.alreadyMigrated, kAlreadyColour},
         {figures_.failed, kFailedColour},
         {other, kOtherColour}},
        figures_.devices);
    tableStart("devices", "", {"Figure", "Devices"});
    // The last three rows cut across the outcomes above them: a migrated device may also have
    // warnings, for example. The rows are therefore not meant to add up to the first.
    const std::pair<const char*, size_t> rows[] = {
        {"Devices", figures_.devices},           {"Migrated", figures_.migrated},
        {"Already migrated", figures_.alreadyMigrated}, {"Failed", figures_.failed},
        {"Not recorded", figures_.notRecorded},   {"Dry runs", figures_.dryRuns},
        {"With warnings", figures_.withWarnings}};
    for (const auto& [name, value] : rows) {
      html_ += "<tr><th scope=\"row\">";
      html_ += name;
      html_ += "</th>";
      numberCell(value);
      html_ += "</tr>\n";
    }
    tableEnd();
    html_ += "</section>\n";
  }

  // Draws a section for either kind of reason. `all` is the number of reasons before the list was
  // cut and `devices` the number of devices over all of them; both serve the closing line. `id`,
  // `heading` and `none` go into the markup unescaped.
  void groups(const char* id, const char* heading, const char* none, const std::vector<Group>& groups, size_t all,
              size_t devices) {
    html_ += std::string("<section id=\"") + id + "\">\n<h2>" + heading + "</h2>\n";
    if (groups.empty()) {
      html_ += std::string("<p class=\"note\">") + none + "</p>\n</section>\n";
      return;
    }
    // The first group decides for the whole list: groups of failures carry an exit status and the
    // others carry none. The loops below dereference exitStatus on the strength of this, so the
    // two kinds must not be mixed in one list.
    const bool failures = groups.front().exitStatus.has_value();
    chartStart(id, heading, groups.size());
    for (size_t row = 0; row < groups.size(); ++row) {
      label(row, failures ? "exit " + std::to_string(*groups[row].exitStatus) + ": " + groups[row].reason
                          : groups[row].reason);
      // FleetSummary::figures puts the largest group first, so the front one sets the scale and
      // fills the bar area.
      bar(row, {{groups[row].devices, failures ? kFailedColour : kBarColour}}, groups.front().devices);
    }
    if (failures) {
      tableStart(id, "", {"Devices", "Exit status", "Error (DEVICE: the device's path)", "First devices"});
    } else {
      tableStart(id, "", {"Devices", "Reason", "First devices"});
    }
    // Adds up the devices of the groups shown, so that the rest can be told after the table.
    size_t shown = 0;
    for (const Group& group : groups) {
      shown += group.devices;
      html_ += "<tr>";
      numberCell(group.devices);
      if (failures) numberCell(static_cast<size_t>(*group.exitStatus));
      html_ += "<td><code class=\"reason\">";
      appendShownText(html_, group.reason, kShownTextBytes);
      html_ += "</code></td><td class=\"paths\">";
      paths(group);
      html_ += "</td></tr>\n";
    }
    tableEnd();
    // With 25 reasons over 300 devices, of which the 20 shown cover 280, the line reads "5 more
    // reasons, of 20 devices". A device has at most one reason of a kind, so the sum shown does
    // not exceed `devices`.
    if (all > groups.size()) {
      html_ += "<p class=\"more\">" + std::to_string(all - groups.size()) + " more reasons, of " +
               std::to_string(devices - shown) + " devices, not shown</p>\n";
    }
    html_ += "</section>\n";
  }

  void keys() {
    html_ += "<section id=\"keys\">\n<h2>Keys, by domain</h2>\n";
    if (figures_.domains.empty()) {
      html_ += "<p class=\"note\">No key was added, removed or changed.</p>\n</section>\n";
      return;
    }
    html_ += "<p class=\"note\">On how many devices each key was added, removed or changed, the whole bar being "
             "every device (the record of the update left out).</p>\n";
    legend({{"added", kAddedColour}, {"removed", kRemovedColour}, {"changed", kChangedColour}});
    for (size_t d = 0; d < figures_.domains.size(); ++d) {
      const FleetFigures::Domain& domain = figures_.domains[d];
      // The id comes from the domain's position, such as domain-1, so that no name from a device
      // gets into an attribute or has to be unique after escaping.
      const std::string id = "domain-" + std::to_string(d + 1);
      html_ += "<h3>";
      appendShownName(html_, domain.name, kShownNameBytes);
      html_ += "</h3>\n";
      chartStart(id, "Keys of a domain: added, removed, changed", domain.keys.size());
      for (size_t row = 0; row < domain.keys.size(); ++row) {
        const FleetFigures::Key& key = domain.keys[row];
        // Marked as a name, so that a key that would read ambiguously is quoted here as it is in
        // the table.
        label(row, key.name, true);
        // The scale is the whole fleet and not the busiest key, so bars can be compared between
        // domains: a key changed on half of the devices fills half of the area.
        bar(row, {{key.added, kAddedColour}, {key.removed, kRemovedColour}, {key.changed, kChangedColour}},
            figures_.devices);
      }
      tableStart(id, domain.name, {"Key", "Added", "Removed", "Changed"});
      for (const FleetFigures::Key& key : domain.keys) {
        html_ += "<tr><td><code class=\"key\">";
        appendShownName(html_, key.name, kShownNameBytes);
        html_ += "</code></td>";
        numberCell(key.added);
        numberCell(key.removed);
        numberCell(key.changed);
        html_ += "</tr>\n";
      }
      tableEnd();
      // keyCount was taken before the list was cut: 55 keys with 40 shown leave 15 to mention.
      if (domain.keyCount > domain.keys.size()) {
        html_ += "<p class=\"more\">" + std::to_string(domain.keyCount - domain.keys.size()) +
                 " more keys, changed on fewer devices, not shown</p>\n";
      }
    }
    if (figures_.domainCount > figures_.domains.size()) {
      html_ += "<p class=\"more\">" + std::to_string(figures_.domainCount - figures_.domains.size()) +
               " more domains, with fewer changes, not shown</p>\n";
    }
    html_ += "</section>\n";
  }

  void rewrites() {
    html_ += "<section id=\"rewrites\">\n<h2>Most frequent keyboard-list rewrites</h2>\n";
    if (figures_.rewrites.empty()) {
      html_ += "<p class=\"note\">No keyboard list was rewritten.</p>\n</section>\n";
      return;
    }
    html_ += "<p class=\"note\">The enabled keyboards, old list to new list; (none) where the list was added or "
             "removed.</p>\n";
    chartStart("rewrites", "Most frequent keyboard-list rewrites", figures_.rewrites.size());
    for (size_t row = 0; row < figures_.rewrites.size(); ++row) {
      // Two keyboard lists would not fit in a label, so the chart numbers its rows and the table's
      // first column repeats the number beside the lists.
      label(row, "rewrite " + std::to_string(row + 1));
      // The rewrites come most frequent first, so the front one gives the scale.
      bar(row, {{figures_.rewrites[row].devices, kBarColour}}, figures_.rewrites.front().devices);
    }
    tableStart("rewrites", "", {"Rewrite", "Devices", "Old list", "New list"});
    for (size_t row = 0; row < figures_.rewrites.size(); ++row) {
      const FleetFigures::Rewrite& rewrite = figures_.rewrites[row];
      html_ += "<tr>";
      numberCell(row + 1);
      numberCell(rewrite.devices);
      html_ += "<td><code class=\"list\">";
      appendShownText(html_, rewrite.from, kShownTextBytes);
      html_ += "</code></td><td><code class=\"list\">";
      appendShownText(html_, rewrite.to, kShownTextBytes);
      html_ += "</code></td></tr>\n";
    }
    tableEnd();
    if (figures_.rewriteCount > figures_.rewrites.size()) {
      html_ += "<p class=\"more\">" + std::to_string(figures_.rewriteCount - figures_.rewrites.size()) +
               " less frequent rewrites not shown</p>\n";
    }
    html_ += "</section>\n";
  }

  // In units of the SVG's view box. Labels and bars take 220 + 260 = 480 of the 540, which leaves
  // 60 for the sum after a full bar.
  static constexpr size_t kChartWidth = 540, kLabelWidth = 220, kBarWidth = 260, kRowHeight = 24;

  const FleetFigures& figures_;
  std::string html_;
};

}  // namespace

namespace {

// `text` cut to at most `limit` bytes, at a character's start.
std::string_view cutAt(std::string_view text, size_t limit) {
  // text[shown] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx), the
  // cut lies inside a character and moves back. "aé" is the bytes 61 C3 A9: a limit of 2 points at
  // A9, steps back to C3 and leaves "a". Three steps reach the start of the longest character, and
  // the bound keeps a run of stray continuation bytes from being eaten up.
  size_t shown = std::min(text.size(), limit);
  for (size_t back = 0; shown < text.size() && shown > 0 && back < 3 &&
                        (static_cast<unsigned char>(text[shown]) & 0xC0) == 0x80;
       ++back) {
    --shown;
  }
  return text.substr(0, shown);
}

}  // namespace

void appendShownName(std::string& out, std::string_view name, size_t limit) {
  // The cut comes before quoting and escaping, so the limit counts bytes of the name itself. No
  // escape sequence or entity can be cut in half, but the output may be longer than the limit.
  const std::string_view shown = cutAt(name, limit);
  appendHtmlEscaped(out, textOf(shown));
  // Stands outside the quotes of a quoted name, so it cannot be taken for a part of it.
  if (shown.size() < name.size()) out += "…";
}

// Unlike a name, the text is not put in quotes; otherwise it is cut and marked in the same way.
void appendShownText(std::string& out, std::string_view text, size_t limit) {
  const std::string_view shown = cutAt(text, limit);
  appendHtmlEscaped(out, escaped(shown));
  if (shown.size() < text.size()) out += "…";
}

std::string fleetPage(const FleetFigures& figures) { return Page(figures).write(); }

namespace {

namespace fs = std::filesystem;

// Whether the paths `a` and `b` lead to the same file, which exists.
bool sameFile(FileSystem& files, const std::string& a, const std::string& b) {
  // Comparing device and inode numbers also finds a match through links, hard links included,
  // where the two paths differ as text.
  struct stat first {}, second {};
  return files.statAt(AT_FDCWD, a, first, Follow::Yes) == 0 && files.statAt(AT_FDCWD, b, second, Follow::Yes) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The path that `name` would have: its longest leading part that exists,
// with links, "." and ".." resolved, and then the rest, in normal form;
// empty when a part cannot be looked at.
fs::path resolvedPath(FileSystem& files, const std::string& name) {
  std::error_code error;
  // The overload with an error code is used so that a failure gives the empty path and not an
  // exception.
  const fs::path absolute = fs::absolute(name, error);
  if (error) return {};
  fs::path existing;
  auto part = absolute.begin();
  // Lengthens the path part by part until one does not exist. With /tmp/link leading to /data,
  // "/tmp/link/new.html" stops at new.html; realPath then turns /tmp/link into /data, and the
  // result is /data/new.html.
  for (; part != absolute.end(); ++part) {
    const fs::path longer = existing / *part;
    struct stat st {};
    if (files.statAt(AT_FDCWD, longer.string(), st, Follow::Yes) != 0) {
      // These two errors mean that the part does not exist. After another one, such as a refused
      // permission, nothing can be said about the path.
      if (errno != ENOENT && errno != ENOTDIR) return {};
      break;
    }
    existing = longer;
  }
  fs::path result;
  if (!existing.empty()) {
    std::string real;
    if (files.realPath(existing.string(), real) != 0) return {};
    result = real;
  }
  // `part` still stands at the first part that was not found, so the loop adds what has no real
  // path yet.
  for (; part != absolute.end(); ++part) result /= *part;
  return result.lexically_normal();
}

}  // namespace

FleetPageFile::FleetPageFile(FileSystem& files, const std::string& path, const std::vector<std::string>& kept)
    : files_(files), path_(path) {
  if (path.empty()) throw UsageError("--html needs the path of the page to write, not an empty one");
  // The same file by its identity when both exist, else by the path it
  // would have: OUT may not exist yet, and neither may a file to be made.
  for (const std::string& other : kept) {
    const fs::path page = resolvedPath(files, path);
    // An empty `page` means unknown. Without the test, two paths that both could not be resolved
    // would compare equal and be refused as the same file.
    if (sameFile(files, path, other) || (!page.empty() && page == resolvedPath(files, other))) {
      throw UsageError("--html " + path + " names " + other + ", which the page would replace");
    }
  }
  const fs::path given(path);
  // "out.html" has no parent part and belongs to the current folder.
  folder_ = given.has_parent_path() ? given.parent_path().string() : ".";
  name_ = given.filename().string();
  // The descriptor is kept for write(), so the page goes into the folder checked here even if the
  // path leads elsewhere by then.
  folderFd_ = files.openFolder(folder_, Follow::Yes);
  // Gives 0 or the errno of the first check that failed. Each errno is returned straight after its
  // call, before another call can change it.
  const int problem = [&] {
    if (!folderFd_.valid()) return errno;
    struct stat existing{};
    // A path that ends in a slash has an empty file name, so it counts as a folder like "." and
    // "..". The stat follows links, so a link to a folder is refused too.
    if (name_.empty() || name_ == "." || name_ == ".." ||
        (files.statAt(folderFd_.get(), name_, existing, Follow::Yes) == 0 && S_ISDIR(existing.st_mode))) {
      return EISDIR;
    }
    // The permissions of the folder are what matter, because the page replaces the file as an
    // entry of the folder and is not written into the old one.
    return files.accessAt(folderFd_.get(), ".", W_OK | X_OK, true) == 0 ? 0 : errno;
  }();
  if (problem != 0) throw HostError("cannot create " + path + " (" + std::strerror(problem) + ")");
}

bool FleetPageFile::write(const FleetSummary& summary) const {
  // The page is complete in memory before the file is touched.
  const std::string page = fleetPage(summary.figures(kPageLimits));
  const auto error = replaceFileDurably(files_, folderFd_.get(), folder_, name_, page);
  if (error) printError("cannot write the page " + path_ + ": " + error->message(), std::cerr);
  return !error;
}

}  // namespace kb::host
