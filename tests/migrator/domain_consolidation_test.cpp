/*
 * Tests the step that moves a configured list of keys from the old preference domain to the new
 * keyboard domain. For each listed key found in the old domain, the value is copied unless the new
 * domain already has one, and the old key is then deleted. The order of operations is checked as
 * closely as the values, because a copy must be flushed before its source disappears. Both log
 * lines are expected even when there is nothing to move.
 */
#include <gtest/gtest.h>

#include "migrator/keyboard_migrator.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::StoreOp;
using testing::TestPlatform;
using Strings = std::vector<std::string>;

constexpr const char* kOld = "com.orvane.Preferences";
constexpr const char* kNew = "com.orvane.keyboard.preferences";
const Strings kLogLines = {"Migrating all keyboard preferences to new domain",
                           "Migrated all keyboard preferences to new domain"};

// A nested value, to show that dictionaries are moved whole. It is built anew for the comparison,
// which goes by content.
PrefValue sampleDict() {
  PrefDict d;
  d.set("a", PrefValue::integer(1));
  return PrefValue(d);
}

TEST(DomainConsolidation, MovesListedKeysAndLetsTheNewDomainWin) {
  TestPlatform tp;
  // Covers the four combinations of presence in the two domains, plus a dictionary. NewOnly and
  // Neither have nothing in the old domain and so must cause no change.
  tp.inputModes.data().keyboardPreferenceKeys = {"Both", "OldOnly", "NewOnly", "Neither", "Dict"};
  tp.store.put(kOld, "Both", PrefValue("old"));
  tp.store.put(kNew, "Both", PrefValue("new"));
  tp.store.put(kOld, "OldOnly", PrefValue::boolean(false));
  tp.store.put(kNew, "NewOnly", PrefValue::integer(7));
  tp.store.put(kOld, "Dict", sampleDict());
  tp.store.put(kOld, "Unlisted", PrefValue("stays"));

  KeyboardMigrator().migrateAllPreferencesToNewDomain();

  // The key list is requested once, for the new domain and not for the old one.
  EXPECT_EQ(tp.inputModes.configuredDomainsAsked, Strings{kNew});
  EXPECT_EQ(tp.store.contents(kOld).keys(), Strings{"Unlisted"});
  EXPECT_EQ(tp.store.peek(kNew, "Both"), OptionalValue(PrefValue("new")));
  EXPECT_EQ(tp.store.peek(kNew, "OldOnly"), OptionalValue(PrefValue::boolean(false)));
  EXPECT_EQ(tp.store.peek(kNew, "NewOnly"), OptionalValue(PrefValue::integer(7)));
  EXPECT_EQ(tp.store.peek(kNew, "Dict"), OptionalValue(sampleDict()));
  // Each copy is flushed before the old key goes; the old domain once at the end.
  EXPECT_EQ(tp.store.changeTrace(),
            (Strings{"delete com.orvane.Preferences Both", "set com.orvane.keyboard.preferences OldOnly",
                     "sync com.orvane.keyboard.preferences", "delete com.orvane.Preferences OldOnly",
                     "set com.orvane.keyboard.preferences Dict", "sync com.orvane.keyboard.preferences",
                     "delete com.orvane.Preferences Dict", "sync com.orvane.Preferences"}));
  EXPECT_EQ(tp.log.lines, kLogLines);
}

TEST(DomainConsolidation, SecondRunOnlyFlushesTheOldDomain) {
  TestPlatform tp;
  tp.inputModes.data().keyboardPreferenceKeys = {"K"};
  tp.store.put(kOld, "K", PrefValue("v"));
  KeyboardMigrator().migrateAllPreferencesToNewDomain();
  const PrefDict oldAfterFirst = tp.store.contents(kOld);
  const PrefDict newAfterFirst = tp.store.contents(kNew);
  // Clears the record of the first run, so the trace below holds the second run alone.
  tp.store.clearOps();

  KeyboardMigrator().migrateAllPreferencesToNewDomain();

  EXPECT_EQ(tp.store.contents(kOld), oldAfterFirst);
  EXPECT_EQ(tp.store.contents(kNew), newAfterFirst);
  // K left the old domain in the first run, so the second finds nothing to copy or delete, and a
  // repeated run is harmless to both domains.
  EXPECT_EQ(tp.store.changeTrace(), Strings{"sync com.orvane.Preferences"});
}

TEST(DomainConsolidation, EmptyKeyListStillFlushesTheOldDomainOnce) {
  TestPlatform tp;
  // K is stored but not listed, so it must cause neither a copy nor a deletion.
  tp.store.put(kOld, "K", PrefValue("v"));
  KeyboardMigrator().migrateAllPreferencesToNewDomain();
  EXPECT_EQ(tp.store.changeTrace(), Strings{"sync com.orvane.Preferences"});
  EXPECT_EQ(tp.log.lines, kLogLines);
}

TEST(DomainConsolidation, MissingDomainTouchesNothingButLogsBothLines) {
  for (const char* missing : {kOld, kNew}) {
    TestPlatform tp;
    tp.inputModes.data().keyboardPreferenceKeys = {"K"};
    tp.store.put(kOld, "K", PrefValue("old"));
    tp.store.makeUnresolvable(missing);

    KeyboardMigrator().migrateAllPreferencesToNewDomain();

    // Only lookups are allowed, so the step has to resolve both domains before it reads or writes
    // a key. If it deleted from the old domain while the new one was missing, the setting would be
    // lost.
    for (const StoreOp& op : tp.store.ops()) EXPECT_EQ(op.kind, StoreOp::Kind::Resolve) << missing << " " << op.key;
    EXPECT_EQ(tp.store.peek(kOld, "K"), OptionalValue(PrefValue("old"))) << missing;
    EXPECT_EQ(tp.log.lines, kLogLines) << missing;
  }
}

}  // namespace
}  // namespace kb
