#include "platform/services/stderr_log.h"

#include <syslog.h>

#include "platform/values/escaped_text.h"

namespace kb {

namespace {
// One message goes out as one write call and is flushed at once, so that the
// line stands whole among the host's other output.
void writeLine(std::ostream& out, const std::string& prefix, const std::string& escapedMessage) {
  std::string line = prefix + escapedMessage + "\n";
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
  out.flush();
}
}  // namespace

StderrLogFacility::StderrLogFacility(std::ostream& out) : out_(out) {}

bool StderrLogFacility::isEnabled(const LogHandle&, LogLevel level) { return level >= LogLevel::Default; }

void StderrLogFacility::write(const LogHandle& handle, LogLevel level, const std::string& message) {
  if (!isEnabled(handle, level)) return;
  writeLine(out_, "[" + handle.subsystem + ":" + handle.category + "] ", escaped(message));
}

StderrSystemLog::StderrSystemLog(std::ostream& out) : out_(out) {}

void StderrSystemLog::write(const std::string& message) {
  const std::string line = escaped(message);
  writeLine(out_, "[system] ", line);
  syslog(LOG_USER | LOG_NOTICE, "%s", line.c_str());
}

}  // namespace kb
