// prefs read, write and delete on a device directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/plist/plist_codec.h"
#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Json = nlohmann::ordered_json;

// Runs the prefs commands on a scratch device and checks their exit code, what they print and what
// they leave in the files. A test puts content in place either through prefs write or by encoding
// a property list straight into the domain's file, then looks at it through prefs read, prefs
// export or readPref. Writing the file directly sets up what the command line cannot easily give,
// such as a chosen file form or a very large value. The small device starts without this domain,
// and the tests of missing domains depend on that.
constexpr const char* kDomain = "com.orvane.test";

// Even a single value needs the dictionary around it, since the root of a domain file is a
// dictionary of keys.
PrefValue oneEntry(const std::string& key, PrefValue value) {
  PrefDict dict;
  dict.set(key, std::move(value));
  return PrefValue(std::move(dict));
}

// Adds only a shorthand for writing to kDomain; the device's path and the scratch folder come from
// SmallDeviceTest.
class PrefsCommandTest : public SmallDeviceTest {
 protected:
  // Hands back the result unchecked, because callers expect different outcomes: most assert exit
  // code 0 before they read the value, while the tests of nesting and of XML text expect a refusal
  // with 2.
  HostResult write(const std::string& key, const std::string& value) {
    return runHost({"prefs", "write", device_, kDomain, key, value});
  }
};

struct RoundTrip {
  const char* name;
  const char* value;     // as given to prefs write
  const char* readBack;  // prefs read --json, compact; nullptr: the same as `value`
};

// A row needs its own readBack only where the stored value is shown in another way than it was
// typed: 14:30 at offset +02:30 is 12:00 UTC, and the offset itself is not kept. The row with
// "more" beside "data" must come back with both keys, as a plain dictionary and not as bytes.
const RoundTrip kRoundTrips[] = {
    {"String", R"("text")", nullptr},
    {"UnicodeString", R"("日本語 ☝️ \"quoted\"")", nullptr},
    {"Integer", "12", nullptr},
    {"NegativeInteger", "-5", nullptr},
    {"Int64Limits", "[-9223372036854775808, 9223372036854775807]", nullptr},
    {"UnsignedAboveInt64", "18446744073709551615", nullptr},
    {"Real", "1.5", nullptr},
    {"WholeRealStaysReal", "2.0", nullptr},
    {"Booleans", "[true, false]", nullptr},
    {"Array", R"([1, "a", [true, []]])", nullptr},
    {"DictionaryKeepsOrder", R"({"b": 1, "a": {"z": "x", "c": {}}})", nullptr},
    {"Data", R"({"data": "AAEC/w=="})", nullptr},
    {"EmptyData", R"({"data": ""})", nullptr},
    {"Date", R"({"date": "2024-05-01T12:00:00Z"})", nullptr},
    {"DateWithOffset", R"({"date": "2024-05-01T14:30:00+02:30"})", R"({"date":"2024-05-01T12:00:00Z"})"},
    {"DateWithFraction", R"({"date": "2001-01-01T00:00:00.5Z"})", nullptr},
    // The first and last days shown, one before 1970, and days 1024 apart
    // between repeats of one day.
    {"DatesAcrossTheCalendar",
     R"([{"date": "0001-01-01T00:00:00Z"}, {"date": "9999-12-31T23:59:59Z"}, {"date": "1969-12-31T23:59:59Z"},
         {"date": "2024-05-01T12:00:00Z"}, {"date": "2027-02-19T01:02:03Z"}, {"date": "2024-05-01T23:59:58Z"}])",
     nullptr},
    {"DictionaryWithDataKeyBesideOthers", R"({"data": "AA==", "more": 1})", nullptr},
};

class PrefsRoundTripTest : public PrefsCommandTest, public ::testing::WithParamInterface<RoundTrip> {};

