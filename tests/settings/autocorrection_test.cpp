/*
 * Checks when KBEnableAutocorrection turns autocorrection on, using a fake platform in place of a
 * real device. The function takes no arguments, so a test first creates a TestPlatform and sets
 * its versions, languages and keyboards, then makes the call and compares the recorded
 * autocorrection calls. Two tests vary one version fact while the rest would permit the change,
 * one checks the order in which the facts are read, and the last varies languages and keyboards.
 */
#include "settings/autocorrection.h"

#include <gtest/gtest.h>

#include "migrator/system_facts.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;
using Strings = std::vector<std::string>;

const Strings kRussianKeyboards = {"ru_RU@sw=Russian", "en_US@sw=QWERTY", "emoji@sw=Emoji"};
// Exactly one call with true. The empty list below means no call at all, so switching
// autocorrection off would fail those cases as well.
const std::vector<bool> kTurnedOn = {true};
const std::vector<bool> kUntouched = {};

// For VersionUnknown nothing is written, so the key is really absent rather than stored with a
// special number.
void storePrevious(TestPlatform& tp, int64_t previous) {
  if (previous != VersionUnknown) {
    tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(previous));
  }
}

// Records when each version fact is read, in order.
class FactReads : public PreferenceStoreWrapper, public MigrationHost {
 public:
  explicit FactReads(TestPlatform& tp) : PreferenceStoreWrapper(tp.store), device_(tp.device) {
    // Replaces both services of the platform with this object, so it must be created before the
    // call under test and stay alive during it. Reads still reach the platform's own store and
    // device.
    tp.services.store = this;
    tp.services.host = this;
  }
  using PreferenceStoreWrapper::copyValue;
  // The using declaration above keeps the other copyValue overloads visible, which this override
  // would otherwise hide. Only reads of the version key are noted.
  OptionalValue copyValue(const std::string& key, const std::string& domain) override {
    if (key == "LastSystemVersion") reads.push_back("previous");
    return PreferenceStoreWrapper::copyValue(key, domain);
  }
  std::optional<std::string> currentBuildVersionString() override {
    reads.push_back("build");
    return device_.build;
  }
  Strings reads;

 private:
  testing::FakeDeviceFacts& device_;
};

TEST(Autocorrection, GateOnThePreviousVersion) {
  struct Case {
    int64_t previous;
    bool runs;
  };
  // Versions up to 12 and an absent one let the change through, 13 does not. A stored -1 is
  // refused, unlike an absent version.
  const Case cases[] = {{11, true}, {12, true}, {13, false}, {VersionUnknown, true}, {-1, false}};
  for (const Case& c : cases) {
    // A new platform for each case keeps the recorded calls of one case out of the next.
    TestPlatform tp;
    storePrevious(tp, c.previous);
    tp.device.build = "13";
    tp.locale.languages = {"ru"};
    tp.inputModes.enabled = kRussianKeyboards;
    KBEnableAutocorrection();
    EXPECT_EQ(tp.inputModes.autocorrectionCalls, c.runs ? kTurnedOn : kUntouched) << c.previous;
  }
}

TEST(Autocorrection, GateOnTheCurrentBuild) {
  struct Case {
    std::optional<std::string> build;
    bool runs;
  };
  // "13A45" passes like the bare "13", so a suffix after the number is allowed; 12, 14 and an
  // absent build are refused.
  const Case cases[] = {{"13", true}, {"13A45", true}, {"12", false}, {"14", false}, {std::nullopt, false}};
  for (const Case& c : cases) {
    TestPlatform tp;
    storePrevious(tp, 12);
    tp.device.build = c.build;
    tp.locale.languages = {"ru"};
    tp.inputModes.enabled = kRussianKeyboards;
    KBEnableAutocorrection();
    EXPECT_EQ(tp.inputModes.autocorrectionCalls, c.runs ? kTurnedOn : kUntouched) << c.build.value_or("absent");
  }
}

TEST(Autocorrection, ReadsBothVersionFactsPreviousFirst) {
  // Version 13 already closes the gate by itself, yet the build must still be read, so returning
  // early after the first fact would fail here.
  for (int64_t previous : {int64_t{12}, int64_t{13}}) {
    TestPlatform tp;
    storePrevious(tp, previous);
    FactReads facts(tp);
    KBEnableAutocorrection();
    EXPECT_EQ(facts.reads, (Strings{"previous", "build"})) << previous;
  }
}

TEST(Autocorrection, NeedsTheFirstLanguagesExactKeyboardSet) {
  struct Case {
    const char* name;
    Strings languages;
    std::optional<Strings> keyboards;
    bool turnedOn;
  };
  // The keyboards must match in content, number and order: the same three Russian entries in
  // another order fail, and so does a fourth one. Only the first language counts, with or without
  // a region.
  const Case cases[] = {
      {"russian", {"ru-RU", "en"}, kRussianKeyboards, true},
      {"russian with underscore region", {"ru_RU"}, kRussianKeyboards, true},
      {"russian, other order", {"ru"}, Strings{"en_US@sw=QWERTY", "ru_RU@sw=Russian", "emoji@sw=Emoji"}, false},
      {"russian, one more",
       {"ru"},
       Strings{"ru_RU@sw=Russian", "en_US@sw=QWERTY", "emoji@sw=Emoji", "de_DE@sw=QWERTZ"},
       false},
      {"russian, two russian",
       {"ru"},
       Strings{"ru_RU@sw=Russian", "ru_RU@sw=Russian-Phonetic", "en_US@sw=QWERTY", "emoji@sw=Emoji"},
       false},
      {"turkish", {"tr"}, Strings{"tr_TR@sw=Turkish-Q", "emoji@sw=Emoji"}, true},
      {"turkish alone", {"tr"}, Strings{"tr_TR@sw=Turkish-Q"}, false},
      {"turkish language, russian keyboards", {"tr"}, kRussianKeyboards, false},
      {"russian second", {"en", "ru"}, kRussianKeyboards, false},
      {"no languages", {}, kRussianKeyboards, false},
      {"empty language", {""}, kRussianKeyboards, false},
      {"no keyboards", {"ru"}, std::nullopt, false},
      {"empty keyboards", {"ru"}, Strings{}, false},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    // No previous version is stored, which the first test shows to be permitted, so only languages
    // and keyboards decide the outcome.
    tp.device.build = "13";
    tp.locale.languages = c.languages;
    tp.inputModes.enabled = c.keyboards;
    KBEnableAutocorrection();
    EXPECT_EQ(tp.inputModes.autocorrectionCalls, c.turnedOn ? kTurnedOn : kUntouched) << c.name;
    // Holds for the cases that turn autocorrection on too: the call must leave no change in the
    // preference store.
    EXPECT_EQ(tp.store.changeTrace(), Strings{}) << c.name;
  }
}

}  // namespace
}  // namespace kb
