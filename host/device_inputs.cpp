/*
 * Reads a command's inputs from disk and turns each failure into a HostError that names the file.
 * Both loaders go through decodeFile, which reads the bytes with readWholeFile and decodes them as
 * a property list; each loader then checks the shape of the root value.
 */
#include "host/device_inputs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/host_error.h"
#include "platform/plist_codec.h"

namespace kb::host {
namespace {

std::string errnoText() { return std::strerror(errno); }

PrefValue decodeFile(const std::string& path, const std::string& what) {
  PlistReadResult result = decodePlist(readWholeFile(path, what));
  if (!result.value) throw HostError(what + " " + path + " is damaged: " + result.error);
  return std::move(*result.value);
}

}  // namespace

std::string checkDeviceDirectory(const std::string& path) {
  if (path.empty()) throw HostError("the device directory is an empty path");
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw HostError("device directory " + path + ": " + errnoText());
  if (!S_ISDIR(st.st_mode)) throw HostError("device directory " + path + " is not a folder");
  // Search permission on the parent is enough for stat, so opening the folder is what shows that
  // it can be listed.
  DIR* dir = ::opendir(path.c_str());
  if (!dir) throw HostError("device directory " + path + " cannot be read: " + errnoText());
  ::closedir(dir);
  // Normalising works on the text alone: "a/../b" becomes "b" and links are not resolved. It keeps
  // a trailing slash, which the loop removes, except for the root "/" itself.
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  return absolute;
}

std::string readWholeFile(const std::string& path, const std::string& what) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the check below then
  // refuses it. That check uses fstat on the descriptor, so it judges the very file that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw HostError(what + " " + path + " cannot be read: " + errnoText());
  struct stat st{};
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
      // Taken before close, which may overwrite errno.
      const std::string reason = errnoText();
      ::close(fd);
      throw HostError(what + " " + path + " cannot be read: " + reason);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

PrefDict loadDevicePlist(const std::string& deviceDirectory) {
  const std::string path = deviceDirectory + "/device.plist";
  struct stat st{};
  // Using lstat makes a dangling link an error, not an absent file, and refuses links altogether.
  // Only ENOENT counts as absent; other failures throw.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    throw HostError("device facts " + path + " cannot be read: " + errnoText());
  }
  if (!S_ISREG(st.st_mode)) throw HostError("device facts " + path + " is not a regular file");
  PrefValue root = decodeFile(path, "device facts");
  if (!root.isDict()) throw HostError("device facts " + path + " does not hold a dictionary");
  return std::move(*root.asDict());
}

InputModeData loadInputModeData(const std::string& path) {
  const PrefValue root = decodeFile(path, "input-mode data");
  std::string error;
  std::optional<InputModeData> data = InputModeData::fromPlist(root, error);
  if (!data) throw HostError("input-mode data " + path + " is malformed: " + error);
  return std::move(*data);
}

}  // namespace kb::host
