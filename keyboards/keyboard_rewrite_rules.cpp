#include "keyboards/keyboard_rewrite_rules.h"

#include <string_view>

#include "keyboards/identifier_components.h"

namespace kb {

namespace {

// Every rule sees the identifier as the rules before it left it. A rule whose
// condition does not hold leaves the identifier alone.
using Rule = void (*)(std::string& identifier, const RewriteConditions& when, RewrittenList& out);

bool beginsWith(const std::string& identifier, std::string_view prefix) { return identifier.starts_with(prefix); }

// The 50-sound Japanese keyboard is the Kana keyboard now.
void renameFiftySoundsKeyboard(std::string& identifier, const RewriteConditions&, RewrittenList&) {
  replaceOccurrences(identifier, "ja_JP-50On", "ja_JP-Kana");
}

// Korean keyboards carry the country code KR.
void correctKoreanRegion(std::string& identifier, const RewriteConditions&, RewrittenList&) {
  if (beginsWith(identifier, "ko_KO")) replaceOccurrences(identifier, "ko_KO", "ko_KR");
}

// The bare Vietnamese keyboard is the Telex one. An identifier that already
// names a Vietnamese variant ("vi_VN-VNI") keeps it, which also makes the rule
// safe to run on a list it has rewritten before.
void nameVietnameseTelex(std::string& identifier, const RewriteConditions& when, RewrittenList&) {
  if (!when.vietnameseGate) return;
  if (identifier.find("vi_VN-") != std::string::npos) return;
  replaceOccurrences(identifier, "vi_VN", "vi_VN-Telex");
}

// The Japanese layouts got Kana names; tablets other than Japanese ones use the
// right-to-left Kana layouts. The flick layout comes first, since its name
// contains that of the 3x3 layout.
struct JapaneseLayoutName {
  std::string_view old;
  std::string_view kana;
  std::string_view rightToLeftKana;
};
constexpr JapaneseLayoutName kJapaneseLayoutNames[] = {
    {"Japanese3x3Flick", "Kana-Flick", "Kana-RTL-Flick"},
    {"Japanese3x3", "Kana", "Kana-RTL"},
    {"Japanese-50On", "Kana", "Kana-RTL"},
};

void renameJapaneseLayouts(std::string& identifier, const RewriteConditions& when, RewrittenList&) {
  const bool rightToLeft = when.tablet && !when.japaneseTablet;
  for (const JapaneseLayoutName& name : kJapaneseLayoutNames) {
    replaceOccurrences(identifier, name.old, rightToLeft ? name.rightToLeftKana : name.kana);
  }
  if (when.japaneseTablet && identifier == "ja_JP-Kana") identifier = kKanaKeyboardWithLayout;
}

// Pinyin keyboards with an AZERTY layout get the script-specific AZERTY Pinyin
// layout.
void qualifyAzertyPinyin(std::string& identifier) {
  const bool simplified = beginsWith(identifier, "zh_Hans-Pinyin");
  if (!simplified && !beginsWith(identifier, "zh_Hant-Pinyin")) return;
  const std::optional<std::string> layout = KBInputModeGetSWValue(identifier);
  if (!layout || !layout->starts_with("AZERTY")) return;
  identifier = KBInputModeReplacingSWValue(identifier,
                                           simplified ? "AZERTY-Pinyin-Simplified" : "AZERTY-Pinyin-Traditional");
}

// A layout named only by its input method gets the script's word:
// zh_Hans-Pinyin@sw=Pinyin has the layout Pinyin-Simplified.
struct ChineseScript {
  std::string_view code;
  std::string_view word;
};
constexpr std::string_view kScriptQualifiedMethods[] = {"Pinyin", "HWR", "Wubihua"};
constexpr ChineseScript kChineseScripts[] = {{"Hans", "Simplified"}, {"Hant", "Traditional"}};

void qualifyLayoutsByScript(std::string& identifier) {
  for (std::string_view method : kScriptQualifiedMethods) {
    for (const ChineseScript& script : kChineseScripts) {
      if (!beginsWith(identifier, chineseInputModePrefix(script.code, method))) continue;
      if (KBInputModeGetSWValue(identifier) != method) continue;
      identifier = KBInputModeReplacingSWValue(identifier, scriptQualifiedLayout(method, script.word));
    }
  }
}

// The Cangjie keyboard's Pinyin layout is Cangjie-QWERTY; a user who chose
// Sucheng, or whose layout already is Sucheng, gets the Sucheng keyboard.
void migrateCangjie(std::string& identifier, bool suchengFlag) {
  if (!beginsWith(identifier, "zh_Hant-Cangjie")) return;
  replaceOccurrences(identifier, "sw=Pinyin", "sw=Cangjie-QWERTY");
  if (suchengFlag) {
    replaceOccurrences(identifier, "sw=Cangjie", "sw=Sucheng");
    replaceOccurrences(identifier, "zh_Hant-Cangjie", "zh_Hant-Sucheng");
  } else if (identifier.find("sw=Sucheng") != std::string::npos) {
    replaceOccurrences(identifier, "zh_Hant-Cangjie", "zh_Hant-Sucheng");
  }
}

void migrateChineseLayouts(std::string& identifier, const RewriteConditions& when, RewrittenList&) {
  if (!beginsWith(identifier, "zh_Han")) return;
  qualifyAzertyPinyin(identifier);
  qualifyLayoutsByScript(identifier);
  migrateCangjie(identifier, when.suchengFlag);
}

// The Cherokee keyboard's US layout is the Cherokee Nation layout.
void renameCherokeeLayout(std::string& identifier, const RewriteConditions&, RewrittenList&) {
  if (beginsWith(identifier, "Cherokee")) replaceOccurrences(identifier, "US", "Cherokee-Nation");
}

// Every Hindi keyboard is preceded by the transliteration keyboard, even when
// the list already has one.
void addHindiTransliteration(std::string& identifier, const RewriteConditions& when, RewrittenList& out) {
  if (!when.hindiGate) return;
  if (identifier == "hi" || beginsWith(identifier, "hi@")) {
    out.identifiers.emplace_back(std::string(kHindiTransliterationKeyboard));
  }
}

// Traditional Chinese keyboards other than Pinyin become Cantonese keyboards.
constexpr std::string_view kCantonesePrefixes[] = {"zh_Hant-Wubihua", "zh_Hant-HWR", "zh_Hant-Cangjie",
                                                   "zh_Hant-Sucheng"};

void moveToCantonese(std::string& identifier, const RewriteConditions& when, RewrittenList&) {
  if (!when.cantoneseGate) return;
  for (std::string_view prefix : kCantonesePrefixes) {
    if (beginsWith(identifier, prefix)) {
      replaceOccurrences(identifier, "zh_Hant-", "yue_Hant-");
      return;
    }
  }
}

void appendIdentifier(std::string& identifier, const RewriteConditions&, RewrittenList& out) {
  if (beginsWith(identifier, "ja_JP-Romaji")) out.hasRomajiKeyboard = true;
  out.identifiers.emplace_back(std::move(identifier));
}

constexpr Rule kRulesInOrder[] = {
    renameFiftySoundsKeyboard,
    correctKoreanRegion,
    nameVietnameseTelex,
    renameJapaneseLayouts,
    migrateChineseLayouts,
    renameCherokeeLayout,
    addHindiTransliteration,
    moveToCantonese,
    appendIdentifier,
};

}  // namespace

void appendRewritten(std::string identifier, const RewriteConditions& when, RewrittenList& out) {
  for (Rule rule : kRulesInOrder) rule(identifier, when, out);
}

}  // namespace kb
