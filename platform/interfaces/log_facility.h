// The log facility behind the plug-in's log handle, and the general system log.
#pragma once

#include <string>

namespace kb {

enum class LogLevel { Debug, Info, Default, Error, Fault };

// A log handle: a subsystem and a category. Handles are created once and
// never released; writing goes through the facility in place at that moment.
struct LogHandle {
  std::string subsystem;
  std::string category;
};

class LogFacility {
 public:
  virtual ~LogFacility() = default;
  // Whether a line of `level` on `handle` would be written; callers ask this
  // before they format any argument.
  virtual bool isEnabled(const LogHandle& handle, LogLevel level) = 0;
  // Writes one line: a line break inside `message` is written as the two
  // characters "\n", and every other control character escaped too
  // (escaped_text.h), so that one message stays one line and sets nothing on
  // the terminal.
  virtual void write(const LogHandle& handle, LogLevel level, const std::string& message) = 0;
};

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // Writes one line to the general system log, escaped as a log line is.
  virtual void write(const std::string& message) = 0;
};

}  // namespace kb
