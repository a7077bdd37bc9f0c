// `kbmigrate summarize`: sums up the lines that batches wrote.
#include <memory>

#include "host/commands/commands.h"
#include "host/fleet/batch_command.h"

namespace kb::host {
namespace {

struct SummarizeWords {
  std::vector<std::string> files;
  std::optional<std::string> page;
};

}  // namespace

// `page` stays without a value when --html is not given, which is how the action learns that no
// page is wanted.
void addPageOption(Command& command, std::optional<std::string>& page) {
  command.option("--html", "OUT", page, "Write the page of the fleet to OUT, one HTML file",
                 "the path of the page to write");
}

void addSummarizeCommand(Command& kbmigrate, const CommonWords& common) {
  const auto words = std::make_shared<SummarizeWords>();
  Command& summarize =
      kbmigrate.addCommand("summarize", "Sum up the --json-lines files of batches (the shards of one)");
  summarize.arguments("FILE", words->files, "Files written by batch --json-lines");
  addPageOption(summarize, words->page);
  // These lines describe what runSummarize returns, so the two must change together.
  summarize.exitStatus(
      "  0  done\n"
      "  1  a device in the files failed, or the page could not be written\n"
      "  2  a file cannot be read, or holds a line that is not a device's\n");
  // Passes on the status of runSummarize as it is, since a failed device in the files must end the
  // command with 1 even when the summing up itself worked.
  summarize.action(
      [words, &common](std::ostream& out) { return runSummarize(common.files, words->files, words->page, out); });
}

}  // namespace kb::host
