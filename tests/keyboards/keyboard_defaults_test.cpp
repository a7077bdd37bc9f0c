/*
 * Runs the two seeding steps, KBSeedPasscodeKeyboards and KBSeedCapsLockRomanSwitch, against a
 * fake platform with an in-memory preference store. Each case fills the store and the input-mode
 * data first, calls one step, then compares the stored value and the trace of changes with what it
 * expects. Values placed with put and mere domain lookups stay out of that trace, so an empty
 * trace means the step wrote, deleted and flushed nothing. A new platform is built for each case,
 * because both steps keep a value that is already stored.
 */
#include "keyboards/keyboard_defaults.h"

#include <gtest/gtest.h>

#include <utility>

#include "migrator/system_facts.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::StoreOp;
using testing::TestPlatform;
using Strings = std::vector<std::string>;

constexpr const char* kGlobal = ".GlobalPreferences";
constexpr const char* kKeyboardDomain = "com.orvane.keyboard.preferences";
constexpr const char* kSwitch = "HWKeyboardCapsLockRomanSwitch";
// An empty optional means "no such key": fixtures skip the put for it, and peek is expected to
// return it when nothing was stored.
const OptionalValue kAbsent;
const PrefValue kTrue = PrefValue::boolean(true);
const PrefValue kFalse;  // the boolean false

// A passcode list that is already stored wins, whatever its type. Otherwise the stored keyboards
// are copied if the expanded flag is true, and the locale defaults are used if the flag or the
// list is missing.
TEST(PasscodeKeyboards, SeedsFromTheExpandedListOrTheLocaleDefaults) {
  struct Case {
    const char* name;
    OptionalValue passcode, expanded, keyboards;
    // No defaults and empty defaults differ: nullopt leaves the key unset, while an empty list is
    // stored as an empty array.
    std::optional<Strings> defaults;
    OptionalValue expected;
  };
  const PrefValue keyboards = stringArray({"ja_JP-Kana", "en_US"});
  const PrefValue defaults = stringArray({"fr_FR"});
  const Strings localeDefaults = {"fr_FR"};
  // The stored list and the defaults share no entry, so the result shows which source was used.
  // With the flag as integer 1 the outcome is ja_JP-Kana, en_US; with the string "YES" it is
  // fr_FR.
  const Case cases[] = {
      {"empty list kept", stringArray({}), kTrue, keyboards, localeDefaults, stringArray({})},
      {"other type kept", PrefValue::integer(0), kTrue, keyboards, localeDefaults, PrefValue::integer(0)},
      {"expanded list copied", kAbsent, kTrue, keyboards, localeDefaults, keyboards},
      {"flag by truth value", kAbsent, PrefValue::integer(1), keyboards, localeDefaults, keyboards},
      {"stored list copied untested", kAbsent, kTrue, PrefValue("text"), localeDefaults, PrefValue("text")},
      {"flag absent", kAbsent, kAbsent, keyboards, localeDefaults, defaults},
      {"flag false", kAbsent, kFalse, keyboards, localeDefaults, defaults},
      {"flag a string", kAbsent, PrefValue("YES"), keyboards, localeDefaults, defaults},
      {"no stored list", kAbsent, kTrue, kAbsent, localeDefaults, defaults},
      {"empty defaults", kAbsent, kAbsent, kAbsent, Strings{}, stringArray({})},
      {"no defaults", kAbsent, kAbsent, kAbsent, std::nullopt, kAbsent},
  };
  for (const Case& c : cases) {
    TestPlatform tp;
    if (c.passcode) tp.store.put(kGlobal, "OrvanePasscodeKeyboards", *c.passcode);
    if (c.expanded) tp.store.put(kGlobal, "OrvaneKeyboardsExpanded", *c.expanded);
    if (c.keyboards) tp.store.put(kGlobal, "OrvaneKeyboards", *c.keyboards);
    tp.inputModes.defaults = c.defaults;

    KBSeedPasscodeKeyboards();

    EXPECT_EQ(tp.store.peek(kGlobal, "OrvanePasscodeKeyboards"), c.expected) << c.name;
    // This asks whether the optionals hold a value, not what the value is. In "empty list kept"
    // the passcode optional holds an empty array, so no write is expected; in "empty defaults" one
    // set is expected. The step does not flush the domain, hence no sync in the trace.
    const bool seeded = !c.passcode && c.expected;
    EXPECT_EQ(tp.store.changeTrace(), seeded ? Strings{"set .GlobalPreferences OrvanePasscodeKeyboards"} : Strings{})
        << c.name;
  }
}

