/*
 * Finds device folders by walking the trees below the given roots. findDevices checks the roots
 * and makes their paths absolute before it searches the first, then hands them one by one to a
 * single Search, so that results, warnings and the set of visited folders are shared between
 * roots. Search takes folders off a stack and reaches them through descriptors; visit either
 * records a device or stacks the subfolders for later. result() sorts the finds and moves them
 * out, so it comes last and is called once. shardOf picks one share of such a list.
 */
#include "host/fleet/device_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include "host/common/host_error.h"
#include "platform/fs/descriptors.h"

namespace kb::host {
namespace {

enum class Kind { Missing, Folder, Link, Other };

Kind kindAt(FileSystem& files, int folderFd, const std::string& name) {
  struct stat st{};
  // A failed stat counts as Missing whatever its cause, so a folder that cannot be looked into
  // reads as no device.
  if (files.statAt(folderFd, name, st, Follow::No) != 0) return Kind::Missing;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

bool linksToFolder(FileSystem& files, int folderFd, const std::string& name) {
  struct stat st{};
  return files.statAt(folderFd, name, st, Follow::Yes) == 0 && S_ISDIR(st.st_mode);
}

enum class Device { No, Yes, ThroughLink };

// Whether the folder `fd` holds Library/Preferences, as a device does, and
// whether it reaches it through a link.
Device deviceAt(FileSystem& files, int fd) {
  const Kind library = kindAt(files, fd, "Library");
  // A linked Library is not opened: one stat that follows links tells whether a device lies behind
  // it, which is enough for a warning.
  if (library == Kind::Link) {
    return linksToFolder(files, fd, "Library/Preferences") ? Device::ThroughLink : Device::No;
  }
  if (library != Kind::Folder) return Device::No;
  const UniqueFd libraryFd = files.openFolderAt(fd, "Library");
  if (!libraryFd.valid()) return Device::No;
  switch (kindAt(files, libraryFd.get(), "Preferences")) {
    case Kind::Folder:
      return Device::Yes;
    case Kind::Link:
      return linksToFolder(files, libraryFd.get(), "Preferences") ? Device::ThroughLink : Device::No;
    default:
      return Device::No;
  }
}

class Search {
 public:
  Search(FileSystem& files, WarningLog& warnings) : files_(files), warnings_(warnings) {}

  // Searches the folder `path` and the folders below it. Folders wait by
  // their paths below the root, depth first, and are reached from the root
  // one below another without following a link, along a trail that keeps
  // what consecutive folders have in common open.
  void root(const std::string& path) {
    // A root itself may be a link: the user named it.
    const UniqueFd root = files_.openFolder(path, Follow::Yes);
    if (!root.valid()) {
      if (errno != ENOTDIR && errno != ELOOP && errno != ENOENT) cannotSearch(path, errno);
      return;
    }
    std::optional<FolderTrail> trail;
    trail.emplace(files_, files_.duplicate(root.get()));
    std::vector<std::string> pending{""};
    while (!pending.empty()) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      // The root "/" adds no text of its own, so the folder "a/b" below it shows as "/a/b" and not
      // "//a/b".
      const std::string shown = folder.empty() ? path : (path == "/" ? "" : path) + "/" + folder;
      const int fd = trail->moveTo(folder);
      if (fd < 0) {
        if (errno != ENOTDIR && errno != ENOENT) cannotSearch(shown, errno);
        // Where the trail stopped is of no use to the next folder.
        trail.emplace(files_, files_.duplicate(root.get()));
        continue;
      }
      visit(fd, shown, folder, pending);
    }
  }

  FoundDevices result() {
    // Sorting makes the order independent of the roots' order and of the folder listings, which
    // the shards rely on.
    std::sort(found_.devices.begin(), found_.devices.end(),
              [](const FoundDevice& a, const FoundDevice& b) { return a.path < b.path; });
    return std::move(found_);
  }

 private:
  void visit(int fd, const std::string& path, const std::string& folder, std::vector<std::string>& pending) {
    struct stat st{};
    // With the roots /a and /a/b, the folder b is met twice; its device and inode numbers stop the
    // second visit, and the path met first stays.
    if (files_.statOpen(fd, st) != 0 || !seen_.emplace(st.st_dev, st.st_ino).second) return;
    switch (deviceAt(files_, fd)) {
      case Device::Yes:
        found_.devices.push_back({path, identityOf(st)});
        return;
      case Device::ThroughLink:
        warnings_.add(path + ": its Library/Preferences is reached through a link, which batch does not follow; "
                             "the device is not migrated");
        return;
      case Device::No:
        break;
    }
    std::vector<ListedEntry> entries;
    if (const int error = files_.listEntries(fd, entries)) cannotSearch(path, error);
    for (const ListedEntry& entry : entries) {
      // Some file systems give no type in a listing, so DT_UNKNOWN costs a stat. Links fail both
      // tests and are not queued.
      if (entry.type == DT_DIR || (entry.type == DT_UNKNOWN && kindAt(files_, fd, entry.name) == Kind::Folder)) {
        pending.push_back(folder.empty() ? entry.name : folder + "/" + entry.name);
      }
    }
  }

  void cannotSearch(const std::string& path, int error) {
    warnings_.add("cannot search the folder " + path + " (" + std::strerror(error) +
                  "); the devices in it are not migrated");
    found_.incomplete = true;
  }

  FileSystem& files_;
  WarningLog& warnings_;
  FoundDevices found_;
  std::set<std::pair<dev_t, ino_t>> seen_;
};

}  // namespace

FoundDevices findDevices(FileSystem& files, const std::vector<std::string>& roots, WarningLog& warnings) {
  std::vector<std::string> absolute;
  for (const std::string& root : roots) {
    const std::string named = "the root " + (root.empty() ? std::string("\"\"") : root);
    struct stat st{};
    // A root itself may be a link: the user named it.
    if (root.empty() || files.statAt(AT_FDCWD, root, st, Follow::Yes) != 0) {
      const int error = root.empty() ? ENOENT : errno;
      throw HostError(named + (error == ENOENT ? " does not exist" : " cannot be read (" +
                                                                        std::string(std::strerror(error)) + ")"));
    }
    if (!S_ISDIR(st.st_mode)) throw HostError(named + " is not a folder");
    // In /w, the root "x/./y/" becomes "/w/x/y/" and then loses its last slash, so that "/" can be
    // put before the names below it.
    std::string path = std::filesystem::absolute(root).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    absolute.push_back(std::move(path));
  }
  Search search(files, warnings);
  for (const std::string& root : absolute) search.root(root);
  return search.result();
}

// Takes positions index - 1, index - 1 + count and so on: of 7 devices, shard 2 of 3 gets
// positions 1 and 4. `count` must be at least 1, or the loop would not advance.
std::vector<FoundDevice> shardOf(const std::vector<FoundDevice>& devices, size_t index, size_t count) {
  std::vector<FoundDevice> shard;
  for (size_t i = index - 1; i < devices.size(); i += count) shard.push_back(devices[i]);
  return shard;
}

}  // namespace kb::host
