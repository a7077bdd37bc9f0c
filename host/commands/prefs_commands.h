// The `prefs` commands: read, write and delete single values of a device's
// preference domains, list the domains and export one whole.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "platform/fs/file_system.h"

namespace kb::host {

// Every command throws HostError, with nothing changed, when the device, the
// domain or the key cannot be used (a key must be valid UTF-8; the device
// must hold Library/Preferences), and std::runtime_error when a read or a
// write of the device fails. Those that answer an exit status answer 1, with
// one error line on stderr, when the domain (a domain without a file) or the
// key is not there.

// Prints the value of `key`, or every key of the domain ("KEY = VALUE", the
// key quoted where it would not read unambiguously), readably or as JSON.
int prefsRead(FileSystem& files, const std::string& device, const std::string& domain,
              const std::optional<std::string>& key, bool json, std::ostream& out);

// Stores the value that `valueText` stands for (value_parser.h: either form
// that prefsRead prints; "-" reads it from stdin) under `key` and makes the
// domain durable. With `create`, makes Library/Preferences where it is
// missing. Throws UsageError, with the file untouched, when the value cannot
// be used.
void prefsWrite(FileSystem& files, const std::string& device, const std::string& domain, const std::string& key,
                const std::string& valueText, bool create);

// Deletes `key` and makes the domain durable.
int prefsDelete(FileSystem& files, const std::string& device, const std::string& domain, const std::string& key);

// Prints the name of every domain that has a file, one a line, in byte
// order, each quoted where it would not read unambiguously.
void prefsDomains(FileSystem& files, const std::string& device, std::ostream& out);

// The form `prefs export` writes a domain in.
enum class ExportForm {
  // As its file is kept (a file that XML cannot hold is binary, as the store
  // writes it).
  Stored,
  Xml,
  Binary,
  // As prefs read --json prints the whole domain.
  Json,
};

// Writes the content of the domain as a property list in `form` (or JSON).
// Throws HostError when the XML form cannot hold it.
int prefsExport(FileSystem& files, const std::string& device, const std::string& domain, ExportForm form,
                std::ostream& out);

}  // namespace kb::host
