// Containers of tens of thousands of children, as the largest domains hold:
// every object written once, references as narrow as they can be, damage
// found wherever it lies and the nesting limit kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/plist/plist_codec.h"
#include "tests/platform/plist/plist_test_support.h"

namespace kb {
namespace {

using namespace std::string_literals;
using plist_testing::be;
using plist_testing::strictForm;

// With 4-byte references, as containers of this size need.
std::string bplist(const std::vector<std::string>& objects) { return plist_testing::bplist(objects, 4); }

// As many children as a large usage history holds, and more than a
// reference of two bytes can number.
constexpr size_t kChildren = 50000;

// A container marker for `count` children (count >= 15).
std::string marker(char kind, size_t count) { return std::string(1, static_cast<char>(kind | 0xF)) + "\x12"s + be(count, 4); }

// An array (object 0) of `count` elements, element i being object
// elementOf(i); the objects after the array are `rest`.
template <typename ElementOf>
std::string largeArray(size_t count, ElementOf elementOf, const std::vector<std::string>& rest) {
  std::string array = marker('\xA0', count);
  for (size_t i = 0; i < count; ++i) array += be(elementOf(i), 4);
  std::vector<std::string> objects{array};
  objects.insert(objects.end(), rest.begin(), rest.end());
  return bplist(objects);
}

std::string encode(const PrefValue& value) { return encodePlist(value, PlistFormat::Binary); }

// Entry i: every scalar type in turn, strings that repeat (ASCII and not),
// and now and then a small container.
PrefValue element(size_t i) {
  switch (i % 9) {
    case 0:
      return PrefValue("shared");
    case 1:
      return PrefValue("caf\u00e9 \U0001F600 " + std::to_string(i % 50));
    case 2:
      return PrefValue::integer(static_cast<int64_t>(i) * -7919);
    case 3:
      return PrefValue::unsignedInteger(~uint64_t{0} - i);
    case 4:
      return PrefValue::real(static_cast<double>(i) / 3);
    case 5:
      return PrefValue::boolean(i % 2 == 0);
    case 6:
      return PrefValue::date(static_cast<double>(i) * 0.5);
    case 7:
      return PrefValue::data(PrefValue::Data(i % 20, static_cast<uint8_t>(i)));
    default:
      return PrefValue(PrefValue::Array{PrefValue::date(static_cast<double>(i)), PrefValue("shared"),
                                        PrefValue(PrefDict())});
  }
}

PrefValue arrayOf(size_t count) {
  PrefValue::Array a;
  for (size_t i = 0; i < count; ++i) a.push_back(element(i));
  return PrefValue(std::move(a));
}

PrefDict dictOf(size_t count) {
  PrefDict d;
  for (size_t i = 0; i < count; ++i) d.set("\u00e9l\u00e9ment " + std::to_string(i), element(i));
  return d;
}

// The trailer of a binary property list.
struct Trailer {
  size_t offsetSize = 0;
  size_t refSize = 0;
  uint64_t objects = 0;
  uint64_t table = 0;
};

uint64_t readBE(const std::string& bytes, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t k = 0; k < n; ++k) v = v << 8 | static_cast<uint8_t>(bytes[at + k]);
  return v;
}

Trailer trailerOf(const std::string& bytes) {
  const size_t at = bytes.size() - 32;
  return Trailer{static_cast<uint8_t>(bytes[at + 6]), static_cast<uint8_t>(bytes[at + 7]), readBE(bytes, at + 8, 8),
                 readBE(bytes, at + 24, 8)};
}

size_t widthOf(uint64_t v) { return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8; }

// Every number has an object of its own before the offset table, and the
// references are as narrow as the number of objects allows.
void expectEveryNumberItsObject(const std::string& bytes) {
  const Trailer trailer = trailerOf(bytes);
  ASSERT_EQ(bytes.size(), trailer.table + trailer.objects * trailer.offsetSize + 32);
  EXPECT_EQ(trailer.refSize, widthOf(trailer.objects - 1));
  std::vector<uint64_t> offsets(trailer.objects);
  for (uint64_t i = 0; i < trailer.objects; ++i) {
    offsets[i] = readBE(bytes, trailer.table + i * trailer.offsetSize, trailer.offsetSize);
  }
  std::sort(offsets.begin(), offsets.end());
  EXPECT_GE(offsets.front(), 8u);
  EXPECT_LT(offsets.back(), trailer.table);
  EXPECT_TRUE(std::adjacent_find(offsets.begin(), offsets.end()) == offsets.end());
}

// Key i of a large dictionary: an array of one to three dates.
PrefDict datesHistory(size_t count) {
  PrefDict d;
  for (size_t i = 0; i < count; ++i) {
    PrefValue::Array dates;
    for (size_t k = 0; k <= i % 3; ++k) dates.push_back(PrefValue::date(static_cast<double>(i * 3 + k)));
    d.set("\U0001F600 " + std::to_string(i), PrefValue(std::move(dates)));
  }
  return d;
}

// Values that are the keys of entries far apart, and strings that recur
// a little more than the writer's table of recent strings apart.
PrefValue recurringFarApart() {
  const size_t count = kChildren + 5;
  PrefDict d;
  for (size_t i = 0; i < count; ++i) d.set("k" + std::to_string(i), PrefValue("k" + std::to_string((i + 6000) % count)));
  PrefValue::Array strings;
  for (size_t i = 0; i < kChildren; ++i) strings.push_back(PrefValue("s" + std::to_string(i % 4103)));
  d.set("strings", PrefValue(std::move(strings)));
  return PrefValue(std::move(d));
}

TEST(PlistLargeContainerTest, LargeValuesWriteEveryObjectOnceAndReadBack) {
  PrefDict nested = dictOf(kChildren + 3);
  nested.set("inner", arrayOf(kChildren));
  nested.set("small", PrefValue(dictOf(10)));
  PrefDict erased = dictOf(kChildren + 2048);
  for (size_t i = 0; i < 2048; i += 3) erased.erase("\u00e9l\u00e9ment " + std::to_string(i * 7));
  PrefDict root;
  root.set("big", arrayOf(kChildren + 1));
  root.set("tail", PrefValue("end"));
  struct Case {
    const char* name;
    PrefValue value;
  };
  const Case cases[] = {
      {"large dictionary", PrefValue(dictOf(kChildren))},
      {"large array", arrayOf(kChildren + 1024)},
      {"large containers inside a large one", PrefValue(nested)},
      {"dictionary with erased entries", PrefValue(erased)},
      {"large array below the root", PrefValue(root)},
      {"arrays of dates in a large dictionary", PrefValue(datesHistory(kChildren + 100))},
      {"strings recurring far apart", recurringFarApart()},
  };
  // Compared with EXPECT_TRUE: a failure would print megabytes otherwise.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = encode(c.value);
    expectEveryNumberItsObject(bytes);
    const PlistReadResult read = decodePlist(bytes);
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_TRUE(strictForm(*read.value) == strictForm(c.value));
  }
}

