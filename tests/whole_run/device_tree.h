// Files and folders for the reliability tests: temporary folders, copies of
// device directories, fingerprints of whole trees, and domain files read and
// written with the property-list codec.
#pragma once

#include <map>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/plist/plist_codec.h"
#include "platform/values/pref_value.h"

namespace kb::reliability {

// A fresh folder under the system's temporary folder, removed with all it
// holds when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view relative) const { return path_ + "/" + std::string(relative); }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
// Creates missing parent folders.
void writeFile(const std::string& path, std::string_view bytes);

// Copies the tree at `from` to `to` (which must not exist); symbolic links
// are copied as links.
void copyTree(const std::string& from, const std::string& to);

// Every entry below `root`, by path relative to it, mapped to its kind and
// content: "file <size> <digest>", "link <target>", "folder", "fifo",
// "other". Never follows a link and never opens anything but a regular file.
std::map<std::string, std::string> fingerprint(const std::string& root);

// Lines of difference between two fingerprints, empty when they are equal.
std::string fingerprintDifference(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after);

// DEVICE/Library/Preferences/NAME.plist.
std::string domainPath(const std::string& device, const std::string& domain);

struct DomainFile {
  bool exists = false;
  // Whether the bytes decoded to a dictionary.
  bool readable = false;
  PrefDict content;
  PlistFormat format = PlistFormat::Binary;
  std::string error;
};
DomainFile readDomain(const std::string& device, const std::string& domain);

// The dictionary of a domain, empty when the file is absent; a test failure
// (and an empty dictionary) when the file is not readable.
PrefDict domainContent(const std::string& device, const std::string& domain);
OptionalValue domainValue(const std::string& device, const std::string& domain, const std::string& key);

void writeDomain(const std::string& device, const std::string& domain, const PrefDict& content,
                 PlistFormat format);

// Builds a dictionary in code.
PrefDict dict(std::initializer_list<std::pair<std::string, PrefValue>> entries);
PrefValue array(std::initializer_list<PrefValue> elements);

// The strict textual form of a value for messages: types, order and content.
std::string show(const OptionalValue& value);

// Lines naming every key whose value differs between the domain files of two
// device directories (types count), except the keys in `ignored`, written
// "DOMAIN KEY", and every domain file whose form (binary or XML) differs.
std::vector<std::string> domainDifferences(const std::string& expectedDevice, const std::string& device,
                                           const std::set<std::string>& ignored = {});

}  // namespace kb::reliability
