/*
 * Opens the device directory and reads the property lists a command takes as input, turning each
 * problem into a HostError whose text names the path. openDeviceDirectory comes first: it yields
 * the DeviceFolder whose descriptor loadDevicePlist then reads through, so the facts come from the
 * folder that was checked even if its path changes meanwhile. Files named by path go through
 * readWholeFile and decodeFile instead. Error numbers are copied before a message is built, since
 * building it may change errno.
 */
#include "host/device/device_inputs.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "host/values/readable_value.h"
#include "host/common/host_error.h"
#include "platform/plist/plist_codec.h"
#include "platform/services/device_facts.h"
#include "platform/values/escaped_text.h"

namespace kb::host {
namespace {

// " (REASON)" for the error number `error`.
std::string because(int error) { return std::string(" (") + std::strerror(error) + ")"; }

// `what` is the kind of input, such as "input-mode data", and opens the message. Bytes that do not
// decode are reported as damaged, apart from a file that cannot be read.
PrefValue decodeFile(FileSystem& files, const std::string& path, const std::string& what) {
  PlistReadResult result = decodePlist(readWholeFile(files, path, what));
  if (!result.value) throw HostError(what + " " + path + " is damaged: " + result.error);
  return std::move(*result.value);
}

// The longest value a warning about a fact shows.
constexpr size_t kShownFactValue = 40;

// When the value cannot be shown within the limit it is left out: the line reads "KEY is VALUE,
// not EXPECTED" or just "KEY is not EXPECTED".
std::string ignoredFactLine(const std::string& path, const PrefValue& value, const IgnoredFact& fact) {
  OutputBuffer shown;
  std::string line = "device facts " + path + ": " + quotedText(fact.key) + " is ";
  if (writeReadableLine(value, kShownFactValue, shown)) line += shown.text() + ", ";
  return line + "not " + fact.expected + "; it counts as absent";
}

}  // namespace

DeviceFolder openDeviceDirectory(FileSystem& files, const std::string& path, PreferencesFolder preferences,
                                 const std::optional<FileIdentity>& expected) {
  if (path.empty()) throw HostError("the device directory is an empty path");
  // Normalized by text alone, without resolving links: "a/../b" under /x becomes /x/b. This form
  // goes into the result, while messages and the opening below use the path as given.
  std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  const std::string named = "the device directory " + path;
  // A trailing "/" would have a link followed.
  std::string opened = path;
  while (opened.size() > 1 && opened.back() == '/') opened.pop_back();
  // Looked at before it is opened for reading, so that no special file is
  // ever opened; the folder is then opened through that very entry.
  const UniqueFd entry = files.openEntryAt(AT_FDCWD, opened);
  struct stat st{};
  if (!entry.valid() || files.statOpen(entry.get(), st) != 0) {
    const int error = errno;
    throw HostError(named + (error == ENOENT ? " does not exist" : " cannot be read" + because(error)));
  }
  if (S_ISLNK(st.st_mode)) throw HostError(named + " is a symbolic link; give the folder itself");
  if (!S_ISDIR(st.st_mode)) throw HostError(named + " is not a folder");
  // Opening "." through the entry gives the same folder that was just examined, so the identity
  // taken from `st` belongs to this descriptor. It is taken now because `st` is reused below.
  DeviceFolder device{absolute, files.openFolderAt(entry.get(), "."), identityOf(st)};
  // The names themselves are not used; listing them proves that the folder can be read before the
  // command relies on it.
  std::vector<std::string> names;
  if (!device.fd.valid() || !listFolder(files, device.fd.get(), names)) {
    const int error = errno;
    throw HostError(named + " cannot be read" + because(error));
  }
  // Compares device and inode numbers, so another folder put at the same path is noticed although
  // the path still matches.
  if (expected && device.identity != *expected) {
    throw HostError(named + " is no longer the folder that was found there (its device and inode numbers "
                            "differ): it was moved or replaced since; nothing was changed");
  }
  // Skipped for Created, where the caller does not need the folder to exist yet.
  if (preferences != PreferencesFolder::Created) {
    const std::string folder = path + "/Library/Preferences";
    const UniqueFd library = files.openFolderAt(device.fd.get(), "Library");
    int error = library.valid() ? 0 : errno;
    // Only the presence of the entry is checked, not its type; without following links, a dangling
    // link named Preferences also passes.
    if (library.valid() && files.statAt(library.get(), "Preferences", st, Follow::No) != 0) error = errno;
    // A link there is left for the store, which refuses it.
    if (error == ENOTDIR && isSymbolicLink(files, device.fd.get(), "Library")) error = 0;
    if (error != 0) {
      // A missing or non-folder component means this is no device directory; another error, such
      // as denied permission, says nothing about that and is reported as itself.
      if (error != ENOENT && error != ENOTDIR) throw HostError(folder + " cannot be read" + because(error));
      throw HostError(path + " is not a device directory: it holds no Library/Preferences folder" +
                      (preferences == PreferencesFolder::RequiredUnlessCreated ? " (--create makes one)" : ""));
    }
  }
  return device;
}

std::string readWholeFile(FileSystem& files, const std::string& path, const std::string& what) {
  const UniqueFd fd = files.openToReadAt(AT_FDCWD, path, ReadOpen::NamedFile);
  if (!fd.valid()) {
    const int error = errno;
    throw HostError(what + " " + path + " cannot be read" + because(error));
  }
  struct stat st{};
  // Checked on the open descriptor, so the file tested is the file read. A folder or a device node
  // is refused before any byte is read.
  if (files.statOpen(fd.get(), st) != 0 || !S_ISREG(st.st_mode)) {
    throw HostError(what + " " + path + " is not a regular file");
  }
  std::string bytes;
  // SIZE_MAX sets no practical limit here, unlike the bounded read in loadDevicePlist.
  if (!readAll(files, fd.get(), bytes, SIZE_MAX)) {
    const int error = errno;
    throw HostError(what + " " + path + " cannot be read" + because(error));
  }
  return bytes;
}

PrefDict loadDevicePlist(FileSystem& files, const DeviceFolder& device, WarningLog& warnings) {
  const std::string path = device.path + "/device.plist";
  struct stat st{};
  // Reached by name from the open device folder; `path` serves the messages only.
  const UniqueFd fd = openRegularFileAt(files, device.fd.get(), "device.plist", st);
  if (!fd.valid()) {
    const int error = errno;
    // Device facts are optional: a missing file gives an empty dictionary without a warning.
    if (error == ENOENT) return {};
    if (error == ELOOP || error == EINVAL) throw HostError("device facts " + path + " is not a regular file");
    throw HostError("device facts " + path + " cannot be read" + because(error));
  }
  // Shifting right by 20 turns bytes into MiB, as 1048576 >> 20 is 1.
  const std::string tooLarge = "device facts " + path + " is damaged: it is larger than the " +
                               std::to_string(kMaxDevicePlistSize >> 20) + " MiB that device facts may take";
  // Refuses by the reported size before reading; the bound given to readAll still catches a file
  // that grows in between, through EFBIG.
  if (static_cast<uint64_t>(st.st_size) > kMaxDevicePlistSize) throw HostError(tooLarge);
  std::string bytes;
  if (!readAll(files, fd.get(), bytes, kMaxDevicePlistSize)) {
    const int error = errno;
    if (error == EFBIG) throw HostError(tooLarge);
    throw HostError("device facts " + path + " cannot be read" + because(error));
  }
  PlistReadResult decoded = decodePlist(bytes);
  if (!decoded.value) throw HostError("device facts " + path + " is damaged: " + decoded.error);
  PrefValue root = std::move(*decoded.value);
  if (!root.isDict()) throw HostError("device facts " + path + " does not hold a dictionary");
  PrefDict facts = std::move(*root.asDict());
  for (const IgnoredFact& fact : ignoredFacts(facts)) {
    // The find is dereferenced unchecked, which relies on ignoredFacts naming only keys that
    // `facts` holds. The loop warns and removes nothing itself.
    warnings.add(ignoredFactLine(path, *facts.find(fact.key), fact));
  }
  return facts;
}

InputModeData loadInputModeData(FileSystem& files, const std::string& path) {
  const PrefValue root = decodeFile(files, path, "input-mode data");
  std::string error;
  // The file decoded as a property list but its contents may not have the expected form; that is
  // reported as malformed, with the reason from fromPlist.
  std::optional<InputModeData> data = InputModeData::fromPlist(root, error);
  if (!data) throw HostError("input-mode data " + path + " is malformed: " + error);
  return std::move(*data);
}

}  // namespace kb::host