// Both texts are parsed and dumped again, which evens out their spacing but keeps what matters:
// Json is the ordered kind, so a changed key order shows, and 2.0 dumps differently from 2.
// Comparing the parsed values would not do, since nlohmann::json holds the numbers 2 and 2.0 to be
// equal.
TEST_P(PrefsRoundTripTest, WriteThenReadJsonGivesTheValueBack) {
  const RoundTrip& c = GetParam();
  const HostResult written = write("Key", c.value);
  ASSERT_EQ(written.exitCode, 0) << written.err;

  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Key", "--json"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(Json::parse(read.out).dump(), Json::parse(c.readBack ? c.readBack : c.value).dump());
}

// The row's name becomes the end of the test's name, so GoogleTest needs it to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Host, PrefsRoundTripTest, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefsCommandTest, ReadShowsValuesReadably) {
  const std::pair<const char*, const char*> cases[] = {
      {R"("12")", "\"12\"\n"},
      {"12", "12\n"},
      {"2.0", "2.0\n"},
      {"true", "true\n"},
      {R"({"data": "AAEC/w=="})", "<000102ff>\n"},
      {R"({"date": "2024-05-01T12:00:00Z"})", "2024-05-01T12:00:00Z\n"},
      {R"(["a", 1])", "[\"a\", 1]\n"},
      // Private-use characters and variation selectors would not show.
      {R"("\ue415 \u261d\ufe0f")", "\"\\ue415 \u261d\\ufe0f\"\n"},
  };
  for (const auto& [value, shown] : cases) {
    ASSERT_EQ(write("Key", value).exitCode, 0);
    EXPECT_EQ(runHost({"prefs", "read", device_, kDomain, "Key"}).out, shown) << value;
  }
}

