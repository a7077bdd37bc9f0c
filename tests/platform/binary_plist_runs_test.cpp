// Large containers, whose entries the binary writer splits into runs written
// on several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Values that are the keys of entries in other runs, and strings that recur
// a little more than a run apart.
PrefValue recurringAcrossRuns() {
  const size_t count = kLargeContainer + 5;
  PrefDict d;
  for (size_t i = 0; i < count; ++i) {
    d.set("k" + std::to_string(i), PrefValue("k" + std::to_string((i + 3 * kChunkEntries) % count)));
  }
  PrefValue::Array strings;
  for (size_t i = 0; i < kLargeContainer; ++i) {
    strings.push_back(PrefValue("s" + std::to_string(i % (kChunkEntries + 7))));
  }
  d.set("strings", PrefValue(std::move(strings)));
  return PrefValue(std::move(d));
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
      {"arrays of dates in a large dictionary", PrefValue(datesHistory(kLargeContainer + 100))},
      {"strings recurring across runs", recurringAcrossRuns()},
  };
  // Compared with EXPECT_TRUE: a failure would print megabytes otherwise.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string serial = encode(c.value, 1);
    EXPECT_TRUE(encode(c.value, 3) == serial);
    EXPECT_TRUE(encode(c.value, 8) == serial);
    expectEveryNumberItsObject(serial);
    const PlistReadResult read = decodePlist(serial);
    ASSERT_TRUE(read.value) << read.error;
    EXPECT_TRUE(strictForm(*read.value) == strictForm(c.value));
  }
}

// The width of the references follows from the objects written, recurring
// strings stored once, not from every string counted.
TEST(BinaryPlistRuns, ReferencesAreAsNarrowAsTheObjectsWrittenAllow) {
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
    const std::string bytes = encode(c.value, 4);
    EXPECT_EQ(trailerOf(bytes).objects, c.objects);
    expectEveryNumberItsObject(bytes);
    const PlistReadResult read = decodePlist(bytes);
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
