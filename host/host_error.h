// The error that ends a command before it changes anything: a usage error or
// an input that cannot be read. main prints it as one line and exits with 2.
#pragma once

#include <stdexcept>
#include <string>

namespace kb::host {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// Exit status of a command that completed, of one that failed on the way
// (and of `prefs read` of a key that is not set), and of a usage or input
// error.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace kb::host
