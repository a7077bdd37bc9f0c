// Where the host finds what comes with it: the plug-in library, the bundled
// input-mode data and the example devices. Both layouts are found from the
// program's own path: the build tree (the plug-in beside the program, the
// data in the source tree) and an installation (bin/kbmigrate with the
// plug-in in lib/ and the data in share/kbmigrate/, or wherever the install
// directories put them relative to each other).
#pragma once

#include <string>

#include "platform/fs/file_system.h"

namespace kb::host {

// The path of the running program, links resolved.
std::string programPath(FileSystem& files);

// The folder `name` ("data", "examples"): in the installed data folder, next
// to the program, one level above it (a build folder inside the source tree),
// or in the source tree the host was built from, whichever exists first.
// Throws HostError when none does.
std::string resourceFolder(FileSystem& files, const std::string& name);

// The plug-in library beside the program, else the installed one; the first
// when neither exists, so that loading it names where it was looked for.
std::string bundledPluginPath(FileSystem& files);

}  // namespace kb::host
