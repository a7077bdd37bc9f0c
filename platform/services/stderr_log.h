// The log facility and the general system log of the host: one line per
// message on a stream (stderr in the host).
#pragma once

#include <ostream>
#include <string>

#include "platform/interfaces/log_facility.h"

namespace kb {

// Writes "[SUBSYSTEM:CATEGORY] MESSAGE" lines. The default level and the
// levels above it are enabled; debug and info lines are dropped.
class StderrLogFacility : public LogFacility {
 public:
  explicit StderrLogFacility(std::ostream& out);

  bool isEnabled(const LogHandle& handle, LogLevel level) override;
  // Writes one line when `level` is enabled, the message escaped
  // (escaped_text.h).
  void write(const LogHandle& handle, LogLevel level, const std::string& message) override;

 private:
  std::ostream& out_;
};

// Writes "[system] MESSAGE" lines to the stream, and the message to syslog(3),
// escaped in both.
class StderrSystemLog : public SystemLog {
 public:
  explicit StderrSystemLog(std::ostream& out);

  void write(const std::string& message) override;

 private:
  std::ostream& out_;
};

}  // namespace kb
