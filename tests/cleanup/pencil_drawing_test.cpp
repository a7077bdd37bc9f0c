/*
 * Checks how a stored pencil setting is copied from one preference domain to another under a
 * different key. Each test fills the store double, runs the migration and compares the stored
 * values, the log lines and the recorded store operations. The rule under test is that a value
 * already at the target wins by being present, and that the source is copied unchanged and left in
 * place.
 */
#include "cleanup/pencil_drawing.h"

#include <gtest/gtest.h>

#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::StoreOp;
using testing::TestPlatform;
using Strings = std::vector<std::string>;

constexpr const char* kVistrel = "com.orvane.Vistrel";
constexpr const char* kTarget = "UIPencilOnlyDrawWithPencilKey";
constexpr const char* kQuillery = "com.orvane.quillery";
constexpr const char* kSource = "ICOnlyDrawWithOrvanePencilKey";
constexpr const char* kStart = "MigratePrefersPencilOnlyDrawing";
constexpr const char* kExisting = "Existing vistrel value for prefersPencilDraws already exists";
constexpr const char* kNoSource = "No scriblo value found for PrefersPencilOnlyDrawing";

// Looks only at reads recorded for the source domain. The peek calls made before it in the table
// test must not count as reads, or the first case would fail.
bool readsSource(const TestPlatform& tp) {
  for (const StoreOp& op : tp.store.ops()) {
    if (op.kind == StoreOp::Kind::Read && op.domain == kQuillery) return true;
  }
  return false;
}

TEST(PencilOnlyDrawing, CarriesTheNotesValueOverWhenTheFrameworkHasNone) {
  struct Case {
    const char* name;
    OptionalValue target;
    OptionalValue source;
    OptionalValue expected;
    Strings lines;
  };
  const std::string migrating = "Migrating Scriblo setting for PrefersPencilOnlyDrawing with value: ";
  // The copied value keeps its type while the log shows a boolean reading of it: integer 0 stays
  // an integer and logs NO, and the string "YES" stays a string and also logs NO.
  const Case cases[] = {
      {"existing false wins", PrefValue::boolean(false), PrefValue::boolean(true), PrefValue::boolean(false),
       {kStart, kExisting}},
      {"true", std::nullopt, PrefValue::boolean(true), PrefValue::boolean(true), {kStart, migrating + "YES"}},
      {"number 0", std::nullopt, PrefValue::integer(0), PrefValue::integer(0), {kStart, migrating + "NO"}},
      {"string kept as is", std::nullopt, PrefValue("YES"), PrefValue("YES"), {kStart, migrating + "NO"}},
      {"neither", std::nullopt, std::nullopt, std::nullopt, {kStart, kNoSource}},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    if (c.target) tp.store.put(kVistrel, kTarget, *c.target);
    if (c.source) tp.store.put(kQuillery, kSource, *c.source);

    KBMigratePencilOnlyDrawing();

    EXPECT_EQ(tp.store.peek(kVistrel, kTarget), c.expected) << c.name;
    EXPECT_EQ(tp.store.peek(kQuillery, kSource), c.source) << c.name;
    EXPECT_EQ(tp.log.lines, c.lines) << c.name;
    // The source may be consulted only when the target is absent.
    EXPECT_EQ(readsSource(tp), !c.target) << c.name;
    EXPECT_EQ(tp.store.syncCount(kVistrel), 0) << c.name;
  }
}

TEST(PencilOnlyDrawing, UnresolvedDomains) {
  {
    TestPlatform tp;
    tp.store.put(kQuillery, kSource, PrefValue::boolean(true));
    tp.store.makeUnresolvable(kQuillery);
    KBMigratePencilOnlyDrawing();
    // A source domain that cannot be resolved looks the same in the log as one without a value.
    EXPECT_EQ(tp.log.lines, (Strings{kStart, kNoSource}));
    EXPECT_TRUE(tp.store.changeTrace().empty());
  }
  {
    TestPlatform tp;
    tp.store.put(kQuillery, kSource, PrefValue::boolean(true));
    tp.store.makeUnresolvable(kVistrel);
    KBMigratePencilOnlyDrawing();
    // Only the number of lines is fixed for a missing target domain, not the text of the second.
    EXPECT_EQ(tp.log.lines.size(), 2u);
    EXPECT_TRUE(tp.store.changeTrace().empty());
  }
}

TEST(PencilOnlyDrawing, WritesAlsoWithLoggingOffAndFindsItOnTheNextRun) {
  TestPlatform tp;
  tp.log.enabled = false;
  tp.store.put(kQuillery, kSource, PrefValue::boolean(true));

  KBMigratePencilOnlyDrawing();
  EXPECT_TRUE(tp.log.lines.empty());
  EXPECT_EQ(tp.store.peek(kVistrel, kTarget), OptionalValue(PrefValue::boolean(true)));

  tp.log.enabled = true;
  // Drops the operations of the first run, so the empty trace below speaks for the second run
  // alone.
  tp.store.clearOps();
  KBMigratePencilOnlyDrawing();
  EXPECT_EQ(tp.log.lines, (Strings{kStart, kExisting}));
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

}  // namespace
}  // namespace kb
