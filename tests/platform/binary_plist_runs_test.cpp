// Large containers, whose entries the binary writer splits into runs written
// on several threads.
#include <gtest/gtest.h>

#include <string>

#include "platform/binary_plist.h"
#include "platform/plist_codec.h"
#include "tests/platform/plist_test_support.h"

namespace kb {
namespace {

using plist::kChunkEntries;
using plist::kLargeContainer;
using plist_testing::strictForm;

std::string encode(const PrefValue& value, size_t threads) {
  plist_testing::StringSink sink;
  plist::writeBinaryPlist(value, sink, threads);
  sink.flush();
  return std::move(sink.bytes);
}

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

TEST(BinaryPlistRuns, LargeValuesReadBackAndDoNotDependOnTheThreads) {
  PrefDict nested = dictOf(kLargeContainer + 3);
  nested.set("inner", arrayOf(kLargeContainer));
  nested.set("small", PrefValue(dictOf(10)));
  PrefDict erased = dictOf(kLargeContainer + kChunkEntries);
  for (size_t i = 0; i < kChunkEntries; i += 3) erased.erase("\u00e9l\u00e9ment " + std::to_string(i * 7));
  PrefDict root;
  root.set("big", arrayOf(kLargeContainer + 1));
  root.set("tail", PrefValue("end"));
  struct Case {
    const char* name;
    PrefValue value;
  };
  const Case cases[] = {
      {"dictionary below the threshold", PrefValue(dictOf(kLargeContainer - 1))},
      {"dictionary at the threshold", PrefValue(dictOf(kLargeContainer))},
      {"array with a short last run", arrayOf(kLargeContainer + kChunkEntries / 2)},
      {"large containers inside a large one", PrefValue(nested)},
      {"dictionary with erased entries", PrefValue(erased)},
      {"large array below the root", PrefValue(root)},
  };
  // Compared with EXPECT_TRUE: a failure would print megabytes otherwise.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string serial = encode(c.value, 1);
    EXPECT_TRUE(encode(c.value, 3) == serial);
    EXPECT_TRUE(encode(c.value, 8) == serial);
    const PlistReadResult read = decodePlist(serial);
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_TRUE(strictForm(*read.value) == strictForm(c.value));
  }
}

// A string repeated in every element is stored once per run: once in a
// container below the threshold, once for each run from the threshold on.
TEST(BinaryPlistRuns, EachRunStoresItsOwnStrings) {
  const auto copiesOf = [](const std::string& bytes, const std::string& text) {
    size_t n = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++n;
    return n;
  };
  const std::string text = "recurring value";
  const size_t runs = kLargeContainer / kChunkEntries;
  const std::pair<size_t, size_t> cases[] = {
      {kLargeContainer - 1, 1}, {kLargeContainer, runs}, {kLargeContainer + 1, runs + 1}};
  for (const auto& [count, copies] : cases) {
    SCOPED_TRACE(count);
    const PrefValue value(PrefValue::Array(count, PrefValue(text)));
    EXPECT_EQ(copiesOf(encode(value, 4), text), copies);
  }
}

}  // namespace
}  // namespace kb
