// Files that Python's plistlib wrote or reads (tools/make_interop_fixtures.py
// made them), each a form that standard writers produce: the store reads
// each as plistlib does, makes a change, and plistlib reads what it wrote
// as the changed content.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/store/file_preference_store.h"
#include "tests/platform/plist/plist_test_support.h"
#include "tests/platform/store/file_store_fixture.h"

namespace kb {
namespace {

using plist_testing::commandOutput;
using plist_testing::strictForm;
using testing::readBytes;
using testing::ScratchDevice;
using testing::writeBytes;

const std::string kFixtures = std::string(KB_SOURCE_DIR) + "/tests/platform/plist/interop/";

// Rewrites each file plistlib reads as a binary file of its own writing,
// which our reader then reads: what plistlib made of the file.
constexpr const char* kRedump =
    "import plistlib, sys\n"
    "for src, dst in zip(sys.argv[1::2], sys.argv[2::2]):\n"
    "    with open(src, 'rb') as f: value = plistlib.load(f)\n"
    "    with open(dst, 'wb') as f: plistlib.dump(value, f, fmt=plistlib.FMT_BINARY, sort_keys=False)\n";

struct Case {
  const char* fixture;
  std::string key;
  PrefValue value;
  PlistFormat written;
  // What the store warns about, if anything.
  const char* warning;
};

TEST(PlistlibInterop, StandardFilesReadAndWriteBackAsPlistlibSeesThem) {
  if (!plist_testing::havePlistlib()) GTEST_SKIP() << "python3 is not available";
  const Case cases[] = {
      {"keys-1025.bplist", "k1024", PrefValue("X"), PlistFormat::Binary, ""},
      {"keys-1025.xml", "k1024", PrefValue("X"), PlistFormat::Xml, ""},
      {"shared-data.bplist", "added", PrefValue::boolean(true), PlistFormat::Binary, ""},
      {"shared-string.bplist", "added", PrefValue::boolean(true), PlistFormat::Binary, ""},
      {"utf16le.xml", "added", PrefValue("\u00fc"), PlistFormat::Xml, ""},
      {"utf16be.xml", "added", PrefValue("\u00fc"), PlistFormat::Xml, ""},
      {"latin1.xml", "added", PrefValue("\u00fc"), PlistFormat::Xml, ""},
      {"int16-negative.bplist", "added", PrefValue::integer(1), PlistFormat::Binary, ""},
      {"reals-beyond.xml", "added", PrefValue::integer(1), PlistFormat::Xml, ""},
      {"plain.xml", "k", PrefValue(std::string("a") + '\x01' + "b"), PlistFormat::Binary,
       "cannot hold U+0001 in the string at \"k\""},
      {"plain.xml", "k", PrefValue("\uFFFE"), PlistFormat::Binary, "cannot hold U+FFFE in the string at \"k\""},
      {"plain.xml", "key\uFFFF", PrefValue::integer(1), PlistFormat::Binary,
       "cannot hold U+FFFF in the key \"key\uFFFF\""},
  };
  // The changes are made first, each on a device of its own, and plistlib
  // then reads every file in one run.
  ScratchDevice scratch;
  writeBytes(scratch.path() + "/redump.py", kRedump);
  std::vector<std::unique_ptr<ScratchDevice>> devices;
  std::vector<PrefValue> read;
  std::string redump = "python3 " + scratch.path() + "/redump.py";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.fixture) + ", " + c.key);
    const std::string original = readBytes(kFixtures + c.fixture);
    const PlistReadResult decoded = decodePlist(original);
    ASSERT_TRUE(decoded.value) << decoded.error;
    read.push_back(*decoded.value);

    const ScratchDevice& dev = *devices.emplace_back(std::make_unique<ScratchDevice>());
    dev.makePreferences();
    writeBytes(dev.file("d"), original);
    std::ostringstream warnings;
    {
      FilePreferenceStore store(posixFileSystem(), dev.path(), warnings);
      store.setValue(c.key, c.value, "d");
      store.synchronize("d");
    }
    const std::string written = readBytes(dev.file("d"));
    EXPECT_EQ(decodePlist(written).format, c.written);
    if (c.written == PlistFormat::Xml) {
      EXPECT_EQ(written.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    }
    const std::string warned = warnings.str();
    if (*c.warning == '\0') {
      EXPECT_EQ(warned, "");
    } else {
      EXPECT_NE(warned.find(c.warning), std::string::npos) << warned;
      EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1);
    }
    const std::string seen = scratch.path() + "/" + std::to_string(i);
    redump += " " + kFixtures + c.fixture + " " + seen + ".before " + dev.file("d") + " " + seen + ".after";
  }
  ASSERT_EQ(commandOutput(redump), "");

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.fixture) + ", " + c.key);
    const std::string seen = scratch.path() + "/" + std::to_string(i);
    const PlistReadResult before = decodePlist(readBytes(seen + ".before"));
    const PlistReadResult after = decodePlist(readBytes(seen + ".after"));
    ASSERT_TRUE(before.value && after.value) << before.error << after.error;
    PrefDict expected = *read[i].asDict();
    expected.set(c.key, c.value);
    // Compared whole, not printed: some run long.
    EXPECT_TRUE(strictForm(*before.value) == strictForm(read[i])) << "read as plistlib reads it";
    EXPECT_TRUE(strictForm(*after.value) == strictForm(PrefValue(expected))) << "written as changed";
  }
}

}  // namespace
}  // namespace kb
