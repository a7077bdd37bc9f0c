// The plug-in's log handle and the formatting of its messages.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "migrator/exports.h"
#include "migrator/platform_access.h"

namespace kb {

// The plug-in's subsystem: that of its log handle, and the one whose internal
// variant it asks about.
inline constexpr const char* kKeyboardSubsystem = "com.orvane.keyboard";

// Fills the "%@" and "%s" placeholders of `format` with `args`, in order.
std::string formatLogMessage(std::string_view format, std::initializer_list<std::string_view> args);

// Whether the plug-in's handle writes lines at the default level.
bool logLineEnabled();
// Writes `message` as one line at the default level on the plug-in's handle.
void writeLogLine(const std::string& message);

// Joins strings with ", ", as list arguments of log lines are rendered.
std::string joinForLog(const std::vector<std::string>& items);

}  // namespace kb

// Writes one line at the default level on the plug-in's handle. The arguments
// (std::string or text) are evaluated only when that level is enabled.
#define KB_LOG(format, ...)                                                   \
  do {                                                                        \
    if (::kb::logLineEnabled()) {                                             \
      ::kb::writeLogLine(::kb::formatLogMessage(format, {__VA_ARGS__}));      \
    }                                                                         \
  } while (0)
