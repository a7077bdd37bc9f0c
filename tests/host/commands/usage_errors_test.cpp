// Usage errors and unusable inputs: exit 2, one line on stderr that names
// what is wrong (a usage error's ending with the command that shows the
// help), and nothing changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Args = std::vector<std::string>;

// One row is one complete case. The test calls `prepare` first, to put the folder in the wanted
// state and get the arguments, then runs the host with `input` as its standard input, and last
// compares stderr with `line` once its placeholders are filled in. Rows share nothing, so a row
// can be added, moved or removed without regard to the others.
struct BrokenInput {
  // The last part of the test's name, through the generator at the end of the file. GoogleTest
  // accepts only letters, digits and underscores there, and no name twice in one suite.
  const char* name;
  // Breaks the device (or leaves it) and answers the arguments.
  std::function<Args(const std::string& scratch, const std::string& device)> prepare;
  // The error line after "kbmigrate: error: ", with {scratch} and {device}
  // standing for their paths.
  const char* line;
  // The command's standard input, when it reads one.
  std::string (*input)() = nullptr;

  // GoogleTest finds this by argument-dependent lookup when it prints the parameter of a listed or
  // failed test. Without it the row would be printed as a dump of its raw bytes, pointers
  // included.
  friend void PrintTo(const BrokenInput& input, std::ostream* os) { *os << input.name; }
};

