// The rewrite of stored identifiers, rule by rule, and its English collapses,
// driven through the step with the platform doubles.
#include <gtest/gtest.h>

#include "keyboards/enabled_keyboards.h"
#include "tests/doubles/test_platform.h"

namespace kb {
namespace {

using testing::TestPlatform;
using Ids = std::vector<std::string>;

// One device and its stored settings, as the tests describe it. The defaults give a phone outside
// Japan whose previous version is 19, which closes the version gates probed at the end of the
// file, so a case starting from them sees the ungated rules alone. Designated initialisers must
// follow the declaration order of these fields.
struct Facts {
  int32_t deviceClass = 1;
  // Absent: no stored previous version.
  std::optional<int64_t> previous = 19;
  std::string locale = "en_US";
  // Separate from the locale: a device can have Japanese as its first language while its locale
  // stays en_US. Absent means that no language list is stored at all.
  std::optional<std::string> firstLanguage = std::nullopt;
  // Adds screen measurements and leaves the device class alone, so a large tablet also needs
  // deviceClass = 3.
  bool largeTablet = false;
  bool sucheng = false;
};

const Facts kPhone{};
const Facts kPhoneInJapan{.locale = "ja_JP"};
const Facts kTablet{.deviceClass = 3};
// Version 11 is the highest that passes the Japanese tablet gate at 12. The locale remains en_US,
// so the rules that depend on being in Japan do not fire and the first language alone makes this
// tablet Japanese.
const Facts kJapaneseTablet{.deviceClass = 3, .previous = 11, .firstLanguage = "ja"};

// Has to run before the step, which reads these values from the doubles. Facts that are absent or
// false write nothing, so the step meets a missing key and not a placeholder.
void install(TestPlatform& tp, const Facts& facts) {
  tp.device.ints["DeviceClassNumber"] = facts.deviceClass;
  // A missing version and a negative one have opposite effects on the gates, so absence cannot be
  // written as -1.
  if (facts.previous) tp.store.put("com.orvane.migration", "LastSystemVersion", PrefValue::integer(*facts.previous));
  tp.locale.locale = facts.locale;
  if (facts.firstLanguage) {
    tp.store.put(".GlobalPreferences", "OrvaneLanguages", stringArray({*facts.firstLanguage, "en"}));
  }
  if (facts.largeTablet) {
    // Divided by the scale of 2, these measurements are 1024 by 1366.
    tp.device.ints["main-screen-width"] = 2048;
    tp.device.ints["main-screen-height"] = 2732;
    tp.device.floats["main-screen-scale"] = 2.0f;
  }
  if (facts.sucheng) {
    PrefDict choice;
    choice.set("zh_Hant-Cangjie", PrefValue::integer(1));  // a true value
    tp.store.put("com.orvane.InputModePreferences", "SuchengCangjie", PrefValue(choice));
  }
}

// Runs the step once on a new platform, so no choice or list leaks from one case into the next.
// The result is compared as text, which makes a failure readable.
std::string rewrite(const Facts& facts, const Ids& stored) {
  TestPlatform tp;
  install(tp, facts);
  tp.store.put(".GlobalPreferences", "OrvaneKeyboards", stringArray(stored));
  KBMigrateEnabledKeyboards();
  return describe(tp.store.peek(".GlobalPreferences", "OrvaneKeyboards"));
}

// Builds the expected text through the same array description as the actual one, in the form "(a,
// b)", so order, duplicates and length all count in the comparison.
std::string listOf(const Ids& ids) { return stringArray(ids).description(); }

struct Case {
  const char* name;
  Facts facts;
  Ids stored;
  Ids expected;
};

void expectRewrites(const std::vector<Case>& cases) {
  // EXPECT lets the remaining cases run after a failure, and the name tells which row failed.
  for (const Case& c : cases) EXPECT_EQ(rewrite(c.facts, c.stored), listOf(c.expected)) << c.name;
}

// Most rows use version 19, so these renames do not depend on a gate. On the Japanese tablet two
// rules chain: ja_JP-50On becomes ja_JP-Kana, which then gains @sw=Kana. Japanese3x3 is also the
// start of Japanese3x3Flick, so a plain text replacement of the short name first would give
// KanaFlick instead of Kana-Flick. The Korean rename applies to the base part and leaves a layout
// spelled ko_KO alone.
TEST(EnabledKeyboardRules, RenameLayoutsAndRegions) {
  expectRewrites({
      {"untouched list", kPhone, {"en_US@sw=QWERTY", "fr_FR@sw=AZERTY", "emoji@sw=Emoji"},
       {"en_US@sw=QWERTY", "fr_FR@sw=AZERTY", "emoji@sw=Emoji"}},
      {"50-sound keyboard on a phone", kPhone, {"ja_JP-50On"}, {"ja_JP-Kana"}},
      {"50-sound keyboard on a Japanese tablet", kJapaneseTablet, {"ja_JP-50On"}, {"ja_JP-Kana@sw=Kana"}},
      {"no de-duplication", kPhone, {"ja_JP-50On", "ja_JP-Kana"}, {"ja_JP-Kana", "ja_JP-Kana"}},
      {"Kana keyboard with its layout on a Japanese tablet", kJapaneseTablet, {"ja_JP-Kana@sw=Kana"},
       {"ja_JP-Kana@sw=Kana"}},
      {"flick on a phone", kPhone, {"ja_JP-Kana@sw=Japanese3x3Flick"}, {"ja_JP-Kana@sw=Kana-Flick"}},
      {"flick on a Japanese tablet", kJapaneseTablet, {"ja_JP-Kana@sw=Japanese3x3Flick"}, {"ja_JP-Kana@sw=Kana-Flick"}},
      {"flick on another tablet", kTablet, {"ja_JP-Kana@sw=Japanese3x3Flick"}, {"ja_JP-Kana@sw=Kana-RTL-Flick"}},
      {"3x3 and 50-sound layouts on a phone", kPhone, {"ja_JP-Kana@sw=Japanese3x3", "ja_JP-Kana@sw=Japanese-50On"},
       {"ja_JP-Kana@sw=Kana", "ja_JP-Kana@sw=Kana"}},
      {"3x3 and 50-sound layouts on another tablet", kTablet,
       {"ja_JP-Kana@sw=Japanese3x3", "ja_JP-Kana@sw=Japanese-50On"},
       {"ja_JP-Kana@sw=Kana-RTL", "ja_JP-Kana@sw=Kana-RTL"}},
      {"Korean region", Facts{.previous = std::nullopt}, {"ko_KO@sw=Korean", "en_US@sw=ko_KO"},
       {"ko_KR@sw=Korean", "en_US@sw=ko_KO"}},
      {"Korean region on a current system", kPhone, {"ko_KO"}, {"ko_KR"}},
      {"Cherokee layout", kPhone, {"Cherokee@sw=US"}, {"Cherokee@sw=Cherokee-Nation"}},
  });
}

// The suffix goes into the base part and the layout is kept, so vi_VN@sw=Vietnamese becomes
// vi_VN-Telex@sw=Vietnamese. Identifiers that already name a variant must be skipped, or
// vi_VN-Telex would gain a second suffix.
TEST(EnabledKeyboardRules, VietnameseBecomesTelexUnlessItNamesAVariant) {
  // The highest version that passes the Vietnamese gate; the lower gates are closed.
  const Facts before19{.previous = 18};
  expectRewrites({
      {"bare", before19, {"vi_VN", "vi_VN@sw=Vietnamese"}, {"vi_VN-Telex", "vi_VN-Telex@sw=Vietnamese"}},
      {"variants", before19, {"vi_VN-Telex", "vi_VN-VNI@sw=VNI"}, {"vi_VN-Telex", "vi_VN-VNI@sw=VNI"}},
  });
}

// The new keyboard is inserted directly before each match, so two Hindi entries turn a list of
// three into five. A match is hi alone or hi followed by a component, which leaves hi_IN, hindi
// and hi-Translit out. The rule does not look for an existing hi-Translit, so repeating it while
// its gate is open adds another one.
TEST(EnabledKeyboardRules, HindiKeyboardsGainTheTransliterationKeyboard) {
  const Facts before13{.previous = 12};
  expectRewrites({
      {"bare and with a layout", before13, {"hi", "en_US", "hi@sw=Devanagari"},
       {"hi-Translit", "hi", "en_US", "hi-Translit", "hi@sw=Devanagari"}},
      {"added even when present", before13, {"hi-Translit", "hi"}, {"hi-Translit", "hi-Translit", "hi"}},
      {"only Hindi keyboards", before13, {"hi_IN", "hindi"}, {"hi_IN", "hindi"}},
  });
}

// A layout is qualified when it belongs to the input mode in the base part: zh_Hant-HWR@sw=Pinyin
// stays because HWR and Pinyin differ. Names that already carry the script are left alone, so no
// suffix is doubled. For Cangjie the stored choice can change the mode as well as the layout,
// while a Sucheng layout moves to the Sucheng mode even without that choice.
TEST(EnabledKeyboardRules, ChineseLayoutsAreQualifiedByScript) {
  // Version 16 passes the Cantonese gate at 17. The two locales are written differently, zh_HK and
  // zh-Hant-MO, and the region has to be found in both.
  const Facts hongKong{.previous = 16, .locale = "zh_HK"};
  // With the choice set, two rules chain here: zh_Hant-Cangjie@sw=Cangjie first becomes
  // zh_Hant-Sucheng@sw=Sucheng and then moves to yue_Hant.
  const Facts macao{.previous = 16, .locale = "zh-Hant-MO", .sucheng = true};
  expectRewrites({
      {"by script", kPhone,
       {"zh_Hans-Pinyin@sw=Pinyin", "zh_Hant-Wubihua@sw=Wubihua", "zh_Hans-HWR@sw=HWR", "zh_Hant-Pinyin@sw=Pinyin"},
       {"zh_Hans-Pinyin@sw=Pinyin-Simplified", "zh_Hant-Wubihua@sw=Wubihua-Traditional",
        "zh_Hans-HWR@sw=HWR-Simplified", "zh_Hant-Pinyin@sw=Pinyin-Traditional"}},
      {"other layouts or none stay", kPhone,
       {"zh_Hans-Pinyin", "zh_Hant-HWR@sw=Pinyin", "zh_Hans-Pinyin@sw=Pinyin-Simplified"},
       {"zh_Hans-Pinyin", "zh_Hant-HWR@sw=Pinyin", "zh_Hans-Pinyin@sw=Pinyin-Simplified"}},
      {"AZERTY Pinyin", kPhone, {"zh_Hant-Pinyin@sw=AZERTY", "zh_Hans-Pinyin@hw=V;sw=AZERTY-French"},
       {"zh_Hant-Pinyin@sw=AZERTY-Pinyin-Traditional", "zh_Hans-Pinyin@hw=V;sw=AZERTY-Pinyin-Simplified"}},
      {"Cangjie without the Sucheng choice", kPhone, {"zh_Hant-Cangjie@sw=Pinyin", "zh_Hant-Cangjie@sw=Sucheng"},
       {"zh_Hant-Cangjie@sw=Cangjie-QWERTY", "zh_Hant-Sucheng@sw=Sucheng"}},
      {"Cangjie with the Sucheng choice", Facts{.sucheng = true},
       {"zh_Hant-Cangjie@sw=Pinyin", "zh_Hant-Cangjie@sw=Cangjie"},
       {"zh_Hant-Sucheng@sw=Sucheng-QWERTY", "zh_Hant-Sucheng@sw=Sucheng"}},
      {"Cantonese in Hong Kong", hongKong, {"zh_Hant-HWR@sw=HWR", "zh_Hant-Pinyin@sw=Pinyin", "zh_Hans-HWR@sw=HWR"},
       {"yue_Hant-HWR@sw=HWR-Traditional", "zh_Hant-Pinyin@sw=Pinyin-Traditional", "zh_Hans-HWR@sw=HWR-Simplified"}},
      {"Cantonese Sucheng in Macao", macao, {"zh_Hant-Cangjie@sw=Cangjie", "zh_Hant-Wubihua"},
       {"yue_Hant-Sucheng@sw=Sucheng", "yue_Hant-Wubihua"}},
      {"no Cantonese elsewhere", Facts{.previous = 16, .locale = "zh_TW"}, {"zh_Hant-HWR@sw=HWR"},
       {"zh_Hant-HWR@sw=HWR-Traditional"}},
  });
}

// The rule needs a Romaji keyboard in the list. In Japan it folds English keyboards with the
// QWERTY layout, elsewhere just the en_JP ones, and it appends the new keyboard when none
// qualifies. The result takes the place of the first match and the hardware layout of the last:
// with hw=A at index 0 and hw=B at index 2, en_JP@hw=B;sw=QWERTY-JIS lands at index 0 and index 2
// disappears.
TEST(EnabledKeyboardRules, RomajiTabletsGetOneJapaneseLayoutEnglishKeyboard) {
  // Version 14 passes the Romaji gate at 15. It also passes the United States English gate at 16,
  // but that rule is for phones and leaves these tablets alone.
  const Facts outside{.deviceClass = 3, .previous = 14};
  const Facts inJapan{.deviceClass = 3, .previous = 14, .locale = "ja_JP"};
  // Differs from inJapan in screen size alone, so the unchanged list shows that size by itself
  // blocks the rule.
  const Facts large{.deviceClass = 3, .previous = 14, .locale = "ja_JP", .largeTablet = true};
  expectRewrites({
      {"outside Japan, appended", outside, {"ja_JP-Romaji@sw=QWERTY", "en_US@sw=QWERTY"},
       {"ja_JP-Romaji@sw=QWERTY", "en_US@sw=QWERTY", "en_JP@sw=QWERTY-JIS"}},
      {"outside Japan, English (Japan) ones folded", outside,
       {"en_JP@hw=X;sw=QWERTY", "ja_JP-Romaji", "en_US@sw=QWERTY", "en_JP@sw=QWERTY"},
       {"en_JP@sw=QWERTY-JIS", "ja_JP-Romaji", "en_US@sw=QWERTY"}},
      {"in Japan, in place", inJapan, {"ja_JP-Romaji@sw=QWERTY", "en_US@sw=QWERTY"},
       {"ja_JP-Romaji@sw=QWERTY", "en_JP@sw=QWERTY-JIS"}},
      {"last one's hardware layout", inJapan, {"en_US@hw=A;sw=QWERTY", "ja_JP-Romaji", "en_GB@sw=QWERTY;hw=B", "fr_FR"},
       {"en_JP@hw=B;sw=QWERTY-JIS", "ja_JP-Romaji", "fr_FR"}},
      {"last one without hardware layout", inJapan, {"en_US@hw=A;sw=QWERTY", "ja_JP-Romaji", "en_GB@sw=QWERTY"},
       {"en_JP@sw=QWERTY-JIS", "ja_JP-Romaji"}},
      {"empty hardware layout counts", inJapan, {"ja_JP-Romaji", "en_GB@hw=;sw=QWERTY"},
       {"ja_JP-Romaji", "en_JP@hw=;sw=QWERTY-JIS"}},
      {"other English layouts stay", inJapan, {"en_US@sw=Dvorak", "ja_JP-Romaji", "en_US"},
       {"en_US@sw=Dvorak", "ja_JP-Romaji", "en_US", "en_JP@sw=QWERTY-JIS"}},
      {"no Romaji keyboard", inJapan, {"en_US@sw=QWERTY", "ja_JP-Kana"}, {"en_US@sw=QWERTY", "ja_JP-Kana"}},
      {"never on a large tablet", large, {"ja_JP-Romaji", "en_US@sw=QWERTY"}, {"ja_JP-Romaji", "en_US@sw=QWERTY"}},
      {"not on a phone", Facts{.previous = 14}, {"ja_JP-Romaji", "en_JP@sw=QWERTY"},
       {"ja_JP-Romaji", "en_JP@sw=QWERTY"}},
  });
}

// Here both components come from the last en_US entry, while the place comes from the first. If
// the last one is bare, the earlier hw=A and sw=QWERTY are lost and en_JP remains. Components are
// written with hw before sw whatever their stored order. Unlike the tablet rule, this one drops an
// empty hardware component.
TEST(EnabledKeyboardRules, PhonesInJapanFoldUnitedStatesEnglish) {
  // The highest version that passes the gate at 16. It closes the Romaji gate at 15.
  const Facts before16{.previous = 15, .locale = "ja_JP"};
  expectRewrites({
      {"layout carried over", before16, {"ja_JP-Kana@sw=Kana", "en_US@sw=QWERTY"},
       {"ja_JP-Kana@sw=Kana", "en_JP@sw=QWERTY"}},
      {"bare", before16, {"en_US"}, {"en_JP"}},
      {"last one's components at the first place", before16, {"en_US@hw=A;sw=QWERTY", "fr_FR", "en_US@sw=Dvorak;hw=B"},
       {"en_JP@hw=B;sw=Dvorak", "fr_FR"}},
      {"last one without components", before16, {"en_US@hw=A;sw=QWERTY", "en_US"}, {"en_JP"}},
      {"empty components left out", before16, {"en_US@hw=;sw=QWERTY"}, {"en_JP@sw=QWERTY"}},
      {"no United States English", before16, {"en_GB@sw=QWERTY"}, {"en_GB@sw=QWERTY"}},
      {"not in Japan", Facts{.previous = 15}, {"en_US@sw=QWERTY"}, {"en_US@sw=QWERTY"}},
      {"not on a tablet", Facts{.deviceClass = 3, .previous = 15, .locale = "ja_JP"}, {"en_US@sw=QWERTY"},
       {"en_US@sw=QWERTY"}},
      {"a typical phone in Japan", Facts{.previous = 12, .locale = "ja_JP"},
       {"ja_JP-Kana@sw=Japanese3x3Flick", "en_US@sw=QWERTY"}, {"ja_JP-Kana@sw=Kana-Flick", "en_JP@sw=QWERTY"}},
  });
}

// A second run must find nothing left to change. The list therefore has an entry for many of the
// renames, and it leaves out Hindi, whose rule adds a keyboard on every run while its gate is
// open.
TEST(EnabledKeyboardRules, UngatedRulesLeaveARewrittenListAsItIs) {
  const Ids stored = {"ja_JP-50On", "ja_JP-Kana@sw=Japanese3x3Flick", "ko_KO", "zh_Hans-Pinyin@sw=AZERTY",
                      "zh_Hant-HWR@sw=HWR", "zh_Hant-Cangjie@sw=Pinyin", "Cherokee@sw=US", "vi_VN", "vi_VN-VNI"};
  // The last set of facts starts with the Sucheng choice. The first run deletes it, so the second
  // must leave the rewritten Sucheng entry alone without it.
  for (const Facts& facts : {kPhone, kTablet, kJapaneseTablet, Facts{.previous = 18, .sucheng = true}}) {
    // Both runs share this platform, which rewrite() would not allow, because the second has to
    // read what the first one wrote.
    TestPlatform tp;
    install(tp, facts);
    tp.store.put(".GlobalPreferences", "OrvaneKeyboards", stringArray(stored));
    KBMigrateEnabledKeyboards();
    const OptionalValue once = tp.store.peek(".GlobalPreferences", "OrvaneKeyboards");
    KBMigrateEnabledKeyboards();
    EXPECT_EQ(describe(tp.store.peek(".GlobalPreferences", "OrvaneKeyboards")), describe(once));
  }
}

// Each gate at its threshold, one below, with no stored previous version and
// with a negative one: below and unknown pass, the threshold and negative
// versions do not. A closed gate leaves the list as stored.
TEST(EnabledKeyboardRules, VersionGatesAreStrictAndPassAnUnknownVersion) {
  struct Gate {
    const char* name;
    // The first version for which the gate is closed.
    int64_t threshold;
    // The previous version in here is overwritten by each probe, so the 19 of kPhone has no
    // effect.
    Facts facts;
    // Must be a list that no ungated rule changes, and no other gated rule either, since a low or
    // unknown version opens several gates at once. Otherwise a closed gate would not give back the
    // stored list.
    Ids stored;
    Ids whenOpen;
  };
  const Gate gates[] = {
      {"Japanese tablet", 12, Facts{.deviceClass = 3, .firstLanguage = "ja"}, {"ja_JP-Kana"}, {"ja_JP-Kana@sw=Kana"}},
      {"Hindi", 13, kPhone, {"hi"}, {"hi-Translit", "hi"}},
      {"Romaji", 15, kTablet, {"ja_JP-Romaji", "en_JP@sw=QWERTY"}, {"ja_JP-Romaji", "en_JP@sw=QWERTY-JIS"}},
      {"United States English", 16, kPhoneInJapan, {"en_US@sw=QWERTY"}, {"en_JP@sw=QWERTY"}},
      {"Cantonese", 17, Facts{.locale = "zh_HK"}, {"zh_Hant-HWR"}, {"yue_Hant-HWR"}},
      {"Vietnamese", 19, kPhone, {"vi_VN"}, {"vi_VN-Telex"}},
  };
  for (const Gate& gate : gates) {
    const struct {
      std::optional<int64_t> previous;
      // For Hindi, with threshold 13, the probes are 12 open, 13 closed, absent open and -1
      // closed. A bare "previous < threshold" would let -1 through, so the negative probe pins a
      // separate condition.
      bool open;
    } probes[] = {{gate.threshold - 1, true}, {gate.threshold, false}, {std::nullopt, true}, {-1, false}};
    for (const auto& probe : probes) {
      Facts facts = gate.facts;
      facts.previous = probe.previous;
      EXPECT_EQ(rewrite(facts, gate.stored), listOf(probe.open ? gate.whenOpen : gate.stored))
          << gate.name << " with previous version " << (probe.previous ? std::to_string(*probe.previous) : "absent");
    }
  }
}

}  // namespace
}  // namespace kb
