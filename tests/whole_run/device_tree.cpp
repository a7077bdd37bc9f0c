/*
 * Gives the whole-run tests their disk work: a temporary folder, copies of trees, and two ways to
 * compare what is on disk. fingerprint turns a tree into a map of strings for
 * fingerprintDifference to compare, while domainDifferences decodes the property lists and
 * compares them key by key. Domain access is layered: domainPath names the file, readDomain
 * decodes it and reports trouble in its result, domainContent turns an unreadable file into a test
 * failure, and domainValue picks one key. Nothing is cached, so a call sees the disk as it is
 * then.
 */
#include "tests/whole_run/device_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kb::reliability {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and pattern holds the real
  // folder name only after the call.
  std::string pattern = (fs::temp_directory_path() / "kb-reliability-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // With an error code remove_all does not throw on a failed removal, which would end the program
  // from a destructor.
  std::error_code error;
  fs::remove_all(path_, error);
}

// A file that cannot be opened gives an empty string, as an empty one does; readDomain therefore
// tests for existence first.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void writeFile(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

// A 64-bit FNV-style digest of a file's content, read in pieces so that a large file costs no
// more memory than a small one.
std::string fileDigest(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  uint64_t h = 1469598103934665603ULL;
  std::vector<char> buffer(1 << 20);
  // The short read at the end of the file fails the stream, but gcount still tells how much
  // arrived. A file of 1048579 bytes takes two rounds: a full buffer, then 3 bytes that go through
  // the tail loop.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // Eight bytes at a time; the tail, shorter than a word, byte by byte.
    const size_t count = static_cast<size_t>(in.gcount());
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
      uint64_t word;
      std::memcpy(&word, buffer.data() + i, 8);
      h = (h ^ word) * 1099511628211ULL;
    }
    // Without the cast a byte from 0x80 up could be sign-extended and flip the upper bits of the
    // digest too.
    for (; i < count; ++i) h = (h ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ULL;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

}  // namespace

void copyTree(const std::string& from, const std::string& to) {
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

std::map<std::string, std::string> fingerprint(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code error;
  // A root that cannot be opened gives an empty map. Links to folders are listed but not entered,
  // the iterator's default.
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const std::string relative = fs::path(it->path()).lexically_relative(root).string();
    struct stat st {};
    // An entry can go between being listed and being examined, for instance while another process
    // still works on the tree.
    if (::lstat(it->path().c_str(), &st) != 0) {
      out[relative] = "vanished";
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      out[relative] = "file " + std::to_string(st.st_size) + " " + fileDigest(it->path());
    } else if (S_ISLNK(st.st_mode)) {
      out[relative] = "link " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      out[relative] = "folder";
    } else if (S_ISFIFO(st.st_mode)) {
      // Recorded by kind alone, since opening a fifo for reading would block until a writer came.
      out[relative] = "fifo";
    } else {
      out[relative] = "other";
    }
  }
  return out;
}

std::string fingerprintDifference(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& after) {
  std::string out;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out += "  removed: " + path + " (" + what + ")\n";
    } else if (it->second != what) {
      out += "  changed: " + path + " (" + what + " -> " + it->second + ")\n";
    }
  }
  // The first pass cannot see paths that exist only in the later map. A renamed file thus gives
  // two lines, one removed and one added.
  for (const auto& [path, what] : after) {
    if (!before.count(path)) out += "  added: " + path + " (" + what + ")\n";
  }
  return out;
}

std::string domainPath(const std::string& device, const std::string& domain) {
  return device + "/Library/Preferences/" + domain + ".plist";
}

DomainFile readDomain(const std::string& device, const std::string& domain) {
  DomainFile file;
  const std::string path = domainPath(device, domain);
  std::error_code error;
  // The status of the link itself is taken, so a link whose target is missing still counts as an
  // existing file.
  if (!fs::exists(fs::symlink_status(path, error))) return file;
  file.exists = true;
  PlistReadResult result = decodePlist(readFile(path));
  if (!result.value) {
    file.error = result.error;
    return file;
  }
  if (!result.value->isDict()) {
    file.error = "the root is not a dictionary";
    return file;
  }
  file.readable = true;
  file.content = *result.value->asDict();
  // Set only for a readable file; otherwise the field keeps its default, so check readable before
  // comparing formats.
  file.format = result.format;
  return file;
}

PrefDict domainContent(const std::string& device, const std::string& domain) {
  DomainFile file = readDomain(device, domain);
  // EXPECT lets the caller go on with an empty dictionary; ASSERT would not compile in a function
  // that returns a value.
  EXPECT_TRUE(!file.exists || file.readable) << domain << ": " << file.error;
  return file.content;
}

