#include "platform/string_element_set.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace kb {
namespace {

// The strings a set holds must be exactly the distinct strings of the array,
// through the table's growth and its probe runs wrapping around the end,
// whether they come as text or as values.
TEST(StringElementSet, AppendsEachStringOnceAcrossGrowth) {
  PrefValue::Array array = {PrefValue("a"), PrefValue::integer(7), PrefValue("b"), PrefValue("a")};
  StringElementSet set;
  set.assign(array);
  std::set<std::string> expected = {"a", "b"};
  PrefValue::Array reference = array;
  for (int i = 0; i < 3000; ++i) {
    const std::string s = std::to_string((i * 7919) % 1000);
    const bool appended = i % 2 ? set.appendIfAbsent(array, s) : set.appendElementIfAbsent(array, PrefValue(s));
    EXPECT_EQ(appended, expected.insert(s).second) << s;
    if (appended) reference.emplace_back(s);
  }
  EXPECT_FALSE(set.appendIfAbsent(array, "a"));
  EXPECT_FALSE(set.appendIfAbsent(array, "b"));
  EXPECT_TRUE(set.appendIfAbsent(array, ""));
  reference.emplace_back("");
  EXPECT_EQ(PrefValue(array), PrefValue(reference));
}

}  // namespace
}  // namespace kb
