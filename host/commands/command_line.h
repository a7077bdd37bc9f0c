// The command line of kbmigrate.
#pragma once

namespace kb::host {

// Parses the arguments, runs the command and answers the exit status: 0 when
// the command completed, 2 for a usage error or an unusable input (one line
// "kbmigrate: ..." on stderr, nothing changed), 1 when `prefs read` finds no
// value or the command failed on the way.
int runCommandLine(int argc, char** argv);

}  // namespace kb::host