// The width of the references follows from the objects written, recurring
// strings stored once, not from every string counted.
TEST(PlistLargeContainerTest, ReferencesAreAsNarrowAsTheObjectsWrittenAllow) {
  const auto strings = [](size_t count, size_t distinct) {
    PrefValue::Array a;
    for (size_t i = 0; i < count; ++i) a.push_back(PrefValue("s" + std::to_string(i % distinct)));
    return PrefValue(std::move(a));
  };
  PrefDict mixed;
  mixed.set("large", PrefValue(PrefValue::Array(65000, PrefValue::integer(1))));
  mixed.set("same", strings(600, 1));
  struct Case {
    const char* name;
    PrefValue value;
    size_t objects;
  };
  const Case cases[] = {
      {"one string repeated", strings(300, 1), 2},
      {"255 strings", strings(255, 255), 256},
      {"256 strings", strings(256, 256), 257},
      {"one string repeated beside a large array", PrefValue(mixed), 65006},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = encode(c.value);
    EXPECT_EQ(trailerOf(bytes).objects, c.objects);
    expectEveryNumberItsObject(bytes);
    const PlistReadResult read = decodePlist(bytes);
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_TRUE(strictForm(*read.value) == strictForm(c.value));
  }
}

// A string repeated in every element is stored once, whatever the size of
// its container.
TEST(PlistLargeContainerTest, ARepeatedStringIsStoredOnce) {
  const auto copiesOf = [](const std::string& bytes, const std::string& text) {
    size_t n = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
    return n;
  };
  const std::string text = "recurring value";
  for (const size_t count : {size_t{1}, size_t{1000}, kChildren}) {
    SCOPED_TRACE(count);
    const PrefValue value(PrefValue::Array(count, PrefValue(text)));
    EXPECT_EQ(copiesOf(encode(value), text), 1u);
  }
}

