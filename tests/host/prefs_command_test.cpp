// prefs read, write and delete on a device directory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/plist_codec.h"
#include "tests/host/host_process.h"

namespace kb::testing {
namespace {

using Json = nlohmann::ordered_json;

// The tests count on the small device coming without this domain: the whole-domain read expects
// nothing but the two keys just written, and the delete of an absent key expects no file at its
// path.
constexpr const char* kDomain = "com.orvane.test";

class PrefsCommandTest : public SmallDeviceTest {
 protected:
  // The value goes in as JSON text, so a string carries its own quotes: "12" with quotes is stored
  // as text, bare 12 as an integer. The result comes back unchecked because some callers expect
  // exit code 2.
  HostResult write(const std::string& key, const std::string& value) {
    return runHost({"prefs", "write", device_, kDomain, key, value});
  }
};

struct RoundTrip {
  const char* name;
  const char* value;     // as given to prefs write
  const char* readBack;  // prefs read --json, compact; nullptr: the same as `value`
};

// A row needs readBack only where the value comes back in another spelling: 14:30 at offset +02:30
// is 12:00 UTC, and dates are read back in UTC. A dictionary with data or date as its one key
// stands for a data or date value, which a plist has and JSON lacks.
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

TEST_P(PrefsRoundTripTest, WriteThenReadJsonGivesTheValueBack) {
  const RoundTrip& c = GetParam();
  const HostResult written = write("Key", c.value);
  ASSERT_EQ(written.exitCode, 0) << written.err;

  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Key", "--json"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  // Parsing and dumping both sides drops differences of spacing and escapes. Order and number type
  // still count, since ordered_json keeps keys as they came and dumps the real 2.0 as 2.0, not 2.
  EXPECT_EQ(Json::parse(read.out).dump(), Json::parse(c.readBack ? c.readBack : c.value).dump());
}

// gtest makes the row's name part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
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
  for (size_t i = 0; i < kChildren; ++i) {
    const std::string key = "k" + std::to_string(i);
    history.set(key, PrefValue(PrefValue::Array{PrefValue::integer(static_cast<int64_t>(i)), PrefValue(key)}));
    list.push_back(PrefValue::integer(static_cast<int64_t>(i)));
    // For i = 0 the line is "k0": [0, "k0"] and a comma, indented by eight spaces, four for each
    // of two levels; the last child, 39999, has no comma.
    expected += "        \"" + key + "\": [" + std::to_string(i) + ", \"" + key + "\"]" + (i + 1 < kChildren ? ",\n" : "\n");
  }
  expected += "    },\n    [\n";
  for (size_t i = 0; i < kChildren; ++i) expected += "        " + std::to_string(i) + (i + 1 < kChildren ? ",\n" : "\n");
  expected += "    ]\n]\n";
  PrefDict content;
  content.set("Key", PrefValue(PrefValue::Array{PrefValue(history), PrefValue(list)}));
  // Written straight to the file: as JSON the value takes about a megabyte, more than Linux
  // accepts as one command-line argument.
  writePlist(domainPath(device_, kDomain), PrefValue(content));

  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Key"});
  ASSERT_EQ(read.exitCode, 0) << read.err;
  // Compared whole, not printed: the text runs to megabytes.
  EXPECT_TRUE(read.out == expected) << read.out.size() << " bytes, " << expected.size() << " expected";

  Json historyJson = Json::object();
  Json listJson = Json::array();
  for (size_t i = 0; i < kChildren; ++i) {
    // ordered_json keeps the keys as inserted. Sorted, k10 would come before k2 and the text below
    // would not match.
    historyJson["k" + std::to_string(i)] = Json::array({i, "k" + std::to_string(i)});
    listJson.push_back(i);
  }
  const std::string expectedJson = Json::array({historyJson, listJson}).dump(2) + "\n";
  const HostResult json = runHost({"prefs", "read", device_, kDomain, "Key", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_TRUE(json.out == expectedJson) << json.out.size() << " bytes, " << expectedJson.size() << " expected";
}

TEST_F(PrefsCommandTest, ReadsAWholeDomainInStoredOrder) {
  // Second is written first, so an output sorted by name would fail.
  ASSERT_EQ(write("Second", "2").exitCode, 0);
  ASSERT_EQ(write("First", R"("one")").exitCode, 0);

  EXPECT_EQ(runHost({"prefs", "read", device_, kDomain}).out, "Second = 2\nFirst = \"one\"\n");
  EXPECT_EQ(Json::parse(runHost({"prefs", "read", device_, kDomain, "--json"}).out).dump(),
            R"({"Second":2,"First":"one"})");
}

TEST_F(PrefsCommandTest, DeleteRemovesTheKeyAndReadThenFails) {
  ASSERT_EQ(write("Key", "1").exitCode, 0);
  // The other key shows that delete takes out one entry and not the whole file.
  ASSERT_EQ(write("Other", "2").exitCode, 0);

  ASSERT_EQ(runHost({"prefs", "delete", device_, kDomain, "Key"}).exitCode, 0);

  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Key"});
  EXPECT_EQ(read.exitCode, 1);
  EXPECT_EQ(read.out, "");
  EXPECT_EQ(runHost({"prefs", "read", device_, kDomain}).out, "Other = 2\n");
}

TEST_F(PrefsCommandTest, DeleteOfAnAbsentKeyCreatesNoFile) {
  EXPECT_EQ(runHost({"prefs", "delete", device_, kDomain, "Key"}).exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(domainPath(device_, kDomain)));
}

TEST_F(PrefsCommandTest, NestingStopsWhereTheDomainFileWouldBeTooDeep) {
  // The domain's dictionary is one level of the file, so a value may nest
  // one level less than the file's limit.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const size_t limit = kMaxPlistDepth - 1;

  ASSERT_EQ(write("Deep", nested(limit)).exitCode, 0);
  const HostResult read = runHost({"prefs", "read", device_, kDomain, "Deep", "--json"});
  EXPECT_EQ(read.exitCode, 0) << read.err;
  // nested(2) is [[]], two arrays deep. It has no spaces, so a compact dump must give the very
  // same text back.
  EXPECT_EQ(Json::parse(read.out).dump(), nested(limit));

  // Together with the domain's dictionary this makes kMaxPlistDepth + 1 levels, one past the
  // limit.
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
  // The file must exist in XML form before the first write, which then keeps that form.
  writeFile(path, encodePlist(PrefValue(PrefDict()), PlistFormat::Xml));
  ASSERT_EQ(write("Kept", R"("plain")").exitCode, 0);
  const std::string before = readFile(path);
  // The characters sit in text, in an array, in a dictionary key and in the preference key itself.
  // The raw strings hold JSON escapes, while \x02 in the last key is the control byte itself.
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
    // One newline means that the whole refusal is a single line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    EXPECT_EQ(readFile(path), before);
  }
  EXPECT_EQ(runHost({"prefs", "write", device_, "com.orvane.binary", "Key", R"("a\u0001b")"}).exitCode, 0);
}

}  // namespace
}  // namespace kb::testing
