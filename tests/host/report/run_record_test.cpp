// The record of a run: the changed domains as first read against what their
// files hold once the store has committed, in the order of their first
// changes, and every change in the trace.
#include "host/report/run_record.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/platform/store/file_store_fixture.h"

namespace kb::testing {
namespace {

struct Recorded {
  ScratchDevice device;
  std::ostringstream warnings;
  FilePreferenceStore store{posixFileSystem(), device.path(), warnings};
  PosixFileManager files{posixFileSystem(), device.path() + "/Library"};
  host::RunRecorder recorder{store, files, device.path()};
};

TEST(RunRecord, ReportsFirstReadAndLastContentInTheOrderOfFirstChange) {
  Recorded run;
  run.device.put("b", dictOf({{"K", PrefValue("old")}}));
  run.device.put("same", dictOf({{"K", PrefValue("v")}}));
  host::RunRecorder& recorder = run.recorder;
  recorder.setValue("K", PrefValue("new"), "b");
  recorder.setValue("N", PrefValue::integer(1), "a");
  recorder.setValue("K", PrefValue("other"), "same");
  recorder.synchronize("same");
  recorder.setValue("K", PrefValue("v"), "same");
  recorder.synchronize("b");
  recorder.setValue("K", PrefValue("newest"), "b");
  run.store.commitPendingWrites();

  const std::vector<host::DomainReport> changes = recorder.domainChanges();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].domain, "b");
  ASSERT_EQ(changes[0].changed.size(), 1u);
  EXPECT_EQ(changes[0].changed[0].key, "K");
  EXPECT_EQ(changes[0].changed[0].before, PrefValue("old"));
  EXPECT_EQ(changes[0].changed[0].after, PrefValue("newest"));
  EXPECT_TRUE(changes[0].added.empty() && changes[0].removed.empty());
  EXPECT_EQ(changes[1].domain, "a");
  EXPECT_EQ(changes[1].added, dictOf({{"N", PrefValue::integer(1)}}));
  EXPECT_TRUE(changes[1].removed.empty() && changes[1].changed.empty());
  // Each change that changed a value, "same" both ways.
  EXPECT_EQ(recorder.takeTrace().size(), 5u);
}

// A write that fails stops the store: the domains report what reached the
// disk, while the trace keeps what the run did.
TEST(RunRecord, AfterAFailedWriteReportsWhatReachedTheDisk) {
  Recorded run;
  const std::string unwritable(250, 'd');
  run.recorder.setValue("K", PrefValue("v"), "written");
  run.recorder.setValue("K", PrefValue("v"), unwritable);
  run.store.commitPendingWrites();
  ASSERT_TRUE(run.store.failure());

  const std::vector<host::DomainReport> changes = run.recorder.domainChanges();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].domain, "written");
  EXPECT_EQ(changes[0].added, dictOf({{"K", PrefValue("v")}}));
  EXPECT_EQ(run.recorder.takeTrace().size(), 2u);
}

}  // namespace
}  // namespace kb::testing
