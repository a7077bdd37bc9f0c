// The page of a fleet (summarize --html, batch --html): how it shows a name,
// its bound on size, and the page of the mixed fleet as a real browser
// (headless Chromium) builds it: its figures are those of the text summary,
// every chart has its table, a name with markup in it shows as text, and
// its screenshot shows the charts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/fleet/fleet_page.h"
#include "tests/host/host_process.h"
#include "tests/host/mixed_fleet.h"

namespace kb::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

TEST(FleetPageNames, ShowEachNameAsTextAndKeepDifferentNamesApart) {
  const std::string cut(100, 'y');
  const std::vector<std::tuple<std::string, size_t, std::string>> cases = {
      {"/fleet/site-a/phone", 256, "/fleet/site-a/phone"},
      {"日本/電話", 256, "日本/電話"},
      {"<b>x</b> & 'y' \"z\"", 256, "&quot;&lt;b&gt;x&lt;/b&gt; &amp; &#39;y&#39; \\&quot;z\\&quot;&quot;"},
      // Bytes that are not UTF-8, each its own: the name is quoted.
      {"x\xff", 256, "&quot;x\\xff&quot;"},
      {"x\xfe", 256, "&quot;x\\xfe&quot;"},
      {"x\xe6\x97", 256, "&quot;x\\xe6\\x97&quot;"},
      // The same letters as text quote apart from the byte.
      {"x\\xFF", 256, "&quot;x\\\\xFF&quot;"},
      {"a\nb\tc\x1b", 256, "&quot;a\\nb\\tc\\u001b&quot;"},
      {"\"quoted\" <x>", 256, "&quot;\\&quot;quoted\\&quot; &lt;x&gt;&quot;"},
      {"", 256, "&quot;&quot;"},
      // Cut at the limit, at a character's start.
      {cut + "zz", 100, cut + "…"},
      {"a" + std::string(60, '\0') + "é", 2, "&quot;a\\u0000&quot;…"},
      {"aé", 2, "a…"},
  };
  for (const auto& [name, limit, shown] : cases) {
    std::string html;
    host::appendShownName(html, name, limit);
    EXPECT_EQ(html, shown) << name;
  }
}

TEST(FleetPageSize, StaysWithinItsBoundForAnyFleet) {
  // More groups, domains, keys and rewrites than the page shows, each name
  // longer than it shows and made of the character that grows most.
  const std::string heavy(1100, '"');
  const auto object = [] { return nlohmann::ordered_json::object(); };
  host::FleetSummary summary;
  for (int device = 0; device < 1500; ++device) {
    host::DeviceOutcome outcome;
    outcome.path = heavy + std::to_string(device);
    outcome.exitStatus = device % 2;
    if (device % 2 == 1) outcome.error = heavy + std::to_string(device % 30);
    nlohmann::ordered_json added = object();
    added[heavy + std::to_string(device / 25 % 45)] = true;
    nlohmann::ordered_json domains = object();
    domains[heavy + std::to_string(device % 25)] = {{"added", added}, {"removed", object()}, {"changed", object()}};
    nlohmann::ordered_json list = {heavy + std::to_string(device % 15)};
    domains[".GlobalPreferences"] = {
        {"added", {{"OrvaneKeyboards", list}}}, {"removed", object()}, {"changed", object()}};
    outcome.report = {{"record", {{"status", "notRecorded"}, {"reason", heavy + std::to_string(device % 30)}}},
                      {"domains", domains}};
    summary.add(outcome);
  }
  const std::string page = host::fleetPage(summary.figures(host::kPageLimits));
  EXPECT_LE(page.size(), size_t{5} << 20);
  for (const char* folded : {"more reasons, of", "more, not listed here", "more keys, changed on fewer devices",
                             "more domains, with fewer changes", "less frequent rewrites not shown"}) {
    EXPECT_NE(page.find(folded), std::string::npos) << folded;
  }
}

// The first program named `name` on PATH; empty when there is none.
std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

