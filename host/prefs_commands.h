// The `prefs` commands: read, write and delete single values of a device's
// preference domains.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kb::host {

// Every command throws HostError, with nothing changed, when the device, the
// domain or the key cannot be used (a key must be valid UTF-8), and
// std::runtime_error when a read or a write of the device fails.

// Prints the value of `key`, or every key of the domain, readably or as JSON.
// Answers the exit status: 1 when `key` is not set.
int prefsRead(const std::string& device, const std::string& domain, const std::optional<std::string>& key, bool json,
              std::ostream& out);

// Stores the value that `valueText` stands for (value_parser.h: either form
// that prefsRead prints) under `key` and makes the domain durable. Throws
// HostError, with the file untouched, when the value cannot be used.
void prefsWrite(const std::string& device, const std::string& domain, const std::string& key,
                const std::string& valueText);

// Deletes `key` (nothing to do when it is not set) and makes the domain
// durable.
void prefsDelete(const std::string& device, const std::string& domain, const std::string& key);

}  // namespace kb::host
