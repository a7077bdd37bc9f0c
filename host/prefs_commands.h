// The `prefs` commands: read, write and delete single values of a device's
// preference domains.
#pragma once

#include <optional>
#include <ostream>
#include <string>

namespace kb::host {

// Prints the value of `key`, or every key of the domain, readably or as JSON.
// Answers the exit status: 1 when `key` is not set. Throws HostError when the
// device or the domain cannot be used.
int prefsRead(const std::string& device, const std::string& domain, const std::optional<std::string>& key, bool json,
              std::ostream& out);

// Stores the value that the JSON text `jsonValue` stands for under `key` and
// makes the domain durable. Throws HostError, with the file untouched, when
// the device, the domain or the value cannot be used.
void prefsWrite(const std::string& device, const std::string& domain, const std::string& key,
                const std::string& jsonValue);

// Deletes `key` (nothing to do when it is not set) and makes the domain
// durable. Throws HostError when the device or the domain cannot be used.
void prefsDelete(const std::string& device, const std::string& domain, const std::string& key);

}  // namespace kb::host
