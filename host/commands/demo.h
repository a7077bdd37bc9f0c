// The `demo` command: migrates a copy of the bundled example device.
#pragma once

#include <ostream>
#include <string>

#include "platform/fs/file_system.h"

namespace kb::host {

// Copies examples/phone-japan to a new folder under $TMPDIR (or /tmp),
// migrates the copy with its own facts and the bundled input-mode data,
// shows the log and the report, and leaves the migrated copy in place,
// naming it and a command that looks at it, as the user can type it where
// they are: "kbmigrate" when that is the program found on PATH, else the
// program's own path. Throws HostError when the example cannot be copied or
// the plug-in cannot be loaded.
void runDemo(FileSystem& files, const std::string& plugin, std::ostream& out);

}  // namespace kb::host
