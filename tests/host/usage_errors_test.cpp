// Usage errors and unusable inputs: exit 2, one line on stderr that names
// what is wrong, and nothing changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Args = std::vector<std::string>;

// One row of the table below. `prepare` runs once per test, on a fresh small device, before the
// tree is recorded, so the damage it does is part of the state that has to survive. `names` is
// matched as a plain substring of the error line. `name` becomes part of the test's name, so it
// must be unique and hold only letters, digits and underscores.
struct BrokenInput {
  const char* name;
  // Breaks the device (or leaves it) and answers the arguments.
  std::function<Args(const std::string& scratch, const std::string& device)> prepare;
  // What the error line names: the input at fault.
  const char* names;

  // GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it a
  // failure would show the struct as raw bytes.
  friend void PrintTo(const BrokenInput& input, std::ostream* os) { *os << input.name; }
};

// Well-formed JSON at whatever depth, nested(2) being "[[]]", so the depth is the only ground for
// refusing it.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
// command that opened it like a regular file would hang instead of failing. ASSERT_EQ needs a void
// function and leaves only this one: the caller's lambda still returns its arguments, and the test
// body has to look for the failure.
void makeFifo(const std::string& path) {
  // mkfifo refuses a path that exists; removing one that doesn't is no error.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// The key is fixed because these rows vary only the domain and the value, which is passed on as
// unparsed text.
Args prefsWrite(const std::string& device, const std::string& domain, const std::string& value) {
  return {"prefs", "write", device, domain, "K", value};
}

// Each row breaks one thing, so the error can have only one cause. The numeric rows sit just
// outside their types: 4294967296 is 2^32, 18446744073709551616 is 2^64, and 1e400 is above the
// largest double, about 1.8e308.
const BrokenInput kBrokenInputs[] = {
    {"MissingDevice", [](auto& scratch, auto&) { return Args{"run", scratch + "/absent"}; }, "absent"},
    {"DeviceIsAFile", [](auto&, auto& device) { return Args{"run", device + "/device.plist"}; }, "device.plist"},
    {"DevicePlistUnparsable",
     [](auto&, auto& device) {
       // Starts with the signature of a binary property list, so telling the format by its first
       // bytes is not enough to accept it.
       writeFile(device + "/device.plist", "bplist00 this is not a property list");
       return Args{"run", device};
     },
     "device.plist"},
    {"DevicePlistRootArray",
     [](auto&, auto& device) {
       // This one parses; only a check of the root's type can refuse it.
       writePlist(device + "/device.plist", stringArray({"BuildVersion", "13"}));
       return Args{"run", device};
     },
     "device.plist"},
    {"DevicePlistIsAFolder",
     [](auto&, auto& device) {
       // A folder can't be created where a file stands.
       std::filesystem::remove(device + "/device.plist");
       std::filesystem::create_directory(device + "/device.plist");
       return Args{"run", device};
     },
     "device.plist"},
    {"DevicePlistIsAFifo",
     [](auto&, auto& device) {
       makeFifo(device + "/device.plist");
       return Args{"run", device};
     },
     "device.plist"},
    {"BadDeviceClass", [](auto&, auto& device) { return Args{"run", device, "--device-class", "tablet"}; },
     "--device-class"},
    {"DeviceClassBeyond32Bits",
     [](auto&, auto& device) { return Args{"run", device, "--device-class", "4294967296"}; }, "--device-class"},
    {"BadScreenWidth", [](auto&, auto& device) { return Args{"run", device, "--screen-width", "12px"}; },
     "--screen-width"},
    {"BadScreenScale", [](auto&, auto& device) { return Args{"run", device, "--dry-run", "--screen-scale", "x"}; },
     "--screen-scale"},
    {"UnknownOption", [](auto&, auto& device) { return Args{"run", device, "--everything"}; }, "--everything"},
    {"BrokenInputModesFile",
     [](auto& scratch, auto& device) {
       // The XML breaks off after a key, with no value and no closing tags.
       writeFile(scratch + "/modes.plist", "<?xml version=\"1.0\"?><plist><dict><key>InputModes</key>");
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "modes.plist"},
    {"InputModesNotADictionary",
     [](auto& scratch, auto& device) {
       writePlist(scratch + "/modes.plist", stringArray({"InputModes"}));
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "modes.plist"},
    {"InputModesOfTheWrongShape",
     [](auto& scratch, auto& device) {
       // The root is a dictionary here, so the refusal has to come from the value under
       // "InputModes".
       PrefDict modes;
       modes.set("InputModes", stringArray({"ja_JP-Kana"}));
       writePlist(scratch + "/modes.plist", PrefValue(modes));
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "modes.plist"},
    {"InputModesFileIsAFifo",
     [](auto& scratch, auto& device) {
       makeFifo(scratch + "/modes.plist");
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "modes.plist"},
    {"MissingInputModesFile",
     [](auto& scratch, auto& device) { return Args{"run", device, "--input-modes", scratch + "/absent.plist"}; },
     "absent.plist"},
    {"MissingPlugin",
     [](auto& scratch, auto& device) { return Args{"run", device, "--plugin", scratch + "/absent.so"}; },
     "absent.so"},
    {"UnknownCommand", [](auto&, auto& device) { return Args{"migrate", device}; }, "migrate"},
    {"RunWithoutDevice", [](auto&, auto&) { return Args{"run"}; }, "DEVICE"},
    {"TestKeyboardsWithoutLocale", [](auto&, auto& device) { return Args{"test-keyboards", device}; },
     "--test-locale"},
    {"PrefsWriteValueNotJson", [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "twelve"); },
     "VALUE"},
    {"PrefsWriteNull", [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "null"); }, "VALUE"},
    {"PrefsWriteIntegerBeyond64Bits",
     [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "[18446744073709551616]"); },
     "VALUE"},
    {"PrefsWriteRealOverflow", [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "1e400"); },
     "VALUE"},
    {"PrefsWriteBadBase64",
     [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", R"({"data": "@@"})"); }, "VALUE"},
    {"PrefsWriteBadDate",
     [](auto&, auto& device) {
       // Well-formed, but no such day: February 2024 has 29.
       return prefsWrite(device, "com.orvane.migration", R"({"date": "2024-02-30T00:00:00Z"})");
     },
     "VALUE"},
    {"PrefsWriteNestedTooDeep",
     [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", nested(600)); }, "VALUE"},
    {"PrefsWriteDomainEscapes", [](auto&, auto& device) { return prefsWrite(device, "../escape", "1"); },
     "../escape"},
    {"PrefsWriteIntoADamagedDomain",
     [](auto&, auto& device) {
       // The unchanged tree also shows that the write did not replace the damaged file with a new
       // one.
       writeFile(domainPath(device, "com.orvane.broken"), "not a plist at all");
       return prefsWrite(device, "com.orvane.broken", "1");
     },
     "com.orvane.broken"},
    {"PrefsReadDamagedDomain",
     [](auto&, auto& device) {
       writeFile(domainPath(device, "com.orvane.broken"), "not a plist at all");
       return Args{"prefs", "read", device, "com.orvane.broken"};
     },
     "com.orvane.broken"},
    {"PrefsReadDomainIsAFifo",
     [](auto&, auto& device) {
       makeFifo(domainPath(device, "com.orvane.fifo"));
       return Args{"prefs", "read", device, "com.orvane.fifo", "K"};
     },
     "com.orvane.fifo"},
    {"PrefsDeleteDomainIsAFolder",
     [](auto&, auto& device) {
       std::filesystem::create_directories(domainPath(device, "com.orvane.folder"));
       return Args{"prefs", "delete", device, "com.orvane.folder", "K"};
     },
     "com.orvane.folder"},
};

class BrokenInputTest : public ::testing::TestWithParam<BrokenInput> {};

TEST_P(BrokenInputTest, ExitsWithStatus2AndOneLineNamingItAndChangesNothing) {
  ScratchDir scratch;
  const std::string device = scratch.path() + "/device";
  makeSmallDevice(device);
  const Args args = GetParam().prepare(scratch.path(), device);
  // A fatal failure inside `prepare` does not end this body, and the command would then run on an
  // input that was never set up.
  if (HasFatalFailure()) return;
  // Taken after `prepare` and over the whole scratch folder, so that a file written beside the
  // device is noticed too.
  const auto before = treeSnapshot(scratch.path());

  const HostResult result = runHost(args);

  EXPECT_EQ(result.exitCode, 2) << result.err;
  const auto lines = result.errLines();
  ASSERT_EQ(lines.size(), 1u) << result.err;
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(lines[0].rfind("kbmigrate: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(GetParam().names), std::string::npos) << lines[0];
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(treeSnapshot(scratch.path()), before);
}

// Names each test after its row, as in Host/BrokenInputTest.<test>/MissingDevice, in place of the
// row's index.
INSTANTIATE_TEST_SUITE_P(Host, BrokenInputTest, ::testing::ValuesIn(kBrokenInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb::testing
