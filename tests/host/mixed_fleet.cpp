/*
 * Builds one folder tree of devices that fare differently in a batch run, and reads such a run's
 * output lines back by device path. makeMixedFleet copies example devices, makes small ones and
 * then spoils some of them, noting each path as it goes. The environment it returns has to go with
 * the later runs, since it is what makes one device unwritable.
 */
#include "tests/host/mixed_fleet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace fs = std::filesystem;

MixedFleet makeMixedFleet(const std::string& root) {
  MixedFleet fleet{root, withFileCallFaults({{"KBTEST_IMMUTABLE_FOLDER", root + "/read-only/Library/Preferences"}}),
                   {}};
  const auto copyExample = [&](const std::string& name, const std::string& device) {
    fs::create_directories(fs::path(root + "/" + device).parent_path());
    fs::copy(std::string(KB_SOURCE_DIR) + "/examples/" + name, root + "/" + device,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fleet.devices.push_back(root + "/" + device);
  };
  const auto smallDevice = [&](const std::string& device) {
    makeSmallDevice(root + "/" + device);
    fleet.devices.push_back(root + "/" + device);
  };
  copyExample("hongkong", "hongkong");
  copyExample("pad-japan", "site-a/pad");
  copyExample("phone-japan", "site-a/phone");
  copyExample("phone-japan", "migrated");
  EXPECT_EQ(runHost({"run", root + "/migrated", "--quiet"}).exitCode, 0);
  smallDevice("damaged");
  writeFile(root + "/damaged/device.plist", "not a property list");
  smallDevice("read-only");
  smallDevice("no-record");
  fs::remove(domainPath(root + "/no-record", "com.orvane.migration"));
  // A folder takes the place of the domain file, so that the path cannot be read or replaced as a
  // plain file.
  fs::create_directory(domainPath(root + "/no-record", "com.orvane.migration"));
  smallDevice("<b>x</b>");
  PrefDict facts;
  facts.set("DeviceClassNumber", PrefValue::integer(1));
  writePlist(root + "/<b>x</b>/device.plist", PrefValue(facts), PlistFormat::Xml);
  // Byte order, not the order of creation: the name that begins with "<" comes before those that
  // begin with a letter.
  std::sort(fleet.devices.begin(), fleet.devices.end());
  return fleet;
}

std::map<std::string, nlohmann::ordered_json> linesByPath(const std::string& file) {
  std::map<std::string, nlohmann::ordered_json> lines;
  std::istringstream in(readFile(file));
  for (std::string line; std::getline(in, line);) {
    nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
    // Copied out before object is moved from below.
    const std::string path = object["path"];
    EXPECT_TRUE(lines.emplace(path, std::move(object)).second) << path << " is in " << file << " twice";
  }
  return lines;
}

}  // namespace kb::testing
