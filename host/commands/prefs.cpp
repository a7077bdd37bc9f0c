// `kbmigrate prefs read|write|delete|domains|export`: a device's
// preferences, one value or one domain at a time.
#include <memory>

#include "host/commands/commands.h"
#include "host/commands/prefs_commands.h"
#include "host/common/host_error.h"

namespace kb::host {
namespace {

// Holds the words of all five subcommands. Each action reads only the fields its own subcommand
// declares, so one field can serve several: `json` belongs to both read and export.
struct PrefsWords {
  std::string device, domain, key, value;
  // Optional so that a KEY left out differs from an empty KEY; without a value prefsRead prints
  // the whole domain.
  std::optional<std::string> readKey;
  bool json = false, create = false, xml = false, binary = false;
};

}  // namespace

void addPrefsCommands(Command& kbmigrate, const CommonWords& common) {
  // The actions run after this function has returned. Each captures the pointer by value, so the
  // words that the arguments are bound to live as long as any action does.
  const auto words = std::make_shared<PrefsWords>();
  Command& prefs = kbmigrate.addCommand("prefs", "Read and change a device's preferences");

  Command& read = prefs.addCommand("read", "Print a value, or a whole domain");
  read.argument("DEVICE", words->device, "Device directory");
  read.argument("DOMAIN", words->domain, "Preference domain");
  read.optionalArgument("KEY", words->readKey, "Key; the whole domain when left out (a KEY that begins with - "
                                               "follows --)");
  read.flag("--json", words->json, "Print JSON");
  // `common` is captured by reference here and in the other actions, so the caller's object must
  // outlive every use of the commands.
  read.action([words, &common](std::ostream& out) {
    return prefsRead(common.files, words->device, words->domain, words->readKey, words->json, out);
  });

  Command& write = prefs.addCommand("write", "Store a value given as prefs read prints it");
  write.argument("DEVICE", words->device, "Device directory");
  write.argument("DOMAIN", words->domain, "Preference domain");
  write.argument("KEY", words->key, "Key");
  write.argument("VALUE", words->value,
                 "As prefs read prints it, in JSON or text: \"text\", 12, 1.5, -inf, true, [..], {..}, <0001feff> or "
                 "{\"data\": base64}, 2024-05-01T12:00:00Z or {\"date\": ISO}; - reads it from stdin");
  // After DEVICE every word is an argument, so that a KEY or a VALUE may
  // begin with "-" (-Infinity, -12, -Key); --create may still come last.
  write.argumentsAfterFirst();
  write.flag("--create", words->create, "Make DEVICE/Library/Preferences where it is missing (before DEVICE, or "
                                        "after VALUE)")
      .alsoAfterArguments = true;
  // Prints nothing to stdout. prefsWrite returns no status: a failure leaves it as an exception,
  // so reaching the return means the value was stored.
  write.action([words, &common](std::ostream&) {
    prefsWrite(common.files, words->device, words->domain, words->key, words->value, words->create);
    return kExitSuccess;
  });

  Command& remove = prefs.addCommand("delete", "Delete a key");
  remove.argument("DEVICE", words->device, "Device directory");
  remove.argument("DOMAIN", words->domain, "Preference domain");
  remove.argument("KEY", words->key, "Key");
  remove.argumentsAfterFirst();
  // The status comes from prefsDelete, so a key that is not set ends the command with 1 rather
  // than with success.
  remove.action([words, &common](std::ostream&) { return prefsDelete(common.files, words->device, words->domain, words->key); });

  Command& domains = prefs.addCommand("domains", "List the domains that have a file");
  domains.argument("DEVICE", words->device, "Device directory");
  domains.action([words, &common](std::ostream& out) {
    prefsDomains(common.files, words->device, out);
    return kExitSuccess;
  });

  Command& exported = prefs.addCommand("export", "Write a domain's content to stdout as a property list");
  exported.argument("DEVICE", words->device, "Device directory");
  exported.argument("DOMAIN", words->domain, "Preference domain");
  exported.flag("--xml", words->xml, "In XML form (else in the form its file is kept in)");
  exported.flag("--binary", words->binary, "In binary form");
  exported.flag("--json", words->json, "As JSON, as prefs read --json prints it");
  exported.oneOf({"--xml", "--binary", "--json"}, "--xml, --binary and --json choose the form");
  exported.action([words, &common](std::ostream& out) {
    // With none of the three flags the domain goes out as Stored. Were several set, the order of
    // this chain would decide: xml before binary before json. A new form needs its flag both here
    // and in the oneOf list.
    const ExportForm form = words->xml      ? ExportForm::Xml
                            : words->binary ? ExportForm::Binary
                            : words->json   ? ExportForm::Json
                                            : ExportForm::Stored;
    return prefsExport(common.files, words->device, words->domain, form, out);
  });
}

}  // namespace kb::host