// Chromium, headless with a profile of its own and nothing fetched, on the
// page at `page`, with `what` (--dump-dom, --screenshot=PNG).
HostResult chromium(const std::string& program, const std::string& profile, const std::string& page,
                    std::vector<std::string> what) {
  std::vector<std::string> args{"--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                "--user-data-dir=" + profile};
  // Its sandbox cannot run as root.
  if (::geteuid() == 0) args.emplace_back("--no-sandbox");
  args.insert(args.end(), what.begin(), what.end());
  args.push_back("file://" + page);
  return runProgram(program, args);
}

TEST(FleetPageInBrowser, ShowsTheFiguresOfTheTextSummaryWithEveryChartBesideItsTable) {
  const std::string browser = onPath("chromium");
  ASSERT_FALSE(browser.empty()) << "chromium is not on PATH (tools/setup.sh installs it)";
  ScratchDir scratch;
  const std::string root = scratch.path() + "/fleet", lines = scratch.path() + "/lines.jsonl";
  const std::string fromBatch = scratch.path() + "/batch.html", page = scratch.path() + "/fleet.html";
  const MixedFleet fleet = makeMixedFleet(root);
  const HostResult batch = runHost({"batch", root, "--json-lines", lines, "--html", fromBatch}, fleet.environment);
  ASSERT_EQ(batch.exitCode, 1) << batch.err;
  const HostResult summary = runHost({"summarize", lines, "--html", page});
  ASSERT_EQ(summary.exitCode, 1) << summary.err;
  EXPECT_EQ(summary.out, batch.out);
  EXPECT_EQ(readFile(page), readFile(fromBatch));

  const HostResult dom = chromium(browser, scratch.path() + "/profile-dom", page, {"--dump-dom"});
  ASSERT_EQ(dom.exitCode, 0) << dom.err;
  writeFile(scratch.path() + "/dom.html", dom.out);
  writeFile(scratch.path() + "/summary.txt", summary.out);
  // Kept in the build tree, to be looked at after the run.
  const std::string screenshot = std::string(KB_BINARY_DIR) + "/test-artifacts/fleet-page.png";
  fs::create_directories(fs::path(screenshot).parent_path());
  fs::remove(screenshot);
  const HostResult shot = chromium(browser, scratch.path() + "/profile-shot", page,
                                   {"--screenshot=" + screenshot, "--window-size=1280,2400", "--hide-scrollbars"});
  ASSERT_EQ(shot.exitCode, 0) << shot.err;

  const HostResult read =
      runProgram(KB_PYTHON, {std::string(KB_SOURCE_DIR) + "/tests/host/fleet/fleet_page_figures.py",
                             scratch.path() + "/dom.html", scratch.path() + "/summary.txt", screenshot});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  const Json found = Json::parse(read.out);
  // The text's figures, read whole: the fleet has them all.
  const Json& text = found["text"];
  EXPECT_EQ(text["headline"], Json::parse(R"({"devices": 8, "migrated": 5, "alreadyMigrated": 1, "failed": 2,
      "notRecorded": 3, "dryRuns": 0, "withWarnings": 2})"));
  EXPECT_EQ(text["failures"].size(), 2u);
  EXPECT_EQ(text["notRecorded"].size(), 3u);
  EXPECT_EQ(text["keys"].size(), 8u);
  EXPECT_EQ(text["rewrites"].size(), 4u);
  EXPECT_EQ(found["page"], text);

  EXPECT_GE(found["charts"].size(), 4u + text["keys"].size());
  for (const Json& chart : found["charts"]) EXPECT_TRUE(chart["table"].get<bool>()) << chart["id"];
  // Nothing but the page itself: no script, no element that loads anything,
  // and the name with markup in it as text.
  for (const char* element : {"b", "script", "img", "link", "iframe", "object"}) {
    EXPECT_FALSE(found["elements"].contains(element)) << element;
  }
  EXPECT_EQ(found["links"], Json::array());
  EXPECT_NE(std::find(found["pathTexts"].begin(), found["pathTexts"].end(), Json(root + "/<b>x</b>")),
            found["pathTexts"].end())
      << found["pathTexts"];
  // The screenshot shows the bars of the charts in their colours.
  for (const char* colour : {"migrated", "alreadyMigrated", "failed", "changed"}) {
    EXPECT_GE(found["colours"][colour].get<int>(), 200) << colour << " in " << screenshot;
  }
}

}  // namespace
}  // namespace kb::testing