TEST(PasscodeKeyboards, MissingDomainDoesNothing) {
  TestPlatform tp;
  tp.store.makeUnresolvable(kGlobal);
  // Defaults are supplied so that the step would have something to write; the unresolvable domain
  // alone must stop it.
  tp.inputModes.defaults = Strings{"fr_FR"};
  KBSeedPasscodeKeyboards();
  EXPECT_EQ(tp.store.changeTrace(), Strings{});
}

// Counts the host's answers of the current build version.
class CountingHost : public MigrationHost {
 public:
  // Puts itself in the platform's services and keeps a reference to its device, so the platform
  // must outlive this object and the step must run while it exists.
  explicit CountingHost(TestPlatform& tp) : device_(tp.device) { tp.services.host = this; }
  std::optional<std::string> currentBuildVersionString() override {
    ++calls;
    return device_.build;
  }
  int calls = 0;

 private:
  testing::FakeDeviceFacts& device_;
};

// An empty argument leaves its key out of the dictionary, which lets the tests tell a missing
// property from a false one.
PrefDict properties(const OptionalValue& asciiCapable, const OptionalValue& toggle) {
  PrefDict d;
  if (asciiCapable) d.set(LXInputModePropertiesDefaultLayoutIsASCIICapableKey, *asciiCapable);
  if (toggle) d.set(LXInputModePropertiesSupportsASCIIToggleKeyKey, *toggle);
  return d;
}

// A device with one input mode of each kind the caps-lock step tells apart.
struct CapsLockDevice {
  CapsLockDevice() {
    // The pairs vary the type as well as the truth of each property. A mode without the
    // ASCII-capable property counts as capable, as "bare" shows, and one without the toggle
    // property counts as toggling, as ja_JP-Kana shows.
    const std::pair<const char*, PrefDict> modes[] = {
        {"en_US", properties(kTrue, kAbsent)},
        {"bare", properties(kAbsent, kAbsent)},
        {"ja_JP-Kana", properties(kFalse, kAbsent)},
        {"ko_KR", properties(kFalse, PrefValue("Hardware"))},
        {"zh_Hans-Wubi", properties(kFalse, PrefValue("Software"))},
        {"th_TH", properties(kFalse, PrefValue::integer(0))},
        {"el_GR", properties(kFalse, kTrue)},
        {"he_IL", properties(kFalse, kFalse)},
        {"ru_RU", properties(kFalse, PrefValue::real(1.0))},
        {"ar", properties(kFalse, PrefValue(PrefValue::Array{kTrue}))},
        {"hi", properties(PrefValue("NO"), kAbsent)},
    };
    for (const auto& [mode, modeProperties] : modes) tp.inputModes.data().modes.set(mode, PrefValue(modeProperties));
  }
  // For VersionUnknown the key stays unset, so the step meets a device with no recorded version.
  // The value -1 is stored like other numbers and takes a different path through the gate.
  void storePrevious(int64_t previous) {
    if (previous != VersionUnknown) {
      tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(previous));
    }
  }
  // Lookups do not appear in changeTrace, so the raw operations are searched. This shows whether
  // the step stopped before it reached the keyboard domain at all.
  bool resolvedKeyboardDomain() const {
    for (const StoreOp& op : tp.store.ops()) {
      if (op.kind == StoreOp::Kind::Resolve && op.domain == kKeyboardDomain) return true;
    }
    return false;
  }

  TestPlatform tp;
};