TEST_F(PrefsCommandTest, ReadShowsLargeContainersWholeAndInOrder) {
  // Enough children that they are laid out in pieces; each child a small
  // container that fits on its line, in a dictionary within an array.
  constexpr size_t kChildren = 40000;
  PrefDict history;
  PrefValue::Array list;
  std::string expected = "[\n    {\n";
  // Builds the stored value and the expected text side by side. For i = 0 the dictionary's line is
  // eight spaces and "k0": [0, "k0"] with a comma; the last child, k39999, must end without one.
  for (size_t i = 0; i < kChildren; ++i) {
    const std::string key = "k" + std::to_string(i);
    history.set(key, PrefValue(PrefValue::Array{PrefValue::integer(static_cast<int64_t>(i)), PrefValue(key)}));
    list.push_back(PrefValue::integer(static_cast<int64_t>(i)));
    expected += "        \"" + key + "\": [" + std::to_string(i) + ", \"" + key + "\"]" + (i + 1 < kChildren ? ",\n" : "\n");
  }
  expected += "    },\n    [\n";
  for (size_t i = 0; i < kChildren; ++i) expected += "        " + std::to_string(i) + (i + 1 < kChildren ? ",\n" : "\n");
  expected += "    ]\n]\n";
  PrefDict content;
  content.set("Key", PrefValue(PrefValue::Array{PrefValue(history), PrefValue(list)}));
  // Goes straight into the file: as an argument of prefs write this value would run to over a
  // megabyte, more than Linux takes in one argument.
  writePlist(domainPath(device_, kDomain), PrefValue(content));

  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Key"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  // Compared whole, not printed: the text runs to megabytes.
  EXPECT_TRUE(read.out == expected) << read.out.size() << " bytes, " << expected.size() << " expected";

  Json historyJson = Json::object();
  Json listJson = Json::array();
  for (size_t i = 0; i < kChildren; ++i) {
    historyJson["k" + std::to_string(i)] = Json::array({i, "k" + std::to_string(i)});
    listJson.push_back(i);
  }
  // With an indent given, dump puts each element on a line of its own, so here even the small
  // pairs spread over several lines, unlike in the readable form above.
  const std::string expectedJson = Json::array({historyJson, listJson}).dump(2) + "\n";
  const HostResult json = runHost({"prefs", "read", device_, kDomain, "Key", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(json.out == expectedJson) << json.out.size() << " bytes, " << expectedJson.size() << " expected";
}

TEST_F(PrefsCommandTest, ReadsAWholeDomainInStoredOrder) {
  // Second is written before First, so that output sorted by name would fail. The JSON check sees
  // the order too, because Json keeps the order in which keys were parsed.
  ASSERT_EQ(write("Second", "2").exitCode, 0);
  ASSERT_EQ(write("First", R"("one")").exitCode, 0);

  EXPECT_EQ(runHost({"prefs", "read", device_, kDomain}).out, "Second = 2\nFirst = \"one\"\n");
  EXPECT_EQ(Json::parse(runHost({"prefs", "read", device_, kDomain, "--json"}).out).dump(),
            R"({"Second":2,"First":"one"})");
}

TEST_F(PrefsCommandTest, DeleteRemovesTheKeyAndReadThenFails) {
  ASSERT_EQ(write("Key", "1").exitCode, 0);
  // The other key keeps the domain from becoming empty, and shows at the end that delete took out
  // nothing but the key it was given.
  ASSERT_EQ(write("Other", "2").exitCode, 0);

  ASSERT_EQ(runHost({"prefs", "delete", device_, kDomain, "Key"}).exitCode, 0);

  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Key"});
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_EQ(read.out, "");
  EXPECT_EQ(runHost({"prefs", "read", device_, kDomain}).out, "Other = 2\n");
}

// What is not there is a failure with one line saying so, and nothing is
// written; an empty domain that has a file is there.
TEST_F(PrefsCommandTest, ReadDeleteAndExportOfWhatIsNotThereFailWithOneLine) {
  writePlist(domainPath(device_, "com.orvane.empty"), PrefValue(PrefDict()));
  const std::string inDevice = " in " + device_;
  const std::string ofDevice = " of " + device_;
  // Which message appears depends on what was asked for: without a key the missing domain is
  // named, but with a key the line speaks of the key, even where the domain is missing as well, as
  // in the fourth row.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"read", device_, kDomain}, "there is no domain \"com.orvane.test\"" + inDevice},
      {{"read", device_, kDomain, "--json"}, "there is no domain \"com.orvane.test\"" + inDevice},
      {{"export", device_, kDomain}, "there is no domain \"com.orvane.test\"" + inDevice},
      {{"read", device_, kDomain, "Key"}, "\"Key\" is not set in the domain \"com.orvane.test\"" + ofDevice},
      {{"read", device_, "com.orvane.migration", "Key"},
       "\"Key\" is not set in the domain \"com.orvane.migration\"" + ofDevice},
      {{"delete", device_, kDomain, "Key"},
       "\"Key\" is not set in the domain \"com.orvane.test\"" + ofDevice + "; nothing was deleted"},
      {{"delete", device_, "com.orvane.empty", "Key"},
       "\"Key\" is not set in the domain \"com.orvane.empty\"" + ofDevice + "; nothing was deleted"},
  };
  // Taken after the empty domain is in place, so that the comparison below the loop covers all the
  // failing commands at once: a file that one of them created or rewrote would show.
  const auto before = treeSnapshot(device_);
  for (const auto& [args, line] : cases) {
    std::vector<std::string> command = {"prefs"};
    command.insert(command.end(), args.begin(), args.end());
    const HostResult result = runHost(command);
    EXPECT_EQ(result.exitCode, 1) << line;
    EXPECT_EQ(result.err, "kbmigrate: error: " + line + "\n");
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(treeSnapshot(device_), before);

  // Success without any output is right here, as the readable form prints one line an entry and
  // there are none; the JSON form still has to print a whole document.
  const HostResult empty = runHost({"prefs", "read", device_, "com.orvane.empty"});
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(runHost({"prefs", "read", device_, "com.orvane.empty", "--json"}).out, "{}\n");
}

// A key is shown as it is where that reads unambiguously on its line
// "KEY = VALUE", else quoted as a string is.
TEST_F(PrefsCommandTest, ReadQuotesTheKeysThatNeedIt) {
  // An equals sign alone needs no quotes, as in ja_JP-Kana@sw=Kana, but a space does: unquoted,
  // the key "a = b" would give the line a = b = 1, which could be read as a key named a. The bytes
  // ee 90 95 of the last row are the UTF-8 form of U+E415, a private-use character.
  const std::pair<std::string, std::string> cases[] = {
      {"Plain", "Plain"},
      {"ja_JP-Kana@sw=Kana", "ja_JP-Kana@sw=Kana"},
      {"日本語", "日本語"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"a = b", R"("a = b")"},
      {"line\nbreak", R"("line\nbreak")"},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\xee\x90\x95", R"("\ue415")"},
  };
  for (const auto& [key, shown] : cases) {
    // Replaces the whole file each time, so no key of an earlier case can add a line to the
    // output.
    writePlist(domainPath(device_, kDomain), oneEntry(key, PrefValue::integer(1)));
    EXPECT_EQ(runHost({"prefs", "read", device_, kDomain}).out, shown + " = 1\n") << shown;
  }
}

TEST_F(PrefsCommandTest, DomainsListsTheDomainFilesInByteOrder) {
  const std::string preferences = device_ + "/Library/Preferences/";
  writePlist(preferences + "with space .plist", PrefValue(PrefDict()));
  writePlist(preferences + "line\nbreak.plist", PrefValue(PrefDict()));
  // The content is no property list, yet the name is expected in the output: listing domains must
  // not depend on their files being readable.
  writeFile(preferences + "com.orvane.damaged.plist", "not a property list");
  // Not domains: a link, a folder, other files and a writer's leftover.
  std::filesystem::create_symlink("com.orvane.migration.plist", preferences + "com.orvane.link.plist");
  std::filesystem::create_directory(preferences + "com.orvane.folder.plist");
  writeFile(preferences + "notes.txt", "x");
  // Without its suffix this name is empty, so it names no domain. A leading dot alone does not
  // rule a file out, as .GlobalPreferences in the expected list shows.
  writeFile(preferences + ".plist", "x");
  writeFile(preferences + ".com.orvane.migration.plist.tmp-a1b2c3", "x");

  const HostResult result = runHost({"prefs", "domains", device_});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Byte order puts capitals before small letters, so com.orvane.Preferences precedes
  // com.orvane.damaged. The names are sorted as they are on disk and quoted only for display;
  // sorted with their quotes, the last two would come first, since a quote mark is 0x22 and a dot
  // 0x2e.
  EXPECT_EQ(result.out,
            ".GlobalPreferences\ncom.orvane.Preferences\ncom.orvane.damaged\ncom.orvane.migration\n"
            "\"line\\nbreak\"\n\"with space \"\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(PrefsCommandTest, WriteReadsADashValueFromStdin) {
  // Newlines after the value and between the entries of a dictionary are accepted. The date stands
  // unquoted in the input and comes back in its JSON form, a dictionary with the one key "date".
  const std::pair<std::string, std::string> cases[] = {
      {"\"text\"\n", R"("text")"},
      {"{\"list\": [1, 2.5],\n \"when\": 2024-05-01T12:00:00Z}\n",
       R"({"list":[1,2.5],"when":{"date":"2024-05-01T12:00:00Z"}})"},
      {"-12", "-12"},
      // A dash inside the text is the text's.
      {"\"-\"", R"("-")"},
  };
  for (const auto& [in, json] : cases) {
    const HostResult written = runHost({"prefs", "write", device_, kDomain, "Key", "-"}, {}, Streams{in});
    ASSERT_EQ(written.exitCode, 0) << in << ": " << written.err;
    EXPECT_EQ(readPref(device_, kDomain, "Key")->dump(), json) << in;
  }
}

// --create goes before DEVICE or after VALUE, where VALUE may begin with "-".
TEST_F(PrefsCommandTest, CreateMakesThePreferencesFolderOfANewDevice) {
  // DEVICE is replaced below by a new, empty folder for each command, so each has to create the
  // preferences folder itself. In the third row -Key and -inf start with a dash and must still be
  // taken as KEY and VALUE, not as options.
  const std::vector<std::vector<std::string>> commands = {
      {"prefs", "write", "--create", "DEVICE", kDomain, "Key", "1"},
      {"prefs", "write", "DEVICE", kDomain, "Key", "1", "--create"},
      {"prefs", "write", "DEVICE", kDomain, "-Key", "-inf", "--create"},
      {"prefs", "write", "DEVICE", kDomain, "Key", "-", "--create"},
  };
  for (size_t i = 0; i < std::size(commands); ++i) {
    const std::string device = scratch_.path() + "/new" + std::to_string(i);
    std::filesystem::create_directory(device);
    std::vector<std::string> command = commands[i];
    std::replace(command.begin(), command.end(), std::string("DEVICE"), device);

    // All four commands get the same standard input, though only the last one, whose VALUE is a
    // lone dash, takes its value from there.
    const HostResult result = runHost(command, {}, Streams{"1"});

    ASSERT_EQ(result.exitCode, 0) << i << ": " << result.err;
    EXPECT_EQ(result.err, "");
    const std::optional<Json> content = readPref(device, kDomain);
    ASSERT_TRUE(content) << i;
    EXPECT_EQ(content->size(), 1u) << i;
  }
}

// The export is the domain as a standard reader reads it: Python's plistlib
// reads each form back as the same content that prefs read --json shows.
TEST_F(PrefsCommandTest, ExportWritesAPropertyListThatStandardReadersRead) {
  PrefDict content;
  content.set("Text", "日本語");
  content.set("Count", PrefValue::integer(-3));
  content.set("Ratio", PrefValue::real(1.5));
  content.set("On", PrefValue::boolean(true));
  content.set("Bytes", PrefValue::data({0, 1, 0xfe}));
  // Has no fraction, because the script's date format prints whole seconds and a fraction would be
  // lost in the comparison.
  content.set("When", PrefValue::date(736257600.0));
  content.set("List", PrefValue(PrefValue::Array{PrefValue("a"), oneEntry("k", PrefValue::integer(1))}));
  const std::string path = domainPath(device_, kDomain);
  // Stored as XML on purpose: the export without a flag keeps the stored form, which is why the
  // first row of forms expects the XML opening.
  writePlist(path, PrefValue(content), PlistFormat::Xml);
  const Json json = *readPref(device_, kDomain);
  // plistlib's reading, as the JSON form of prefs read.
  const std::string toJson =
      "import base64, datetime, json, plistlib, sys\n"
      "def form(v):\n"
      "    if isinstance(v, dict): return {k: form(x) for k, x in v.items()}\n"
      "    if isinstance(v, list): return [form(x) for x in v]\n"
      "    if isinstance(v, bytes): return {'data': base64.b64encode(v).decode()}\n"
      "    if isinstance(v, datetime.datetime): return {'date': v.strftime('%Y-%m-%dT%H:%M:%SZ')}\n"
      "    return v\n"
      "print(json.dumps(form(plistlib.loads(sys.stdin.buffer.read()))))\n";
  const std::pair<const char*, const char*> forms[] = {
      {nullptr, "<?xml"}, {"--xml", "<?xml"}, {"--binary", "bplist00"}};
  for (const auto& [flag, magic] : forms) {
    std::vector<std::string> command = {"prefs", "export", device_, kDomain};
    if (flag) command.push_back(flag);
    const HostResult exported = runHost(command);
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_EQ(exported.out.rfind(magic, 0), 0u) << (flag ? flag : "stored form");
    // The script reads the raw bytes of its standard input and not decoded text, so the binary
    // form reaches plistlib unchanged.
    const HostResult read = runProgram(KB_PYTHON, {"-c", toJson}, {}, Streams{exported.out});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(Json::parse(read.out), json) << (flag ? flag : "stored form");
  }
  EXPECT_EQ(Json::parse(runHost({"prefs", "export", device_, kDomain, "--json"}).out), json);
  // An export only reads: after all four the domain's file must hold the very bytes that were put
  // there.
  EXPECT_EQ(readFile(path), encodePlist(PrefValue(content), PlistFormat::Xml));
}

// Text that XML cannot hold goes out in binary form, as the store would
// write the domain; --xml refuses it.
TEST_F(PrefsCommandTest, ExportOfTextThatXmlCannotHold) {
  // XML 1.0 has no way to write U+0001, not even as a character reference, so the file has to be
  // in binary form for this domain to exist at all.
  writePlist(domainPath(device_, kDomain), oneEntry("Key", PrefValue("a\x01")), PlistFormat::Binary);

  const HostResult stored = runHost({"prefs", "export", device_, kDomain});
  EXPECT_EQ(stored.exitCode, 0) << stored.err;
  EXPECT_EQ(stored.out.rfind("bplist00", 0), 0u);

  // An explicit --xml is not quietly turned into binary as the default is. The refusal exits with
  // 2, where a missing domain gives 1, and standard output stays empty, so no partial document
  // gets into a redirected file.
  const HostResult xml = runHost({"prefs", "export", device_, kDomain, "--xml"});
  EXPECT_EQ(xml.exitCode, 2);
  EXPECT_EQ(xml.out, "");
  EXPECT_EQ(xml.err, "kbmigrate: error: the XML form cannot hold the domain \"com.orvane.test\" of " + device_ +
                         ": it holds U+0001 in the string at \"Key\"; export it with --binary or --json\n");
}

TEST_F(PrefsCommandTest, NestingStopsWhereTheDomainFileWouldBeTooDeep) {
  // The domain's dictionary is one level of the file, so a value may nest
  // one level less than the file's limit.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The depth is the number of bracket pairs: nested(3) is [[[]]]. The deepest value allowed must
  // also come back whole through prefs read, and a single pair more is refused.
  const size_t limit = kMaxPlistDepth - 1;

  ASSERT_EQ(write("Deep", nested(limit)).exitCode, 0);
  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Deep", "--json"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  EXPECT_EQ(Json::parse(read.out).dump(), nested(limit));

  EXPECT_EQ(write("Deeper", nested(limit + 1)).exitCode, 2);
}

}  // namespace
}  // namespace kb::testing

namespace kb::testing {
namespace {

// An XML domain cannot hold some characters: a write of them is refused,
// the file untouched; the same value goes into a binary domain.
TEST_F(PrefsCommandTest, AnXmlDomainRefusesTextThatXmlCannotHold) {
  const std::string path = domainPath(device_, kDomain);
  // Starts the domain as an empty dictionary in XML form, which later writes keep. The plain write
  // that follows shows that such a domain does take ordinary text, so the refusals below are due
  // to the characters alone.
  writeFile(path, encodePlist(PrefValue(PrefDict()), PlistFormat::Xml));
  ASSERT_EQ(write("Kept", R"("plain")").exitCode, 0);
  const std::string before = readFile(path);
  const std::pair<std::string, std::string> refused[] = {
      {"Key", R"("a\u0001b")"},
      {"Key", R"(["ok", "\uffff"])"},
      {"Key", R"({"a\ufffe": 1})"},
      {"Key\x02", "1"},
  };
  for (const auto& [key, value] : refused) {
    SCOPED_TRACE(value);
    const HostResult result = write(key, value);
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find("is kept in XML form, which cannot hold U+"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("nothing was changed"), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(readFile(path), before);
  }
  // This domain has no file yet, so there is no XML form to keep, and the text refused above is
  // accepted.
  EXPECT_EQ(runHost({"prefs", "write", device_, "com.orvane.binary", "Key", R"("a\u0001b")"}).exitCode, 0);
}

}  // namespace
}  // namespace kb::testing
