// Usage errors and unusable inputs: exit 2, one line on stderr, nothing changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

struct BrokenInput {
  const char* name;
  // Breaks the device (or leaves it) and answers the arguments.
  std::function<std::vector<std::string>(const std::string& scratch, const std::string& device)> prepare;
};

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

const BrokenInput kBrokenInputs[] = {
    {"MissingDevice", [](auto& scratch, auto&) { return std::vector<std::string>{"run", scratch + "/absent"}; }},
    {"DeviceIsAFile",
     [](auto&, auto& device) { return std::vector<std::string>{"run", device + "/device.plist"}; }},
    {"DevicePlistUnparsable",
     [](auto&, auto& device) {
       writeFile(device + "/device.plist", "bplist00 this is not a property list");
       return std::vector<std::string>{"run", device};
     }},
    {"DevicePlistRootArray",
     [](auto&, auto& device) {
       writePlist(device + "/device.plist", stringArray({"BuildVersion", "13"}));
       return std::vector<std::string>{"run", device};
     }},
    {"DevicePlistIsAFolder",
     [](auto&, auto& device) {
       std::filesystem::remove(device + "/device.plist");
       std::filesystem::create_directory(device + "/device.plist");
       return std::vector<std::string>{"run", device};
     }},
    {"BadDeviceClass",
     [](auto&, auto& device) { return std::vector<std::string>{"run", device, "--device-class", "tablet"}; }},
    {"DeviceClassBeyond32Bits",
     [](auto&, auto& device) { return std::vector<std::string>{"run", device, "--device-class", "4294967296"}; }},
    {"BadScreenWidth",
     [](auto&, auto& device) { return std::vector<std::string>{"run", device, "--screen-width", "12px"}; }},
    {"BadScreenScale",
     [](auto&, auto& device) { return std::vector<std::string>{"--dry-run", "run", device, "--screen-scale", "x"}; }},
    {"BrokenInputModesFile",
     [](auto& scratch, auto& device) {
       writeFile(scratch + "/modes.plist", "<?xml version=\"1.0\"?><plist><dict><key>InputModes</key>");
       return std::vector<std::string>{"run", device, "--input-modes", scratch + "/modes.plist"};
     }},
    {"InputModesNotADictionary",
     [](auto& scratch, auto& device) {
       writePlist(scratch + "/modes.plist", stringArray({"InputModes"}));
       return std::vector<std::string>{"run", device, "--input-modes", scratch + "/modes.plist"};
     }},
    {"MissingInputModesFile",
     [](auto& scratch, auto& device) {
       return std::vector<std::string>{"run", device, "--input-modes", scratch + "/absent.plist"};
     }},
    {"MissingPlugin",
     [](auto& scratch, auto& device) {
       return std::vector<std::string>{"run", device, "--plugin", scratch + "/absent.so"};
     }},
    {"UnknownCommand", [](auto&, auto& device) { return std::vector<std::string>{"migrate", device}; }},
    {"RunWithoutDevice", [](auto&, auto&) { return std::vector<std::string>{"run"}; }},
    {"TestKeyboardsWithoutLocale",
     [](auto&, auto& device) { return std::vector<std::string>{"test-keyboards", device}; }},
    {"PrefsWriteValueNotJson",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "com.orvane.migration", "LastSystemVersion", "twelve"};
     }},
    {"PrefsWriteNull",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "com.orvane.migration", "LastSystemVersion", "null"};
     }},
    {"PrefsWriteIntegerBeyond64Bits",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "com.orvane.migration", "K", "[18446744073709551616]"};
     }},
    {"PrefsWriteRealOverflow",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "com.orvane.migration", "K", "1e400"};
     }},
    {"PrefsWriteBadBase64",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "com.orvane.migration", "K", R"({"data": "@@"})"};
     }},
    {"PrefsWriteBadDate",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "com.orvane.migration", "K",
                                       R"({"date": "2024-02-30T00:00:00Z"})"};
     }},
    {"PrefsWriteNestedTooDeep",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "com.orvane.migration", "K", nested(600)};
     }},
    {"PrefsWriteDomainEscapes",
     [](auto&, auto& device) {
       return std::vector<std::string>{"prefs", "write", device, "../escape", "K", "1"};
     }},
    {"PrefsReadDamagedDomain",
     [](auto&, auto& device) {
       writeFile(domainPath(device, "com.orvane.broken"), "not a plist at all");
       return std::vector<std::string>{"prefs", "read", device, "com.orvane.broken"};
     }},
    {"PrefsDeleteDomainIsAFolder",
     [](auto&, auto& device) {
       std::filesystem::create_directories(domainPath(device, "com.orvane.folder"));
       return std::vector<std::string>{"prefs", "delete", device, "com.orvane.folder", "K"};
     }},
};

class BrokenInputTest : public ::testing::TestWithParam<BrokenInput> {};

TEST_P(BrokenInputTest, ExitsWithOneLineAndChangesNothing) {
  ScratchDir scratch;
  const std::string device = scratch.path() + "/device";
  makeSmallDevice(device);
  const std::vector<std::string> args = GetParam().prepare(scratch.path(), device);
  const auto before = treeSnapshot(scratch.path());

  const HostResult result = runHost(args);

  EXPECT_EQ(result.exitCode, 2) << result.err;
  const auto lines = result.errLines();
  ASSERT_EQ(lines.size(), 1u) << result.err;
  EXPECT_EQ(lines[0].rfind("kbmigrate: ", 0), 0u) << lines[0];
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(treeSnapshot(scratch.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Host, BrokenInputTest, ::testing::ValuesIn(kBrokenInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb::testing