TEST(CapsLockRomanSwitch, GateOnThePreviousVersionThenTheBuild) {
  struct Case {
    int64_t previous;
    std::optional<std::string> build;
    bool runs;
    bool buildAsked;
  };
  // Previous version 17, or none, lets the step run without asking for the build. For 18, 19 and
  // -1 the build decides: "18" lets it run, "19" or no build does not.
  const Case cases[] = {
      {17, "19", true, false},
      {VersionUnknown, "19", true, false},
      {18, "19", false, true},
      {18, "18", true, true},
      {18, std::nullopt, false, true},
      {19, "18", true, true},
      {-1, "19", false, true},
      {-1, "18", true, true},
  };
  for (const Case& c : cases) {
    CapsLockDevice device;
    device.storePrevious(c.previous);
    device.tp.device.build = c.build;
    // These two modes satisfy the later conditions, so the version gate alone decides the outcome.
    device.tp.inputModes.enabled = Strings{"en_US", "ja_JP-Kana@sw=Kana"};
    CountingHost host(device.tp);

    KBSeedCapsLockRomanSwitch();

    const std::string label = std::to_string(c.previous) + " to " + c.build.value_or("absent");
    EXPECT_EQ(device.tp.store.peek(kKeyboardDomain, kSwitch), c.runs ? OptionalValue(kTrue) : kAbsent) << label;
    EXPECT_EQ(device.resolvedKeyboardDomain(), c.runs) << label;
    EXPECT_EQ(host.calls, c.buildAsked ? 1 : 0) << label;
  }
}

TEST(CapsLockRomanSwitch, NeedsAnASCIIModeAndAModeThatTogglesToASCII) {
  struct Case {
    Strings enabled;
    bool seeded;
  };
  // One enabled mode must be ASCII-capable and another must be a non-capable one that toggles.
  // en_US with bare fails because both are capable; ja_JP-Kana with ko_KR fails because neither
  // is. Toggle values true, 1.0 and "Hardware" count, while "Software", 0, false and an array do
  // not. The unknown xx_XX fills neither role, and a suffix such as @sw=Kana does not hinder the
  // lookup.
  const Case cases[] = {
      {{"en_US", "bare"}, false},
      {{"en_US@sw=QWERTY", "ja_JP-Kana@sw=Kana"}, true},
      {{"bare", "ja_JP-Kana"}, true},
      {{"ja_JP-Kana", "ko_KR"}, false},
      {{"en_US", "ko_KR"}, true},
      {{"en_US", "el_GR"}, true},
      {{"en_US", "ru_RU"}, true},
      {{"en_US", "zh_Hans-Wubi"}, false},
      {{"en_US", "th_TH"}, false},
      {{"en_US", "he_IL"}, false},
      {{"en_US", "ar"}, false},
      {{"en_US", "hi"}, true},
      {{"en_US", "xx_XX"}, false},
      {{"xx_XX", "ja_JP-Kana"}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    CapsLockDevice device;
    TestPlatform& tp = device.tp;
    tp.inputModes.enabled = c.enabled;

    KBSeedCapsLockRomanSwitch();

    const std::string label = ::testing::PrintToString(c.enabled);
    if (c.seeded) {
      // The value must be set before the flush, and nothing else may change.
      EXPECT_EQ(tp.store.changeTrace(),
                (Strings{"set com.orvane.keyboard.preferences HWKeyboardCapsLockRomanSwitch",
                         "sync com.orvane.keyboard.preferences"}))
          << label;
      EXPECT_EQ(tp.store.peek(kKeyboardDomain, kSwitch), OptionalValue(kTrue)) << label;
    } else {
      EXPECT_EQ(tp.store.changeTrace(), Strings{}) << label;
    }
  }
}

TEST(CapsLockRomanSwitch, KeepsAStoredValueOfAnyType) {
  // A stored false matters most here: a step that tested the value's truth instead of its presence
  // would overwrite the user's choice.
  for (const PrefValue& stored : {kFalse, PrefValue("text")}) {
    CapsLockDevice device;
    TestPlatform& tp = device.tp;
    tp.inputModes.enabled = Strings{"en_US", "ja_JP-Kana"};
    tp.store.put(kKeyboardDomain, kSwitch, stored);
    KBSeedCapsLockRomanSwitch();
    EXPECT_EQ(tp.store.peek(kKeyboardDomain, kSwitch), OptionalValue(stored));
    EXPECT_EQ(tp.store.changeTrace(), Strings{});
  }
}

TEST(CapsLockRomanSwitch, MissingDomainDoesNothing) {
  CapsLockDevice device;
  TestPlatform& tp = device.tp;
  // The enabled modes would qualify, so only the missing domain can explain the empty trace.
  tp.inputModes.enabled = Strings{"en_US", "ja_JP-Kana"};
  tp.store.makeUnresolvable(kKeyboardDomain);
  KBSeedCapsLockRomanSwitch();
  EXPECT_EQ(tp.store.changeTrace(), Strings{});
}

}  // namespace
}  // namespace kb
