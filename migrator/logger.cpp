#include "migrator/logger.h"

#include <mutex>

namespace {
std::once_flag gLoggerOnce;
const kb::LogHandle* gLogger = nullptr;
}  // namespace

extern "C" const kb::LogHandle* _KBLogger() {
  // The handle is created once, even with concurrent first callers, and is never freed, so the
  // returned pointer stays valid.
  std::call_once(gLoggerOnce, [] { gLogger = new kb::LogHandle{kb::kKeyboardSubsystem, "KeyboardMigrator"}; });
  return gLogger;
}

namespace kb {

std::string formatLogMessage(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    // For example, "%s: { %@ }" with "A" and "b" gives "A: { b }"; a placeholder without an
    // argument becomes "(null)", and surplus arguments are dropped.
    if (format[i] == '%' && i + 1 < format.size() && (format[i + 1] == '@' || format[i + 1] == 's')) {
      if (next != args.end()) {
        out += *next;
        ++next;
      } else {
        out += "(null)";
      }
      ++i;
      continue;
    }
    out += format[i];
  }
  return out;
}

bool logLineEnabled() { return platform().log->isEnabled(*_KBLogger(), LogLevel::Default); }

void writeLogLine(const std::string& message) { platform().log->write(*_KBLogger(), LogLevel::Default, message); }

std::string joinForLog(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace kb
