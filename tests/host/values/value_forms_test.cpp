// The two forms in which prefs read prints a value, JSON and text, and
// prefs write reading either back: the same value, its type and bits
// included, and a message that names the problem and its byte otherwise.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "host/values/value_parser.h"
#include "host/values/json_writer.h"
#include "host/values/readable_value.h"
#include "host/common/host_error.h"
#include "platform/values/iso_date.h"
#include "tests/host/host_process.h"
#include "tests/platform/plist/plist_test_support.h"

namespace kb::testing {
namespace {

using host::OutputBuffer;
using host::RenderedOnce;
using plist_testing::strictForm;
using Json = nlohmann::ordered_json;

std::string jsonOf(const PrefValue& value) {
  OutputBuffer out;
  host::writeJson(value, 0, out);
  return out.text();
}

std::string textOf(const PrefValue& value) {
  OutputBuffer out;
  host::writeReadableBlock(value, 0, out);
  return out.text();
}

PrefValue dictWith(const std::string& key, PrefValue value) {
  PrefDict dict;
  dict.set(key, std::move(value));
  return PrefValue(std::move(dict));
}

// Random values of every type, with what is hard to print: the reals and
// dates at the edges of their forms, strings with escapes, dictionaries that
// look like tagged values.
class RandomValues {
 public:
  explicit RandomValues(uint64_t seed) : random_(seed) {}

  PrefValue next(int depth = 0) {
    switch (pick(depth < 4 ? 9 : 7)) {
      case 0:
        return PrefValue(text());
      case 1:
        return random_() % 2 ? PrefValue::integer(static_cast<int64_t>(random_()))
                             : PrefValue::unsignedInteger(random_());
      case 2:
        return PrefValue::real(real());
      case 3:
        return PrefValue::boolean(random_() % 2 == 0);
      case 4:
        return PrefValue::date(date());
      case 5: {
        PrefValue::Data bytes(pick(6));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(random_());
        return PrefValue::data(std::move(bytes));
      }
      case 6:
        return PrefValue(kKeys[pick(std::size(kKeys))]);
      case 7: {
        PrefValue::Array elements;
        for (size_t n = pick(4); n > 0; --n) elements.push_back(next(depth + 1));
        return PrefValue(std::move(elements));
      }
      default: {
        PrefDict dict;
        // One key in two is a tag, so that many dictionaries look tagged.
        for (size_t n = pick(3); n > 0; --n) {
          dict.set(random_() % 2 ? kKeys[pick(std::size(kKeys))] : text(), next(depth + 1));
        }
        return PrefValue(std::move(dict));
      }
    }
  }

 private:
  static constexpr const char* kKeys[] = {"data", "date", "real", "dict", "nan", "<00>", "2024-05-01T12:00:00Z"};

  size_t pick(size_t n) { return static_cast<size_t>(random_() % n); }

  std::string text() {
    static const char* const kPieces[] = {"a", "\"", "\\", "\n", "\t", "\x01", "\x7f", "\u00e9", "\ue415", "\ufe0f",
                                          "\U0001F600", " ", "/", "{", "<", "\\u0041", "\u009b", "\u0085"};
    std::string out;
    for (size_t n = pick(5); n > 0; --n) out += kPieces[pick(std::size(kPieces))];
    return out;
  }

  double real() {
    switch (pick(5)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return random_() % 2 ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
      case 2:
        return static_cast<double>(static_cast<int64_t>(random_() >> pick(64)));
      default: {
        // Any finite bit pattern: subnormal, huge, -0.
        double d = std::bit_cast<double>(random_());
        return std::isfinite(d) ? d : 0.5;
      }
    }
  }

  double date() {
    const double first = kFirstIsoSecond, last = kLastIsoSecond;
    switch (pick(4)) {
      case 0:
        return std::uniform_real_distribution<double>(first, last)(random_);
      case 1:
        return std::bit_cast<double>(random_() >> 12) * (random_() % 2 ? 1 : -1);  // near 2001, tiny fractions
      case 2:
        return random_() % 2 ? first : std::nextafter(last + 1, 0.0);
      default:
        return std::floor(std::uniform_real_distribution<double>(first, last)(random_)) + 0.5;
    }
  }