// The brackets balance, so the text is well-formed JSON at each depth from 1 up, and depth is the
// one thing that can be refused: `nested(600)` is 600 opening and 600 closing brackets, 1200
// bytes, against the 511 levels that the expected line names. Depth 0 gives an empty string, which
// is no value at all.
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The function returns nothing because `ASSERT_EQ` needs that. A failure there leaves this
// function alone: the calling `prepare` still goes on and returns its arguments, and the test body
// is what stops the case, by asking `HasFatalFailure()`.
void makeFifo(const std::string& path) {
  // `mkfifo` fails when the path exists, as `device.plist` does, so the old file goes first. Where
  // there is none, as with `modes.plist`, `remove` returns false and does not throw.
  std::filesystem::remove(path);
  // An ordinary blocking open of a FIFO for reading waits until some process opens it for writing,
  // and here none does. A host that opened the path before looking at its type would therefore
  // hang instead of giving a wrong message.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// The key is `K` in each row that comes through here, so a row varies just the domain or the
// value. The value "-" makes the command take it from standard input; a row that passes it sets
// `input`, or leaves it null to test empty input.
Args prefsWrite(const std::string& device, const std::string& domain, const std::string& value) {
  return {"prefs", "write", device, domain, "K", value};
}

// It is called from within `prepare`, so the folder is already there when the test takes its
// snapshot and does not count as a change. The name `empty` has to agree with the one in
// `kNotADevice`.
std::string emptyFolder(const std::string& scratch) {
  std::filesystem::create_directory(scratch + "/empty");
  return scratch + "/empty";
}

// The rows that run a command on the folder from `emptyFolder` share this text. `prefs write`
// without `--create` spells out its own, since its line goes on with a hint about that option. The
// rows keep the bare pointer, so the text must live as long as the table, as a string literal
// does.
constexpr const char* kNotADevice = "{scratch}/empty is not a device directory: it holds no Library/Preferences folder";

const BrokenInput kBrokenInputs[] = {
    {"MissingDevice", [](auto& scratch, auto&) { return Args{"run", scratch + "/absent"}; },
     "the device directory {scratch}/absent does not exist"},
    {"DeviceIsAFile", [](auto&, auto& device) { return Args{"run", device + "/device.plist"}; },
     "the device directory {device}/device.plist is not a folder"},
    {"DevicePathThatForgesALineAndATitle",
     [](auto& scratch, auto&) { return Args{"run", scratch + "/absent\x1b]0;pwned\x07\n[system] FORGED\u009b\xff"}; },
     "the device directory {scratch}/absent\\u001b]0;pwned\\u0007\\n[system] FORGED\\u009b\\xff does not exist"},
    {"RunOnAnEmptyFolder", [](auto& scratch, auto&) { return Args{"run", emptyFolder(scratch)}; }, kNotADevice},
    {"RunOnTheDevicesLibrary", [](auto&, auto& device) { return Args{"run", device + "/Library"}; },
     "{device}/Library is not a device directory: it holds no Library/Preferences folder"},
    {"DryRunOnAnEmptyFolder", [](auto& scratch, auto&) { return Args{"run", emptyFolder(scratch), "--dry-run"}; },
     kNotADevice},
    {"TestKeyboardsOnAnEmptyFolder",
     [](auto& scratch, auto&) { return Args{"test-keyboards", emptyFolder(scratch), "--test-locale", "en_JP"}; },
     kNotADevice},
    {"PrefsReadOnAnEmptyFolder",
     [](auto& scratch, auto&) { return Args{"prefs", "read", emptyFolder(scratch), "com.orvane.migration"}; },
     kNotADevice},
    {"PrefsDeleteOnAnEmptyFolder",
     [](auto& scratch, auto&) { return Args{"prefs", "delete", emptyFolder(scratch), "com.orvane.migration", "K"}; },
     kNotADevice},
    {"PrefsDomainsOnAnEmptyFolder", [](auto& scratch, auto&) { return Args{"prefs", "domains", emptyFolder(scratch)}; },
     kNotADevice},
    {"PrefsExportOnAnEmptyFolder",
     [](auto& scratch, auto&) { return Args{"prefs", "export", emptyFolder(scratch), "com.orvane.migration"}; },
     kNotADevice},
    {"PrefsWriteOnAnEmptyFolderWithoutCreate",
     [](auto& scratch, auto&) { return prefsWrite(emptyFolder(scratch), "com.orvane.migration", "1"); },
     "{scratch}/empty is not a device directory: it holds no Library/Preferences folder (--create makes one)"},
    {"DevicePlistUnparsable",
     [](auto&, auto& device) {
       // The text starts like a binary property list, so it is judged as one. It is 36 bytes long,
       // and the expected line quotes that number: whoever edits the text must count again. A
       // binary property list needs at least 40 bytes, 8 for the header and 32 for the trailer.
       writeFile(device + "/device.plist", "bplist00 this is not a property list");
       return Args{"run", device};
     },
     "device facts {device}/device.plist is damaged: binary property list is truncated: it has 36 bytes, fewer than "
     "its header and trailer take"},
    {"DevicePlistRootArray",
     [](auto&, auto& device) {
       // This file parses without error and has an array at its root, so the complaint can only
       // come from the check made after decoding. The array holds the same words that a proper
       // file would have as key and value.
       writePlist(device + "/device.plist", stringArray({"BuildVersion", "13"}));
       return Args{"run", device};
     },
     "device facts {device}/device.plist does not hold a dictionary"},
    {"DevicePlistIsAFolder",
     [](auto&, auto& device) {
       // The small device already has a file of this name, and a folder cannot be created while
       // the file holds it.
       std::filesystem::remove(device + "/device.plist");
       std::filesystem::create_directory(device + "/device.plist");
       return Args{"run", device};
     },
     "device facts {device}/device.plist is not a regular file"},
    {"DevicePlistIsAFifo",
     [](auto&, auto& device) {
       // `makeFifo` takes the regular file away itself. The expected line is the same as for the
       // folder above, as the device facts accept a regular file and name no other kind.
       makeFifo(device + "/device.plist");
       return Args{"run", device};
     },
     "device facts {device}/device.plist is not a regular file"},
    {"BadDeviceClass", [](auto&, auto& device) { return Args{"run", device, "--device-class", "tablet"}; },
     "--device-class (a number, phone or pad) takes a 32-bit integer, not \"tablet\"; see kbmigrate run --help"},
    {"DeviceClassBeyond32Bits",
     [](auto&, auto& device) { return Args{"test-keyboards", device, "--test-locale", "ja_JP", "--device-class",
                                           "4294967296"}; },
     "--device-class (a number, phone or pad) takes a 32-bit integer, not \"4294967296\"; see kbmigrate "
     "test-keyboards --help"},
    {"DeviceClassWithControls", [](auto&, auto& device) { return Args{"run", device, "--device-class", "\xff\x1b[2J"}; },
     "--device-class (a number, phone or pad) takes a 32-bit integer, not \"\\xff\\u001b[2J\"; see kbmigrate run --help"},
    {"BuildNotUtf8", [](auto&, auto& device) { return Args{"run", device, "--build", "13\xff"}; },
     "--build takes UTF-8 text, as the record of the update keeps it, not \"13\\xff\"; see kbmigrate run --help"},
    {"BuildWithoutVersionNumber", [](auto&, auto& device) { return Args{"run", device, "--build", "v13"}; },
     "--build takes a build that begins with its version number, such as 13A452, not \"v13\"; see kbmigrate run "
     "--help"},
    {"BadScreenWidth", [](auto&, auto& device) { return Args{"run", device, "--screen-width", "12px"}; },
     "--screen-width takes a 32-bit integer, not \"12px\"; see kbmigrate run --help"},
    {"BadScreenScale", [](auto&, auto& device) { return Args{"run", device, "--dry-run", "--screen-scale", "x"}; },
     "--screen-scale takes a number, not \"x\"; see kbmigrate run --help"},
    {"UnknownOption", [](auto&, auto& device) { return Args{"run", device, "--everything"}; },
     "unknown option \"--everything\"; see kbmigrate run --help"},
    {"UnknownOptionOf100000Letters",
     [](auto&, auto& device) { return Args{"run", device, "--" + std::string(100'000, 'x')}; },
     "unknown option \"--xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"...; see kbmigrate run --help"},
    {"UnexpectedArgument", [](auto&, auto& device) { return Args{"run", device, "again"}; },
     "unexpected argument \"again\"; see kbmigrate run --help"},
    {"OptionWithoutItsValue", [](auto&, auto& device) { return Args{"run", device, "--build"}; },
     "the option --build needs a value; see kbmigrate run --help"},
    // A value option followed by another option takes no value from it, and
    // an empty value is refused, for every value option of every command.
    {"BackupBeforeAnotherOption",
     [](auto&, auto& device) { return Args{"run", device, "--backup", "--dry-run", "--quiet"}; },
     "the option --backup needs a value; \"--dry-run\" after it is an option (a value that begins with \"-\" is "
     "written --backup=-...); see kbmigrate run --help"},
    {"BuildBeforeAnotherOption", [](auto&, auto& device) { return Args{"run", device, "--build", "--dry-run"}; },
     "the option --build needs a value; \"--dry-run\" after it is an option (a value that begins with \"-\" is "
     "written --build=-...); see kbmigrate run --help"},
    {"BuildEmpty", [](auto&, auto& device) { return Args{"run", device, "--build=", "--json"}; },
     "--build needs the current build, such as 13A452, not an empty one; see kbmigrate run --help"},
    {"LocaleEmpty", [](auto&, auto& device) { return Args{"run", device, "--locale=", "--dry-run", "--json"}; },
     "--locale needs a locale, such as ja_JP, not an empty one; see kbmigrate run --help"},
    {"InputModesEmptyWord", [](auto&, auto& device) { return Args{"run", device, "--input-modes", ""}; },
     "--input-modes needs the path of an input-mode data file, not an empty one; see kbmigrate run --help"},
    {"DeviceClassBeforeTheEndOfOptions",
     [](auto&, auto& device) { return Args{"run", device, "--device-class", "--", "again"}; },
     "the option --device-class needs a value; \"--\" after it ends the options (a value that begins with \"-\" is "
     "written --device-class=-...); see kbmigrate run --help"},
    {"DeviceClassBeginningWithADashAfterEquals",
     [](auto&, auto& device) { return Args{"run", device, "--device-class=-x"}; },
     "--device-class (a number, phone or pad) takes a 32-bit integer, not \"-x\"; see kbmigrate run --help"},
    {"ScreenWidthEmpty", [](auto&, auto& device) { return Args{"run", device, "--screen-width="}; },
     "--screen-width needs the main screen's width, a number, not an empty one; see kbmigrate run --help"},
    {"ScreenHeightWithoutItsValue", [](auto&, auto& device) { return Args{"run", device, "--screen-height"}; },
     "the option --screen-height needs a value; see kbmigrate run --help"},
    {"ScreenScaleBeforeAnotherOption",
     [](auto&, auto& device) { return Args{"run", device, "--screen-scale", "-x"}; },
     "the option --screen-scale needs a value; \"-x\" after it is an option (a value that begins with \"-\" is "
     "written --screen-scale=-...); see kbmigrate run --help"},
    {"TestLocaleBeforeAnotherOption",
     [](auto&, auto& device) { return Args{"test-keyboards", device, "--test-locale", "--dry-run"}; },
     "the option --test-locale needs a value; \"--dry-run\" after it is an option (a value that begins with \"-\" "
     "is written --test-locale=-...); see kbmigrate test-keyboards --help"},
    {"LockWaitEmpty", [](auto&, auto& device) { return Args{"restore", device, device, "--lock-wait="}; },
     "--lock-wait needs a whole number of seconds, not an empty one; see kbmigrate restore --help"},
    {"DeviceIdentityBeforeAnotherOption",
     [](auto&, auto& device) { return Args{"run", device, "--device-identity", "--json"}; },
     "the option --device-identity needs a value; \"--json\" after it is an option (a value that begins with "
     "\"-\" is written --device-identity=-...); see kbmigrate run --help"},
    {"JsonLinesBeforeAnotherOption",
     [](auto&, auto& device) { return Args{"batch", device, "--json-lines", "--dry-run"}; },
     "the option --json-lines needs a value; \"--dry-run\" after it is an option (a value that begins with \"-\" "
     "is written --json-lines=-...); see kbmigrate batch --help"},
    {"ShardEmpty", [](auto&, auto& device) { return Args{"batch", device, "--shard="}; },
     "--shard needs I/N, the I-th of N shards, not an empty one; see kbmigrate batch --help"},
    {"JobsEmpty", [](auto&, auto& device) { return Args{"batch", device, "--jobs", ""}; },
     "--jobs needs a whole number of runs at a time, not an empty one; see kbmigrate batch --help"},
    {"BatchLockWaitBeforeAnotherOption",
     [](auto&, auto& device) { return Args{"batch", device, "--lock-wait", "--dry-run"}; },
     "the option --lock-wait needs a value; \"--dry-run\" after it is an option (a value that begins with \"-\" "
     "is written --lock-wait=-...); see kbmigrate batch --help"},
    {"BatchHtmlBeforeAnotherOption",
     [](auto& scratch, auto& device) { return Args{"batch", device, "--html", "--json-lines", scratch + "/l"}; },
     "the option --html needs a value; \"--json-lines\" after it is an option (a value that begins with \"-\" is "
     "written --html=-...); see kbmigrate batch --help"},
    {"SummarizeHtmlEmpty", [](auto& scratch, auto&) { return Args{"summarize", scratch + "/l", "--html="}; },
     "--html needs the path of the page to write, not an empty one; see kbmigrate summarize --help"},
    {"PluginEmpty", [](auto&, auto& device) { return Args{"run", device, "--plugin", ""}; },
     "--plugin needs the path of a plug-in library, not an empty one; see kbmigrate run --help"},
    {"PluginOfPrefsWriteBeforeAnotherOption",
     [](auto&, auto& device) { return Args{"prefs", "write", "--plugin", "--create", device, "d", "K", "1"}; },
     "the option --plugin needs a value; \"--create\" after it is an option (a value that begins with \"-\" is "
     "written --plugin=-...); see kbmigrate prefs write --help"},
    {"FlagGivenANumber", [](auto&, auto& device) { return Args{"run", device, "--dry-run=2"}; },
     "the flag --dry-run takes no value (or true or false), not \"2\"; see kbmigrate run --help"},
    {"FlagGivenTwiceAsTrueAndFalse",
     [](auto&, auto& device) { return Args{"run", device, "--dry-run", "--dry-run=false"}; },
     "the flag --dry-run is given twice, as true and as false; give it once; see kbmigrate run --help"},
    {"OptionGivenTwice", [](auto&, auto& device) { return Args{"run", device, "--build", "14", "--build", "15"}; },
     "the option --build is given twice (\"14\" and \"15\"); give it once; see kbmigrate run --help"},
    {"OptionAfterTheEndOfOptions", [](auto&, auto& device) { return Args{"run", device, "--", "--dry-run"}; },
     "unexpected argument \"--dry-run\"; see kbmigrate run --help"},
    {"JobsNotAWholeNumber", [](auto&, auto& device) { return Args{"batch", device, "--jobs", "4x"}; },
     "--jobs takes a whole number of at least 1, not \"4x\"; see kbmigrate batch --help"},
    {"LockWaitNotSeconds", [](auto&, auto& device) { return Args{"restore", device, device, "--lock-wait", "soon"}; },
     "--lock-wait takes a whole number of seconds from 0 to 86400, not \"soon\"; see kbmigrate restore --help"},
    {"DeviceIdentityNotNumbers",
     [](auto&, auto& device) { return Args{"run", device, "--device-identity", "12"}; },
     "--device-identity takes DEV:INO, the device and inode numbers of DEVICE's folder, not \"12\"; see kbmigrate "
     "run --help"},
    {"DeviceIdentityOfAnotherFolder",
     [](auto&, auto& device) { return Args{"run", device, "--device-identity", "1:1"}; },
     "the device directory {device} is no longer the folder that was found there (its device and inode numbers "
     "differ): it was moved or replaced since; nothing was changed"},
    {"FlagGivenAValue", [](auto&, auto& device) { return Args{"run", device, "--json=pretty"}; },
     "the flag --json takes no value (or true or false), not \"pretty\"; see kbmigrate run --help"},
    {"BrokenInputModesFile",
     [](auto& scratch, auto& device) {
       writeFile(scratch + "/modes.plist", "<?xml version=\"1.0\"?><plist><dict><key>InputModes</key>");
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "input-mode data {scratch}/modes.plist is damaged: XML property list, line 1: the file ends before the property "
     "list is complete"},
    {"InputModesNotADictionary",
     [](auto& scratch, auto& device) {
       // The file is sound XML or binary data with the wrong root: an array whose one element
       // happens to be the expected key. It must be called malformed, not damaged, which is the
       // word for a file that cannot be parsed.
       writePlist(scratch + "/modes.plist", stringArray({"InputModes"}));
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "input-mode data {scratch}/modes.plist is malformed: the input-mode data is not a dictionary"},
    {"InputModesOfTheWrongShape",
     [](auto& scratch, auto& device) {
       // One level further in than the row before: the root is a dictionary as required, so the
       // check goes on to the value of "InputModes" and finds an array there.
       PrefDict modes;
       modes.set("InputModes", stringArray({"ja_JP-Kana"}));
       writePlist(scratch + "/modes.plist", PrefValue(modes));
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "input-mode data {scratch}/modes.plist is malformed: \"InputModes\" is not a dictionary"},
    {"InputModesFileIsAFifo",
     [](auto& scratch, auto& device) {
       // Nothing has this name in the scratch folder yet. The path is given by the user here,
       // unlike `device.plist`, and still must be checked for its type before it is read.
       makeFifo(scratch + "/modes.plist");
       return Args{"run", device, "--input-modes", scratch + "/modes.plist"};
     },
     "input-mode data {scratch}/modes.plist is not a regular file"},
    {"MissingInputModesFile",
     [](auto& scratch, auto& device) { return Args{"run", device, "--input-modes", scratch + "/absent.plist"}; },
     "input-mode data {scratch}/absent.plist cannot be read (No such file or directory)"},
    {"MissingPlugin",
     [](auto& scratch, auto& device) { return Args{"run", device, "--plugin", scratch + "/absent.so"}; },
     "cannot load the plug-in {scratch}/absent.so: {scratch}/absent.so: cannot open shared object file: No such file "
     "or directory"},
    {"BatchWithAMissingPlugin",
     [](auto& scratch, auto& device) { return Args{"batch", device, "--plugin", scratch + "/absent.so"}; },
     "cannot load the plug-in {scratch}/absent.so: {scratch}/absent.so: cannot open shared object file: No such file "
     "or directory"},
    {"BatchWithALibraryThatIsNoPlugin",
     [](auto&, auto& device) { return Args{"batch", device, "--plugin", KB_BINARY_DIR "/libkbplatform.so"}; },
     "the plug-in " KB_BINARY_DIR "/libkbplatform.so does not export KBInstallPlatform"},
    {"NoCommand", [](auto&, auto&) { return Args{}; },
     "no command given (commands: run, test-keyboards, restore, batch, summarize, demo, prefs or help); see kbmigrate "
     "--help"},
    {"UnknownCommand", [](auto&, auto& device) { return Args{"migrate", device}; },
     "unknown command \"migrate\" (commands: run, test-keyboards, restore, batch, summarize, demo, prefs or help); "
     "see kbmigrate --help"},
    {"UnknownPrefsCommand", [](auto&, auto& device) { return Args{"prefs", "show", device}; },
     "unknown command \"show\" (commands: read, write, delete, domains or export); see kbmigrate prefs --help"},
    {"HelpOfAnUnknownCommand", [](auto&, auto&) { return Args{"help", "migrate"}; },
     "no command \"migrate\" to show the help of; see kbmigrate --help"},
    {"RunWithoutDevice", [](auto&, auto&) { return Args{"run"}; },
     "the argument DEVICE is missing; see kbmigrate run --help"},
    {"TestKeyboardsWithoutLocale", [](auto&, auto& device) { return Args{"test-keyboards", device}; },
     "the option --test-locale is missing; see kbmigrate test-keyboards --help"},
    {"PrefsWriteWithoutValue",
     [](auto&, auto& device) { return Args{"prefs", "write", device, "com.orvane.migration", "K"}; },
     "the argument VALUE is missing; see kbmigrate prefs write --help"},
    {"PrefsWriteAWordAfterValue",
     [](auto&, auto& device) { return Args{"prefs", "write", device, "com.orvane.migration", "K", "1", "2"}; },
     "unexpected argument \"2\" after VALUE (only --create may follow); see kbmigrate prefs write --help"},
    {"PrefsExportInTwoForms",
     [](auto&, auto& device) { return Args{"prefs", "export", device, "com.orvane.migration", "--xml", "--json"}; },
     "--xml, --binary and --json choose the form: give one of them; see kbmigrate prefs export --help"},
    {"PrefsWriteValueNotJson", [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "twelve"); },
     "VALUE: at byte 1: twelve is not a value; a string goes in double quotes, as in \"twelve\"; see kbmigrate prefs "
     "write --help"},
    {"PrefsWriteNull", [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "null"); },
     "VALUE: at byte 1: null is not a preference value (\"prefs delete\" removes a key); see kbmigrate prefs write "
     "--help"},
    {"PrefsWriteIntegerBeyond64Bits",
     [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "[18446744073709551616]"); },
     "VALUE: at byte 2: the integer 18446744073709551616 is beyond the 64-bit ranges (-9223372036854775808 to "
     "18446744073709551615); see kbmigrate prefs write --help"},
    {"PrefsWriteAHugeNumberFromStdin", [](auto&, auto& device) { return prefsWrite(device, "com.example.a", "-"); },
     "VALUE: at byte 1: the integer 1111111111111111111111111111111111111111... is beyond the 64-bit ranges "
     "(-9223372036854775808 to 18446744073709551615); see kbmigrate prefs write --help",
     [] { return std::string(5'000'000, '1'); }},
    {"PrefsWriteRealOverflow", [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "1e400"); },
     "VALUE: at byte 1: the number 1e400 is too large for a real (inf and -inf are the infinities); see kbmigrate "
     "prefs write --help"},
    {"PrefsWriteBadBase64",
     [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", R"({"data": "@@"})"); },
     "VALUE: at byte 10: {\"data\": ...} does not hold base64: \"@@\"; see kbmigrate prefs write --help"},
    {"PrefsWriteBadDate",
     [](auto&, auto& device) {
       // The form is right and only the calendar is wrong, as February 2024 has 29 days. Byte
       // positions count from 1: the brace is byte 1, the quoted word date takes bytes 2 to 7, the
       // colon is 8, the space 9, so the value starts at byte 10.
       return prefsWrite(device, "com.orvane.migration", R"({"date": "2024-02-30T00:00:00Z"})");
     },
     "VALUE: at byte 10: \"2024-02-30T00:00:00Z\" is not an ISO 8601 date such as 2024-05-01T12:00:00Z or "
     "2024-05-01T14:00:00.5+02:00; see kbmigrate prefs write --help"},
    {"PrefsWriteNestedTooDeep",
     [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", nested(600)); },
     "VALUE: nested too deeply: a value holds at most 511 levels of containers, as a domain file holds 512, its own "
     "dictionary included; see kbmigrate prefs write --help"},
    {"PrefsWriteEmptyStdin", [](auto&, auto& device) { return prefsWrite(device, "com.orvane.migration", "-"); },
     "VALUE: at byte 1: a value is missing here, such as \"text\", 12, 1.5, true, [..] or {..} (a string goes in "
     "double quotes); see kbmigrate prefs write --help"},
    {"PrefsWriteDomainEscapes", [](auto&, auto& device) { return prefsWrite(device, "../escape", "1"); },
     "the domain \"../escape\" cannot be used: not a valid domain name (empty, longer than 255 bytes, \".\" or "
     "\"..\", or holding \"/\" or NUL); see kbmigrate prefs write --help"},
    {"PrefsWriteIntoADamagedDomain",
     [](auto&, auto& device) {
       writeFile(domainPath(device, "com.orvane.broken"), "not a plist at all");
       return prefsWrite(device, "com.orvane.broken", "1");
     },
     "preference domain com.orvane.broken: {device}/Library/Preferences/com.orvane.broken.plist is damaged (XML "
     "property list, line 1: the text \"not a plist at all\" stands outside the elements that hold text); it is left "
     "unchanged"},
    {"PrefsReadDamagedDomain",
     [](auto&, auto& device) {
       // These 8 bytes are the binary header and nothing more, so the expected line gives the
       // length as 8. Reading has to fail here: answering that the domain is empty would hide the
       // damage.
       writeFile(domainPath(device, "com.orvane.broken"), "bplist00");
       return Args{"prefs", "read", device, "com.orvane.broken"};
     },
     "preference domain com.orvane.broken: {device}/Library/Preferences/com.orvane.broken.plist is damaged (binary "
     "property list is truncated: it has 8 bytes, fewer than its header and trailer take); it is left unchanged"},
    {"PrefsReadDomainIsAFifo",
     [](auto&, auto& device) {
       // For a domain the message names the kind of file, "is a FIFO", where the device facts just
       // say that theirs is not a regular file. The row also gives a key, and the file must be
       // refused before that key is looked up.
       makeFifo(domainPath(device, "com.orvane.fifo"));
       return Args{"prefs", "read", device, "com.orvane.fifo", "K"};
     },
     "preference domain com.orvane.fifo: {device}/Library/Preferences/com.orvane.fifo.plist is a FIFO; it is left "
     "unchanged"},
    {"PrefsDeleteDomainIsAFolder",
     [](auto&, auto& device) {
       // The folder is made at the path of the domain file itself, with the `.plist` ending, so
       // the command meets a folder where it expects the file. Deleting a key must not be taken as
       // leave to remove what stands there.
       std::filesystem::create_directories(domainPath(device, "com.orvane.folder"));
       return Args{"prefs", "delete", device, "com.orvane.folder", "K"};
     },
     "preference domain com.orvane.folder: {device}/Library/Preferences/com.orvane.folder.plist is a folder; it is "
     "left unchanged"},
    {"PrefsExportDamagedDomain",
     [](auto&, auto& device) {
       // The damage is the same as in the read row, reached through another command. Just one form
       // is given, because two of them would end in a usage error before the domain file mattered.
       writeFile(domainPath(device, "com.orvane.broken"), "bplist00");
       return Args{"prefs", "export", device, "com.orvane.broken", "--xml"};
     },
     "preference domain com.orvane.broken: {device}/Library/Preferences/com.orvane.broken.plist is damaged (binary "
     "property list is truncated: it has 8 bytes, fewer than its header and trailer take); it is left unchanged"},
};

// `pattern` with {scratch} and {device} replaced by their paths.
std::string expand(std::string pattern, const std::string& scratch, const std::string& device) {
  // The first pair spells out its type, from which the type of the list's elements is deduced; the
  // second can then be a plain braced pair. A pattern with neither placeholder, such as the line
  // for a missing command, comes back unchanged.
  for (const auto& [name, path] : {std::pair{std::string("{scratch}"), scratch}, {std::string("{device}"), device}}) {
    // The search goes on behind the inserted path, so inserted text is not searched again for the
    // same placeholder and the loop ends whatever the path holds. With the scratch path /tmp/s,
    // the line for the missing device has {scratch} at index 21; its 9 characters become 6, and
    // the next search starts at 27, at "/absent". The loop is needed because some lines, such as
    // that for a missing plug-in, name the path twice.
    for (size_t at = pattern.find(name); at != std::string::npos; at = pattern.find(name, at + path.size())) {
      pattern.replace(at, name.size(), path);
    }
  }
  // `pattern` was taken by value, so the edits were made on a copy and the text in the table stays
  // as it was.
  return pattern;
}

// The fixture has no state and no set-up. GoogleTest makes a new instance for each row, and the
// test body builds the folder and the device itself, so no case sees what another one broke.
class BrokenInputTest : public ::testing::TestWithParam<BrokenInput> {};

// The steps depend on their order: the device is built, then broken, then recorded, and only then
// does the host run. What is compared at the end is thus the command's own doing.
TEST_P(BrokenInputTest, ExitsWithStatus2AndOneLineNamingItAndChangesNothing) {
  ScratchDir scratch;
  // The device lies inside the scratch folder, so one snapshot of the scratch folder covers the
  // device and whatever a row puts beside it, such as `modes.plist`.
  const std::string device = scratch.path() + "/device";
  makeSmallDevice(device);
  // This call changes the disk as well as giving the arguments, so it is made exactly once and
  // after the device exists.
  const Args args = GetParam().prepare(scratch.path(), device);
  // If the FIFO could not be made, the host would meet a missing file and give another message.
  // Stopping here leaves the real cause as the failure that is reported.
  if (HasFatalFailure()) return;
  // Taken after `prepare`, since a snapshot from before it would count the deliberate damage as a
  // change made by the host.
  const auto before = treeSnapshot(scratch.path());

  Streams streams;
  // A null pointer means that the row gives no input, and `streams.in` keeps its initial value.
  // `PrefsWriteEmptyStdin` counts on that value being empty, as it passes "-" and expects to be
  // told that a value is missing. As `input` is a function, the five million digits of the huge
  // number are built only when that row runs.
  if (GetParam().input) streams.in = GetParam().input();
  const HostResult result = runHost(args, {}, streams);

  EXPECT_EQ(result.exitCode, 2) << result.err;
  // The whole of stderr is compared, not searched. An extra warning, a log line, a missing line
  // end or a control byte printed raw makes the case fail.
  EXPECT_EQ(result.err, "kbmigrate: error: " + expand(GetParam().line, scratch.path(), device) + "\n");
  // This holds for the rows with `--json` too: a refused command prints no report, not even an
  // empty one, so a reader of stdout cannot take the refusal for a result.
  EXPECT_EQ(result.out, "");
  // A file that was created counts as well as one that was altered. `run` on the empty folder must
  // not leave a `Library/Preferences` behind, and a `batch` refused for its options must not have
  // made the file named after `--json-lines`.
  EXPECT_EQ(treeSnapshot(scratch.path()), before);
}

// Each row becomes a test of its own, such as
// `Host/BrokenInputTest.ExitsWithStatus2AndOneLineNamingItAndChangesNothing/MissingDevice`, and a
// new row needs no entry here. Without the generator the last part would be the row's index, which
// shifts when a row is put in front of it.
INSTANTIATE_TEST_SUITE_P(Host, BrokenInputTest, ::testing::ValuesIn(kBrokenInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kb::testing
