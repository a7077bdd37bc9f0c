/*
 * Checks the device directory and loads the property lists that the host reads. Both loaders pass
 * their bytes through readWholeFile and decodeFile, then check the shape of the decoded value.
 * Input that cannot be used ends in a HostError naming the path, while a single unsuitable device
 * fact only adds a warning.
 */
#include "host/run/device_inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/report/readable_value.h"
#include "host/run/host_error.h"
#include "platform/plist/plist_codec.h"
#include "platform/services/device_facts.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

// " (REASON)" for the error number `error`.
std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

PrefValue decodeFile(const std::string& path, const std::string& what) {
  PlistReadResult result = decodePlist(readWholeFile(path, what));
  if (!result.value) throw HostError(what + " " + path + " is damaged: " + result.error);
  return std::move(*result.value);
}

// The longest value a warning about a fact shows.
constexpr size_t kShownFactValue = 40;

// When the value cannot be written within the limit, it is left out and the line reads "KEY is not
// ..." instead of "KEY is VALUE, not ...".
std::string ignoredFactLine(const std::string& path, const PrefValue& value, const IgnoredFact& fact) {
  OutputBuffer shown;
  std::string line = "device facts " + path + ": " + quotedText(fact.key) + " is ";
  if (writeReadableLine(value, kShownFactValue, shown)) line += shown.text() + ", ";
  return line + "not " + fact.expected + "; it counts as absent";
}

}  // namespace

std::string checkDeviceDirectory(const std::string& path, PreferencesFolder preferences) {
  if (path.empty()) throw HostError("the device directory is an empty path");
  const std::string named = "the device directory " + path;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    // Copied at once, since building the message may change errno.
    const int error = errno;
    throw HostError(named + (error == ENOENT ? " does not exist" : " cannot be read" + because(error)));
  }
  if (!S_ISDIR(st.st_mode)) throw HostError(named + " is not a folder");
  // stat needs no read permission on the folder itself, so opening it is what shows that it can be
  // listed.
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    const int error = errno;
    throw HostError(named + " cannot be read" + because(error));
  }
  ::closedir(dir);
  if (preferences != PreferencesFolder::Created) {
    const std::string folder = path + "/Library/Preferences";
    if (::lstat(folder.c_str(), &st) != 0) {
      const int error = errno;
      // ENOTDIR means that "Library" is there but is not a folder; it counts as a missing
      // preferences folder, like ENOENT.
      if (error != ENOENT && error != ENOTDIR) throw HostError(folder + " cannot be read" + because(error));
      throw HostError(path + " is not a device directory: it holds no Library/Preferences folder" +
                      (preferences == PreferencesFolder::RequiredUnlessCreated ? " (--create makes one)" : ""));
    }
  }
  // From "/home/x", the path "./d/" becomes "/home/x/d". Trailing slashes go because callers
  // append "/" and a name, or compare such a prefix; the root "/" itself stays.
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

std::string readWholeFile(const std::string& path, const std::string& what) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang here before the check below
  // could refuse it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    throw HostError(what + " " + path + " cannot be read" + because(error));
  }
  struct stat st{};
  // The check is made on the open descriptor, so it concerns the very file that is read, even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw HostError(what + " " + path + " is not a regular file");
  }
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw HostError(what + " " + path + " cannot be read" + because(error));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

// A missing file is allowed and gives an empty dictionary. lstat does not follow a link, so a
// symbolic link at this path is refused as not being a regular file.
PrefDict loadDevicePlist(const std::string& deviceDirectory, WarningLog& warnings) {
  const std::string path = deviceDirectory + "/device.plist";
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) return {};
    throw HostError("device facts " + path + " cannot be read" + because(error));
  }
  if (!S_ISREG(st.st_mode)) throw HostError("device facts " + path + " is not a regular file");
  PrefValue root = decodeFile(path, "device facts");
  if (!root.isDict()) throw HostError("device facts " + path + " does not hold a dictionary");
  PrefDict facts = std::move(*root.asDict());
  // The unsuitable facts are only reported here and stay in the dictionary that is returned. The
  // lookup relies on each reported key being present in it.
  for (const IgnoredFact& fact : ignoredFacts(facts)) {
    warnings.add(ignoredFactLine(path, *facts.find(fact.key), fact));
  }
  return facts;
}

// Data that decodes as a property list can still have the wrong shape; fromPlist then gives no
// value, and its error text goes into the exception.
InputModeData loadInputModeData(const std::string& path) {
  const PrefValue root = decodeFile(path, "input-mode data");
  std::string error;
  std::optional<InputModeData> data = InputModeData::fromPlist(root, error);
  if (!data) throw HostError("input-mode data " + path + " is malformed: " + error);
  return std::move(*data);
}

}  // namespace kb::host