TEST(PlistLargeContainerTest, LargeValuesReadBackEqual) {
  PrefDict history;
  PrefValue::Array recents;
  for (size_t i = 0; i < kChildren; ++i) {
    const std::string key = "k" + std::to_string(i) + (i % 3 ? "" : " ☝️");
    PrefValue::Array dates{PrefValue::date(1e8 + static_cast<double>(i))};
    if (i % 2) dates.push_back(PrefValue::date(-86401));
    history.set(key, i % 7 ? PrefValue(dates) : PrefValue(PrefDict()));
    recents.push_back(i % 5 ? PrefValue(key) : PrefValue::integer(static_cast<int64_t>(i)));
  }
  PrefDict root;
  root.set("history", PrefValue(history));
  root.set("recents", PrefValue(recents));
  root.set("large at the top", PrefValue(PrefValue::Array(kChildren, PrefValue("same"))));

  for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
    const PlistReadResult read = decodePlist(encodePlist(PrefValue(root), format));
    ASSERT_TRUE(read.value) << read.error;
    // Compared whole, not printed: the forms run to megabytes.
    EXPECT_TRUE(strictForm(*read.value) == strictForm(PrefValue(root)));
  }
}

TEST(PlistLargeContainerTest, ARepeatedKeyKeepsItsFirstPlaceWithTheLastValue) {
  // Keys k0 ... k(n-2), then k1 again with the value 7.
  const size_t n = kChildren;
  std::string dict = marker('\xD0', n);
  for (size_t i = 0; i < n; ++i) dict += be(1 + (i + 1 < n ? i : 1), 4);
  for (size_t i = 0; i < n; ++i) dict += be(i + 1 < n ? n : n + 1, 4);
  std::vector<std::string> objects{dict};
  for (size_t i = 0; i + 1 < n; ++i) {
    const std::string key = "k" + std::to_string(i);
    objects.push_back(static_cast<char>(0x50 | key.size()) + key);
  }
  objects.push_back("\x10\x01");
  objects.push_back("\x10\x07");

  const PlistReadResult read = decodePlist(bplist(objects));
  ASSERT_TRUE(read.value) << read.error;
  const PrefDict& d = *read.value->asDict();
  ASSERT_EQ(d.size(), n - 1);
  const auto second = std::next(d.begin());
  EXPECT_EQ(second->key, "k1");
  EXPECT_EQ(second->value.integerValue(), 7);
  EXPECT_EQ(d.find("k0")->integerValue(), 1);
}

TEST(PlistLargeContainerTest, DamageIsFoundWhereverItLies) {
  const std::string good = "\x51x";
  struct Case {
    const char* name;
    std::string file;
    const char* error;
  };
  const Case cases[] = {
      // Two bad elements in later chunks: the first one in order is reported.
      {"first damage in order",
       largeArray(kChildren, [](size_t i) { return i == 30000 ? 2 : i == 40000 ? 3 : 1; },
                  {good, "\x80\x01", "\x51\xC3"}),
       "byte 200016: the object is a UID"},
      {"element referring back to its array", largeArray(kChildren, [](size_t i) { return i == 45000 ? 0 : 1; }, {good}),
       "byte 8: the array contains itself"},
      {"nested element referring back to its array",
       largeArray(kChildren, [](size_t i) { return i == 45000 ? 2 : 1; }, {good, "\xA1"s + be(0, 4)}),
       "byte 8: the array contains itself"},
      // Every element shares one array of 1,000 strings: 50 million values.
      {"shared elements expanding beyond the budget",
       largeArray(kChildren, [](size_t) { return 1; },
                  {marker('\xA0', 1000) + [] {
                     std::string refs;
                     for (int i = 0; i < 1000; ++i) refs += be(2, 4);
                     return refs;
                   }(),
                   good}),
       "expand beyond a plausible size (more than 64 MiB of content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PlistReadResult read = decodePlist(c.file);
    EXPECT_FALSE(read.value);
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
  }
}

TEST(PlistLargeContainerTest, NestingLimitCountsTheLevelsAboveALargeContainer) {
  // 511 arrays, each holding the next, around a large array whose elements
  // are empty arrays: 513 levels, one too many; without the empty arrays'
  // level it reads.
  auto file = [](bool elementsAreArrays) {
    std::vector<std::string> objects;
    const size_t outer = kMaxPlistDepth - 1;
    for (size_t i = 0; i < outer; ++i) objects.push_back("\xAF\x10\x01"s + be(i + 1, 4));
    std::string large = marker('\xA0', kChildren);
    for (size_t i = 0; i < kChildren; ++i) large += be(outer + 1, 4);
    objects.push_back(large);
    objects.push_back(elementsAreArrays ? "\xA0"s : "\x51x"s);
    return bplist(objects);
  };
  const PlistReadResult tooDeep = decodePlist(file(true));
  EXPECT_FALSE(tooDeep.value);
  EXPECT_NE(tooDeep.error.find("values are nested deeper than 512 levels"), std::string::npos) << tooDeep.error;
  EXPECT_TRUE(decodePlist(file(false)).value);
}

}  // namespace
}  // namespace kb
