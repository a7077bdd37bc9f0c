// A scratch device directory for the file-backed store's tests, removed with
// what it holds when the fixture ends.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/plist/plist_codec.h"
#include "platform/values/pref_value.h"

namespace kb::testing {

// The bytes of the file at `path`; empty when it is no regular file.
inline std::string readBytes(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return "";
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline struct stat lstatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The names in `folder`, or none when it does not exist.
inline std::set<std::string> entriesOf(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The status of a child process that has ended.
inline int waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class ScratchDevice {
 public:
  ScratchDevice() {
    std::string base = (std::filesystem::temp_directory_path() / "kbstore-XXXXXX").string();
    char* made = ::mkdtemp(base.data());
    path_ = made ? made : "";
  }
  ScratchDevice(const ScratchDevice&) = delete;
  ScratchDevice& operator=(const ScratchDevice&) = delete;
  ~ScratchDevice() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::string& path() const { return path_; }
  std::string preferences() const { return path_ + "/Library/Preferences"; }
  std::string file(const std::string& domain) const { return preferences() + "/" + domain + ".plist"; }

  void makePreferences() const { std::filesystem::create_directories(preferences()); }
  void put(const std::string& domain, const PrefDict& content, PlistFormat format = PlistFormat::Binary) const {
    makePreferences();
    writeBytes(file(domain), encodePlist(PrefValue(content), format));
  }
  // The domain's file decoded; absent when it is missing or not a dictionary.
  std::optional<PrefDict> read(const std::string& domain) const {
    PlistReadResult r = decodePlist(readBytes(file(domain)));
    if (!r.value || !r.value->isDict()) return std::nullopt;
    return *r.value->asDict();
  }

 private:
  std::string path_;
};

inline PrefDict dictOf(std::initializer_list<std::pair<const char*, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [key, value] : entries) d.set(key, value);
  return d;
}

}  // namespace kb::testing