OptionalValue domainValue(const std::string& device, const std::string& domain, const std::string& key) {
  const PrefDict content = domainContent(device, domain);
  const PrefValue* value = content.find(key);
  return value ? OptionalValue(*value) : std::nullopt;
}

void writeDomain(const std::string& device, const std::string& domain, const PrefDict& content,
                 PlistFormat format) {
  writeFile(domainPath(device, domain), encodePlist(PrefValue(content), format));
}

PrefDict dict(std::initializer_list<std::pair<std::string, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [key, value] : entries) d.set(key, value);
  return d;
}

PrefValue array(std::initializer_list<PrefValue> elements) { return PrefValue(PrefValue::Array(elements)); }

std::string show(const OptionalValue& value) {
  if (!value) return "(absent)";
  const PrefValue& v = *value;
  switch (v.type()) {
    case PrefValue::Type::String:
      // Cut after 80 bytes, so two long strings with the same start look alike here; equal text
      // does not prove equal values.
      return "\"" + (v.asString()->size() > 80 ? v.asString()->substr(0, 80) + "..." : *v.asString()) + "\"";
    case PrefValue::Type::Integer:
      // The suffix keeps the signed 5 ("5") apart from the unsigned 5 ("5u"), as the "r" below
      // does for reals.
      return v.asInteger()->isUnsigned ? std::to_string(static_cast<uint64_t>(v.asInteger()->bits)) + "u"
                                       : std::to_string(v.asInteger()->bits);
    case PrefValue::Type::Real:
      return std::to_string(*v.asReal()) + "r";
    case PrefValue::Type::Boolean:
      return *v.asBoolean() ? "true" : "false";
    case PrefValue::Type::Date:
      return "date(" + std::to_string(v.asDate()->secondsSince2001) + ")";
    case PrefValue::Type::Data:
      return "data(" + std::to_string(v.asData()->size()) + " bytes)";
    case PrefValue::Type::Array: {
      std::string out = "[";
      for (const PrefValue& e : *v.asArray()) out += show(e) + ", ";
      return out + "]";
    }
    case PrefValue::Type::Dictionary: {
      std::string out = "{";
      // Entries appear in stored order, so dictionaries with the same keys in another order give
      // different text.
      for (const PrefDict::Entry& e : *v.asDict()) out += e.key + ": " + show(e.value) + "; ";
      return out + "}";
    }
  }
  return "?";
}

namespace {

std::set<std::string> domainNames(const std::string& device) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& item : fs::directory_iterator(device + "/Library/Preferences", error)) {
    const std::string name = item.path().filename().string();
    // The length test leaves out a file named just ".plist", which would give an empty domain
    // name. "com.a.plist" has 11 characters, of which the first 5 are kept.
    if (name.size() > 6 && name.ends_with(".plist")) names.insert(name.substr(0, name.size() - 6));
  }
  return names;
}

}  // namespace

std::vector<std::string> domainDifferences(const std::string& expectedDevice, const std::string& device,
                                           const std::set<std::string>& ignored) {
  std::set<std::string> names = domainNames(expectedDevice);
  // The union of both sides is needed so that a domain found on only one device is compared too.
  names.merge(domainNames(device));
  std::vector<std::string> out;
  for (const std::string& name : names) {
    const DomainFile expectedFile = readDomain(expectedDevice, name);
    const DomainFile actualFile = readDomain(device, name);
    if (expectedFile.readable && actualFile.readable && expectedFile.format != actualFile.format) {
      out.push_back(name + ": written in the other form");
    }
    // An absent file counts as empty, so each key of the other side that is not ignored is
    // reported against "(absent)".
    const PrefDict expected = domainContent(expectedDevice, name);
    const PrefDict actual = domainContent(device, name);
    std::set<std::string> keys;
    for (const auto& e : expected) keys.insert(e.key);
    for (const auto& e : actual) keys.insert(e.key);
    for (const std::string& key : keys) {
      if (ignored.count(name + " " + key)) continue;
      const PrefValue* a = expected.find(key);
      const PrefValue* b = actual.find(key);
      const OptionalValue va = a ? OptionalValue(*a) : std::nullopt;
      const OptionalValue vb = b ? OptionalValue(*b) : std::nullopt;
      // Both tests are needed: show shortens strings and gives only the size of data, where
      // deepEqual looks at the values, while show adds the order of entries and the signedness of
      // integers.
      if (!deepEqual(va, vb) || show(va) != show(vb)) {
        out.push_back(name + " " + key + ": expected " + show(va) + ", found " + show(vb));
      }
    }
  }
  return out;
}

}  // namespace kb::reliability
