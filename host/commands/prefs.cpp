// `kbmigrate prefs read|write|delete|domains|export`: a device's
// preferences, one value or one domain at a time.
#include <memory>

#include "host/commands/commands.h"
#include "host/commands/prefs_commands.h"
#include "host/common/host_error.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

struct PrefsWords {
  std::string device, domain, key, value;
  std::optional<std::string> readKey;
  // A word after VALUE: --create, which there is not taken for an option, so
  // that a VALUE may begin with "-".
  std::optional<std::string> afterValue;
  bool json = false, create = false, xml = false, binary = false;
};

}  // namespace

void addPrefsCommands(CLI::App& kbmigrate, Actions& actions) {
  const auto words = std::make_shared<PrefsWords>();
  CLI::App* prefs = kbmigrate.add_subcommand("prefs", "Read and change a device's preferences");
  prefs->require_subcommand(1);

  CLI::App* read = prefs->add_subcommand("read", "Print a value, or a whole domain");
  read->add_option("DEVICE", words->device, "Device directory")->required();
  read->add_option("DOMAIN", words->domain, "Preference domain")->required();
  read->add_option("KEY", words->readKey, "Key; the whole domain when left out (a KEY that begins with - "
                                          "follows --)");
  read->add_flag("--json", words->json, "Print JSON");
  actions.emplace_back(read, [words](std::ostream& out) {
    return prefsRead(words->device, words->domain, words->readKey, words->json, out);
  });

  CLI::App* write = prefs->add_subcommand("write", "Store a value given as prefs read prints it");
  // After DEVICE every word is an argument, so that a KEY or a VALUE may
  // begin with "-" (-Infinity, -12, -Key).
  write->positionals_at_end();
  write->add_flag("--create", words->create, "Make DEVICE/Library/Preferences where it is missing (also after VALUE)");
  write->add_option("DEVICE", words->device, "Device directory")->required();
  write->add_option("DOMAIN", words->domain, "Preference domain")->required();
  write->add_option("KEY", words->key, "Key")->required();
  write->add_option("VALUE", words->value,
                    "As prefs read prints it, in JSON or text: \"text\", 12, 1.5, -inf, true, [..], {..}, "
                    "<0001feff> or {\"data\": base64}, 2024-05-01T12:00:00Z or {\"date\": ISO}; - reads it "
                    "from stdin")
      ->required();
  write->add_option("AFTER", words->afterValue, "--create")->group("");
  actions.emplace_back(write, [words](std::ostream&) {
    if (words->afterValue && *words->afterValue != "--create") {
      throw UsageError("unexpected argument " + quotedExcerpt(*words->afterValue) +
                       " after VALUE (only --create may follow)");
    }
    const bool create = words->create || words->afterValue.has_value();
    prefsWrite(words->device, words->domain, words->key, words->value, create);
    return kExitSuccess;
  });

  CLI::App* remove = prefs->add_subcommand("delete", "Delete a key");
  remove->positionals_at_end();
  remove->add_option("DEVICE", words->device, "Device directory")->required();
  remove->add_option("DOMAIN", words->domain, "Preference domain")->required();
  remove->add_option("KEY", words->key, "Key")->required();
  actions.emplace_back(remove, [words](std::ostream&) { return prefsDelete(words->device, words->domain, words->key); });

  CLI::App* domains = prefs->add_subcommand("domains", "List the domains that have a file");
  domains->add_option("DEVICE", words->device, "Device directory")->required();
  actions.emplace_back(domains, [words](std::ostream& out) {
    prefsDomains(words->device, out);
    return kExitSuccess;
  });

  CLI::App* exported = prefs->add_subcommand("export", "Write a domain's content to stdout as a property list");
  exported->add_option("DEVICE", words->device, "Device directory")->required();
  exported->add_option("DOMAIN", words->domain, "Preference domain")->required();
  exported->add_flag("--xml", words->xml, "In XML form (else in the form its file is kept in)");
  exported->add_flag("--binary", words->binary, "In binary form");
  exported->add_flag("--json", words->json, "As JSON, as prefs read --json prints it");
  actions.emplace_back(exported, [words](std::ostream& out) {
    if (int{words->xml} + int{words->binary} + int{words->json} > 1) {
      throw UsageError("--xml, --binary and --json choose the form: give one of them");
    }
    const ExportForm form = words->xml      ? ExportForm::Xml
                            : words->binary ? ExportForm::Binary
                            : words->json   ? ExportForm::Json
                                            : ExportForm::Stored;
    return prefsExport(words->device, words->domain, form, out);
  });
}

}  // namespace kb::host
