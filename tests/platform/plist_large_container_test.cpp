// Containers large enough that their children are read in chunks, on
// several threads where the machine has them: the result must be that of
// reading them in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/plist_codec.h"
#include "tests/platform/plist_test_support.h"

namespace kb {
namespace {

using namespace std::string_literals;
using plist_testing::be;
using plist_testing::strictForm;

// With 4-byte references, as containers of this size need.
std::string bplist(const std::vector<std::string>& objects) { return plist_testing::bplist(objects, 4); }

// More children than one chunk holds, several times over.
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
  auto second = ++d.begin();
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
