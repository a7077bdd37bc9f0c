/*
 * Escapes line breaks character by character, so a CR LF pair becomes four characters; existing
 * backslashes stay unchanged.
 */
#include "platform/interfaces/log_facility.h"

namespace kb {

std::string escapeLineBreaks(const std::string& message) {
  std::string out;
  out.reserve(message.size());
  for (char c : message) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace kb
