// After a write that could not be made durable, the store writes nothing
// more, so that a move never persists the deletion of its source while its
// destination is not on disk.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/store/file_preference_store.h"
#include "tests/platform/store/file_store_fixture.h"

namespace kb::testing {
namespace {

// A name the store accepts but whose file name the file system refuses, so
// that every write of it fails.
const std::string kUnwritable(250, 'd');

TEST(FileStoreWriteFailure, StopsWritingSoThatAMovedValueIsNotLost) {
  ScratchDevice device;
  device.put("source", dictOf({{"Key", PrefValue("value")}}));
  std::ostringstream warnings;
  {
    FilePreferenceStore store(posixFileSystem(), device.path(), warnings);
    ASSERT_TRUE(store.sharedDomainFor(kUnwritable));
    // A move: the destination is written and synchronized, then the source
    // deleted.
    store.setValue("Key", PrefValue("value"), kUnwritable);
    store.synchronize(kUnwritable);
    store.setValue("Key", std::nullopt, std::string("source"));
    store.synchronize(std::string("source"));
    store.setValue("Other", PrefValue::integer(1), std::string("third"));
    store.commitPendingWrites();
    ASSERT_TRUE(store.failure());
    EXPECT_EQ(store.failure()->kind, StoreFailure::Kind::WriteFailed);
    // Nothing counts as stored but what the files held.
    EXPECT_TRUE(store.storedContent(kUnwritable).value_or(PrefDict()).empty());
    EXPECT_EQ(store.storedContent("source"), dictOf({{"Key", PrefValue("value")}}));
    EXPECT_TRUE(store.storedContent("third").value_or(PrefDict()).empty());
  }
  const std::optional<PrefDict> source = device.read("source");
  ASSERT_TRUE(source);
  EXPECT_EQ(describe(source->contains("Key") ? OptionalValue(*source->find("Key")) : std::nullopt), "value");
  EXPECT_FALSE(device.read("third"));
  EXPECT_EQ(warnings.str(), "");
}

TEST(FileStoreWriteFailure, ReportsSuccessWhenEveryWriteWasMade) {
  ScratchDevice device;
  std::ostringstream warnings;
  FilePreferenceStore store(posixFileSystem(), device.path(), warnings);
  store.setValue("Key", PrefValue("value"), std::string("domain"));
  store.commitPendingWrites();
  EXPECT_FALSE(store.failure());
  EXPECT_EQ(store.storedContent("domain"), dictOf({{"Key", PrefValue("value")}}));
  EXPECT_TRUE(device.read("domain"));
}

}  // namespace
}  // namespace kb::testing
