// The command line of kbmigrate.
#pragma once

#include "platform/fs/file_system.h"

namespace kb::host {

// Parses the arguments, runs the command and answers the exit status: 0 when
// the command completed, 2 for a usage error or an unusable input (one line
// "kbmigrate: ..." on stderr, nothing changed), 1 when `prefs read` finds no
// value or the command failed on the way. Every file the command reaches it
// reaches through `files`: the program gives the system's own, a test or a
// tool a wrapper of it.
int runCommandLine(int argc, char** argv, FileSystem& files);

}  // namespace kb::host
