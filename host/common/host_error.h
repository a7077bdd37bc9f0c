// The errors that end a command before it changes anything: a usage error
// or an input that cannot be read. The command line prints one as one line
// and exits with 2.
#pragma once

#include <stdexcept>
#include <string>

namespace kb::host {

class HostError : public std::runtime_error {
 public:
  explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// A word of the command line that cannot be used (a flag's value, a VALUE, a
// KEY, a domain name): its line ends with the command that shows the help.
class UsageError : public HostError {
 public:
  explicit UsageError(const std::string& message) : HostError(message) {}
};

// Exit status of a command that completed, of one that failed on the way
// (and of `prefs read` and `prefs delete` of a key or a domain that is not
// there), and of a usage or input error.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

}  // namespace kb::host
