// Where the host finds the files that come with it: the bundled input-mode
// data and the example devices.
#pragma once

#include <string>

namespace kb::host {

// The folder `name` ("data", "examples") next to the executable, one level
// above it (a build folder inside the source tree), or in the source tree the
// host was built from, whichever exists first. Throws HostError when none does.
std::string resourceFolder(const std::string& name);

}  // namespace kb::host