  std::mt19937_64 random_;
};

TEST(ValueForms, BothFormsReadBackAsTheSameValue) {
  std::vector<PrefValue> values = {
      PrefValue::real(-0.0), PrefValue::real(5e-324), PrefValue::real(3.0), PrefValue::real(1e300),
      PrefValue::integer(std::numeric_limits<int64_t>::min()), PrefValue::unsignedInteger(uint64_t{1} << 63),
      PrefValue::date(0.1), PrefValue::date(-0.25), PrefValue::date(5e-324), PrefValue::date(-5e-324),
      PrefValue::date(kFirstIsoSecond), PrefValue::date(std::nextafter(kLastIsoSecond + 1, 0.0)),
      dictWith("dict", dictWith("dict", dictWith("data", PrefValue("AAEC")))), PrefValue(PrefDict()),
  };
  // A tagged-looking dictionary at the deepest level a value may reach.
  PrefValue deep = dictWith("data", PrefValue::integer(1));
  for (size_t depth = 1; depth < host::kMaxValueDepth; ++depth) deep = dictWith("date", deep);
  values.push_back(deep);
  RandomValues random(13);
  for (int i = 0; i < 3000; ++i) values.push_back(random.next());

  for (const PrefValue& value : values) {
    for (const std::string& printed : {jsonOf(value), textOf(value)}) {
      SCOPED_TRACE(printed.substr(0, 2000));
      EXPECT_EQ(strictForm(host::parseValue(printed)), strictForm(value));
    }
  }
}

// A large container that stands in several places (nested, at other depths
// and indentations, beside a changed copy of itself) is rendered once
// through RenderedOnce and reads exactly as it would be rendered where it
// stands, in both forms: the readable form's lines fill differently at
// another indentation, JSON's only move in or out.
TEST(ValueForms, AContainerRenderedOnceReadsAsWhereItStands) {
  RandomValues random(29);
  PrefDict shared;
  for (int i = 0; i < 100; ++i) shared.set("k" + std::to_string(i), random.next());
  // One line of 70 columns, which fits at some indentations and not others.
  shared.set("line", stringArray({"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc", "dddddddddddd", "eeeeee"}));
  PrefValue::Array elements;
  for (int i = 0; i < 70; ++i) elements.push_back(random.next());
  shared.set("list", PrefValue(elements));
  const PrefValue large(shared);
  PrefDict changed = shared;
  changed.set("k3", PrefValue("changed"));
  const PrefValue changedCopy(changed);
  PrefDict holder;
  holder.set("a", large);
  holder.set("b", PrefValue(PrefValue::Array{large, changedCopy, *shared.find("list")}));
  const PrefValue documents[] = {large, PrefValue(holder), PrefValue(PrefValue::Array{PrefValue(holder)}),
                                 dictWith("dict", large), changedCopy, PrefValue(holder)};

  const auto render = [&](bool json, RenderedOnce* once) {
    OutputBuffer out;
    for (const size_t indent : {0, 6, 2, 40, 0, 97}) {
      for (const PrefValue& document : documents) {
        if (json) {
          host::writeJson(document, indent, out, once);
        } else {
          host::writeReadableBlock(document, indent, out, once);
        }
        out.append('\n');
      }
    }
    return out.text();
  };
  const std::string plainJson = render(true, nullptr), plainText = render(false, nullptr);
  // Every value noted, as a report does; some not, whose containers are
  // then rendered where they stand; or more than are rendered.
  for (const size_t noted : {std::size(documents), size_t{2}, 2 * std::size(documents)}) {
    SCOPED_TRACE(noted);
    RenderedOnce json(RenderedOnce::Layout::Indented);
    RenderedOnce text(RenderedOnce::Layout::Fitted);
    for (size_t i = 0; i < noted; ++i) {
      for (RenderedOnce* once : {&json, &text}) once->expect(documents[i % std::size(documents)]);
    }
    EXPECT_EQ(render(true, &json), plainJson);
    EXPECT_EQ(render(false, &text), plainText);
  }
}

TEST(ValueForms, WhatJsonLacksIsTaggedAndADateHasItsShortestFraction) {
  struct Case {
    PrefValue value;
    const char* json;  // compact
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {PrefValue::real(nan), R"({"real":"NaN"})", "nan"},
      {PrefValue::real(inf), R"({"real":"Infinity"})", "inf"},
      {PrefValue::real(-inf), R"({"real":"-Infinity"})", "-inf"},
      {PrefValue::real(2.0), "2.0", "2.0"},
      {PrefValue::date(0.1), R"({"date":"2001-01-01T00:00:00.1Z"})", "2001-01-01T00:00:00.1Z"},
      {PrefValue::date(1e-6), R"({"date":"2001-01-01T00:00:00.000001Z"})", "2001-01-01T00:00:00.000001Z"},
      {PrefValue::date(-0.25), R"({"date":"2000-12-31T23:59:59.75Z"})", "2000-12-31T23:59:59.75Z"},
      {dictWith("data", PrefValue("AAEC")), R"({"dict":{"data":"AAEC"}})", R"({"dict": {"data": "AAEC"}})"},
      {dictWith("real", PrefValue::integer(1)), R"({"dict":{"real":1}})", R"({"dict": {"real": 1}})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::parse(jsonOf(c.value)).dump(), c.json);
    EXPECT_EQ(textOf(c.value), c.text);
  }
}

// What a terminal acts on rather than shows, in a string or a key, is an
// escape in both forms: the C0 controls, DEL and the C1 controls.
TEST(ValueForms, ControlCharactersAreEscapedInBothForms) {
  const std::string forged = "13\n\x1b]0;t\x07\x7f\u009b\u0085\u00a0";
  const std::string shown = "\"13\\n\\u001b]0;t\\u0007\\u007f\\u009b\\u0085\u00a0\"";
  EXPECT_EQ(textOf(PrefValue(forged)), shown);
  EXPECT_EQ(jsonOf(PrefValue(forged)), shown);
  EXPECT_EQ(textOf(dictWith(forged, PrefValue::integer(1))), "{" + shown + ": 1}");
  EXPECT_EQ(jsonOf(dictWith(forged, PrefValue::integer(1))), "{\n  " + shown + ": 1\n}");
  EXPECT_EQ(Json::parse(jsonOf(PrefValue(forged))), Json(forged));
}

// Reals in JSON: the shortest digits that read back as the real, plain up to
// 15 digits before the point or 3 zeros after it, with an exponent beyond,
// as nlohmann::json lays them out.
TEST(ValueForms, JsonRealsTakeTheShortestDigitsInOneLayout) {
  const std::pair<double, const char*> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {100000.0, "100000.0"},
      {1e14, "100000000000000.0"},
      {1e15, "1e+15"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {-1.5e-5, "-1.5e-05"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& [real, json] : cases) {
    EXPECT_EQ(jsonOf(PrefValue::real(real)), json);
    EXPECT_EQ(Json(real).dump(), json);
  }
}

// Every value of a domain file that plistlib wrote, read with prefs read and
// written into another device with prefs write, in each form: plistlib then
// reads the same values from both files.
TEST(ValueForms, ValuesPlistlibWroteSurviveReadThenWrite) {
  const std::string fixtures = std::string(KB_SOURCE_DIR) + "/tests/host/values/fixtures/";
  for (const char* fixture : {"values.bplist", "values.xml"}) {
    for (const bool json : {false, true}) {
      SCOPED_TRACE(std::string(fixture) + (json ? " as JSON" : " as text"));
      ScratchDir scratch;
      const std::string source = scratch.path() + "/source", target = scratch.path() + "/target";
      writeFile(domainPath(source, "values"), readFile(fixtures + fixture));
      std::filesystem::create_directories(target + "/Library/Preferences");
      const PrefValue stored = *decodePlist(readFile(domainPath(source, "values"))).value;

      for (const PrefDict::Entry& entry : *stored.asDict()) {
        std::vector<std::string> read = {"prefs", "read", source, "values", entry.key};
        if (json) read.push_back("--json");
        const HostResult shown = runHost(read);
        ASSERT_EQ(shown.exitCode, 0) << shown.err;
        const HostResult written = runHost({"prefs", "write", target, "values", entry.key, shown.out});
        ASSERT_EQ(written.exitCode, 0) << entry.key << " shown as " << shown.out << ": " << written.err;
      }
      const PlistReadResult copy = decodePlist(readFile(domainPath(target, "values")));
      ASSERT_TRUE(copy.value) << copy.error;
      EXPECT_EQ(strictForm(*copy.value), strictForm(stored));

      if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0) continue;
      const std::string compare = "python3 -c 'import plistlib, sys; a, b = (plistlib.load(open(p, \"rb\")) for p in "
                                  "sys.argv[1:]); sys.exit(repr(a) != repr(b))' " +
                                  domainPath(source, "values") + " " + domainPath(target, "values");
      EXPECT_EQ(std::system(compare.c_str()), 0);
    }
  }
}

class PrefsWriteValueTest : public SmallDeviceTest {
 protected:
  HostResult write(const std::string& key, const std::string& value) {
    return runHost({"prefs", "write", device_, "com.orvane.test", key, value});
  }
};

TEST_F(PrefsWriteValueTest, ARefusedValueIsNamedWithItsByteAndChangesNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"twelve", "at byte 1: twelve is not a value; a string goes in double quotes"},
      {"[1, 2", "at byte 6: \",\" or \"]\" is expected"},
      {"{\"a\": 1, \"a\": 2}", "at byte 10: the key \"a\" is given twice"},
      {"[1, {\"date\": 1e300}]", "at byte 14: {\"date\": ...} lies outside the years 1 to 9999"},
      {"{\"date\": \"0000-12-31T23:59:59Z\"}", "outside the years 1 to 9999"},
      {"9999-12-31T23:59:59.99999999Z", "outside the years 1 to 9999"},
      {"\"\xff\"", "at byte 2: the string is not valid UTF-8"},
      {"<0g>", "at byte 3: data holds two hex digits for each byte"},
      {"{\"dict\": [1]}", "{\"dict\": ...} holds a dictionary"},
      // The innermost object is a value of the dictionary {"dict": ...}.
      {"{\"dict\": {\"dict\": {\"data\": 5}}}", "at byte 28: {\"data\": ...} holds base64"},
      {"1e400", "too large for a real"},
      {"null", "null is not a preference value"},
  };
  const auto before = treeSnapshot(device_);
  for (const auto& [value, message] : cases) {
    const HostResult result = write("Key", value);
    EXPECT_EQ(result.exitCode, 2) << value;
    ASSERT_EQ(result.errLines().size(), 1u) << result.err;
    EXPECT_EQ(result.err.rfind("kbmigrate: error: VALUE: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("; see kbmigrate prefs write --help\n")) << result.err;
  }
  EXPECT_EQ(treeSnapshot(device_), before);
}

TEST_F(PrefsWriteValueTest, AValueOrKeyMayBeginWithAMinus) {
  const std::pair<const char*, const char*> cases[] = {
      {"-Infinity", R"({"real":"-Infinity"})"}, {"-inf", R"({"real":"-Infinity"})"}, {"-12", "-12"}, {"-0.5", "-0.5"}};
  for (const auto& [value, json] : cases) {
    const HostResult result = write("-Key", value);
    ASSERT_EQ(result.exitCode, 0) << value << ": " << result.err;
    // prefs read takes its options after the arguments too; "--" ends them.
    const HostResult read = runHost({"prefs", "read", device_, "com.orvane.test", "--json", "--", "-Key"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(Json::parse(read.out).dump(), json);
  }
  EXPECT_EQ(runHost({"prefs", "delete", device_, "com.orvane.test", "-Key"}).exitCode, 0);
  EXPECT_EQ(readPref(device_, "com.orvane.test")->dump(), "{}");
}

TEST_F(PrefsWriteValueTest, AKeyThatIsNotUtf8IsRefused) {
  const std::string key = "K\xff";
  ASSERT_EQ(write("Other", "1").exitCode, 0);
  const auto before = treeSnapshot(device_);
  const std::vector<std::vector<std::string>> commands = {
      {"prefs", "write", device_, "com.orvane.test", key, "1"},
      {"prefs", "read", device_, "com.orvane.test", key},
      {"prefs", "delete", device_, "com.orvane.test", key},
  };
  for (const auto& command : commands) {
    const HostResult result = runHost(command);
    EXPECT_EQ(result.exitCode, 2) << command[1];
    EXPECT_EQ(result.err, "kbmigrate: error: KEY is not valid UTF-8 (at byte 2); see kbmigrate prefs " + command[1] +
                              " --help\n");
  }
  EXPECT_EQ(treeSnapshot(device_), before);
}

}  // namespace
}  // namespace kb::testing
