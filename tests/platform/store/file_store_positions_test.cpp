// Changes at every position where the store's values and codecs change their
// layout: a dictionary's index and its growth, the length of strings held in
// place, an array's growth, the count that no longer fits a marker, the width
// of references, and containers of tens of thousands of entries. Each change
// is made as a step makes it, on values copied out of the store, and must
// reach the file in both forms.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "platform/store/file_preference_store.h"
#include "tests/platform/plist/plist_test_support.h"
#include "tests/platform/store/file_store_fixture.h"

namespace kb {
namespace {

using plist_testing::strictForm;
using testing::ScratchDevice;
using testing::writeBytes;

// About a thousand entries: a dictionary whose index has grown several times.
constexpr size_t kThousand = 1024;

std::string key(size_t i) { return "k" + std::to_string(i); }

PrefDict numbered(size_t count) {
  PrefDict d;
  for (size_t i = 0; i < count; ++i) d.set(key(i), PrefValue::integer(static_cast<int64_t>(i)));
  return d;
}

PrefValue numbers(size_t count) {
  PrefValue::Array a;
  for (size_t i = 0; i < count; ++i) a.push_back(PrefValue::integer(static_cast<int64_t>(i)));
  return PrefValue(a);
}

struct Case {
  std::string what;
  PrefDict before;
  // Changes the domain's content, as the store gave it out.
  std::function<void(PrefDict&)> change;
};

std::vector<Case> cases() {
  std::vector<Case> out;
  // Domains of `size` keys, changed at the given positions.
  const std::pair<size_t, std::vector<size_t>> domains[] = {
      {8, {0, 7}},
      {9, {7, 8}},
      {13, {0, 12}},
      {15, {14}},
      {128, {127}},
      {kThousand, {kThousand - 1}},
      {kThousand + 1, {0, kThousand - 1, kThousand}},
      {2 * kThousand + 1, {kThousand, 2 * kThousand - 1, 2 * kThousand}},
      {32769, {0, 2047, 2048, 32767, 32768}},
  };
  for (const auto& [size, positions] : domains) {
    for (size_t p : positions) {
      const std::string at = std::to_string(size) + " keys, at " + std::to_string(p);
      out.push_back({"replace in " + at, numbered(size), [p](PrefDict& d) { d.set(key(p), PrefValue("X")); }});
      out.push_back({"delete in " + at, numbered(size), [p](PrefDict& d) { d.erase(key(p)); }});
      PrefDict holding;
      holding.set("before", PrefValue::boolean(true));
      holding.set("v", PrefValue(numbered(size)));
      out.push_back({"replace inside a value of " + at, holding,
                     [p](PrefDict& d) { d.find("v")->asDict()->set(key(p), PrefValue("X")); }});
    }
  }
  for (size_t count : {1, 2, 3, 4, 5, 7, 10, 14, 15, 16, 1025}) {
    PrefDict holding;
    holding.set("a", numbers(count));
    out.push_back({"replace the last of " + std::to_string(count) + " elements", holding,
                   [](PrefDict& d) { d.find("a")->asArray()->back() = PrefValue("X"); }});
  }
  for (size_t length : {13, 14, 15, 16}) {
    PrefDict holding;
    holding.set(std::string(length, 'k'), PrefValue(std::string(length, 'v')));
    out.push_back({"change the last byte of a string of " + std::to_string(length), holding, [length](PrefDict& d) {
                     *d.find(std::string(length, 'k')) = PrefValue(std::string(length - 1, 'v') + "w");
                   }});
    out.push_back({"rename a key of " + std::to_string(length), holding, [length](PrefDict& d) {
                     d.erase(std::string(length, 'k'));
                     d.set(std::string(length - 1, 'k') + "l", PrefValue("v"));
                   }});
  }
  return out;
}

TEST(FileStorePositions, EveryChangeReachesTheFile) {
  for (const Case& c : cases()) {
    PrefDict expected = c.before;
    c.change(expected);
    for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
      SCOPED_TRACE(c.what + (format == PlistFormat::Binary ? " / binary" : " / XML"));
      ScratchDevice dev;
      dev.put("d", c.before, format);
      std::ostringstream warnings;
      {
        FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
        PrefDict content;
        const std::vector<std::string> names = store.copyKeyList("d").value_or(std::vector<std::string>{});
        for (const std::string& name : names) content.set(name, *store.copyValue(name, "d"));
        c.change(content);
        for (const auto& entry : c.before) {
          if (!content.contains(entry.key)) store.setValue(entry.key, std::nullopt, "d");
        }
        for (const auto& entry : content) store.setValue(entry.key, entry.value, "d");
        store.commitPendingWrites();
        EXPECT_FALSE(store.failure());
      }
      const std::optional<PrefDict> written = dev.read("d");
      ASSERT_TRUE(written);
      // Compared whole, not printed: the forms of the large cases run long.
      EXPECT_TRUE(strictForm(PrefValue(*written)) == strictForm(PrefValue(expected)));
      EXPECT_EQ(warnings.str(), "");
    }
  }
}

}  // namespace
}  // namespace kb
