/*
 * Checks the text helpers for keyboard identifiers, in which a base part is followed by "@" and by
 * components such as sw= and hw= separated by ";". Reading cuts the identifier into pieces and
 * compares their starts, while replacing searches the whole text, so the tables pin the two rules
 * separately. The builders go the other way and compose identifiers from parts. No platform double
 * or shared state is involved, so the cases are independent of each other.
 */
#include "keyboards/identifier_components.h"

#include <gtest/gtest.h>

namespace kb {
namespace {

using Value = std::optional<std::string>;

// An absent result means that no piece starts with the key, while an empty string means that the
// key is there without a value. The rewrite relies on this difference when it carries a hardware
// layout over. For example, en_US@hw=X@sw=B is cut into en_US, hw=X and sw=B, which gives layout B
// and hardware X.
TEST(IdentifierComponents, ReadsTheFirstLayoutAndHardwareComponent) {
  struct Case {
    std::string identifier;
    Value layout;
    Value hardware;
  };
  const Case cases[] = {
      {"ja_JP-Kana@sw=Kana", "Kana", std::nullopt},
      {"emoji@sw=Emoji", "Emoji", std::nullopt},
      {"en_JP@sw=QWERTY-JIS", "QWERTY-JIS", std::nullopt},
      {"en_JP@hw=V;sw=QWERTY-JIS", "QWERTY-JIS", "V"},
      {"en_JP@sw=QWERTY-JIS;hw=V", "QWERTY-JIS", "V"},
      {"zh_Hant-Cangjie", std::nullopt, std::nullopt},
      {"hi@sw=", "", std::nullopt},
      {"hi@hw=;sw=", "", ""},
      // Of two components with the same key, the first wins.
      {"en_US@sw=A;sw=B;hw=X;hw=Y", "A", "X"},
      // Every "@" and ";" separates, so a piece after a second "@" counts.
      {"en_US@hw=X@sw=B", "B", "X"},
      // The base part is a piece like the others.
      {"sw=Base", "Base", std::nullopt},
      {"hw=Base@sw=S", "S", "Base"},
      // Empty pieces and a key in the middle of a piece match nothing.
      {"en_US@;;", std::nullopt, std::nullopt},
      {"en_US@xsw=A;ahw=B", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      // Case matters.
      {"en_US@SW=A;HW=B", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KBInputModeGetSWValue(c.identifier), c.layout) << c.identifier;
    EXPECT_EQ(KBInputModeGetHWValue(c.identifier), c.hardware) << c.identifier;
  }
}

// An identifier without "sw=" comes back unchanged; no component is added. In en_US@sw=A@hw=V
// there is no semicolon, so the replaced range is "A@hw=V" and the hardware component goes with
// it.
TEST(IdentifierComponents, ReplacesTheFirstLayoutUpToTheNextSemicolon) {
  struct Case {
    std::string identifier;
    std::string value;
    std::string expected;
  };
  const Case cases[] = {
      {"zh_Hans-Pinyin@sw=Pinyin", "Pinyin-Simplified", "zh_Hans-Pinyin@sw=Pinyin-Simplified"},
      {"zh_Hant-HWR@sw=HWR", "HWR-Traditional", "zh_Hant-HWR@sw=HWR-Traditional"},
      {"zh_Hant-Pinyin@sw=AZERTY;hw=V", "AZERTY-Pinyin-Traditional",
       "zh_Hant-Pinyin@sw=AZERTY-Pinyin-Traditional;hw=V"},
      {"zh_Hans-Pinyin@hw=V;sw=AZERTY", "AZERTY-Pinyin-Simplified", "zh_Hans-Pinyin@hw=V;sw=AZERTY-Pinyin-Simplified"},
      {"zh_Hant-HWR", "HWR-Traditional", "zh_Hant-HWR"},
      {"en_US@sw=A;sw=B", "C", "en_US@sw=C;sw=B"},
      {"hi@sw=", "Translit", "hi@sw=Translit"},
      {"hi@sw=X", "", "hi@sw="},
      // The search for "sw=" is not limited to the start of a piece, and the
      // range ends at ";" only, not at "@".
      {"en_US@xsw=A;sw=B", "C", "en_US@xsw=C;sw=B"},
      {"en_US@sw=A@hw=V", "C", "en_US@sw=C"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KBInputModeReplacingSWValue(c.identifier, c.value), c.expected) << c.identifier;
  }
}

// The search goes on after the inserted text. This matters for vi_VN, whose replacement
// vi_VN-Telex contains the target and would match again without end. An empty target has to be
// excluded, since it would match at every position.
TEST(IdentifierComponents, ReplacesEveryOccurrenceFromTheStart) {
  struct Case {
    std::string text;
    std::string target;
    std::string replacement;
    std::string expected;
  };
  const Case cases[] = {
      {"ja_JP-50On", "ja_JP-50On", "ja_JP-Kana", "ja_JP-Kana"},
      {"aXbXc", "X", "YY", "aYYbYYc"},
      {"aaa", "aa", "b", "ba"},  // non-overlapping, from the start
      {"vi_VN", "vi_VN", "vi_VN-Telex", "vi_VN-Telex"},
      {"unchanged", "zz", "y", "unchanged"},
      {"abc", "", "y", "abc"},
  };
  for (const Case& c : cases) {
    // The helper edits its argument in place, so it gets a copy of the constant case.
    std::string text = c.text;
    replaceOccurrences(text, c.target, c.replacement);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(IdentifierComponents, BuildsTheShapesOfTheRewrite) {
  EXPECT_EQ(chineseInputModePrefix("Hans", "Pinyin"), "zh_Hans-Pinyin");
  EXPECT_EQ(chineseInputModePrefix("Hant", "HWR"), "zh_Hant-HWR");
  EXPECT_EQ(scriptQualifiedLayout("Wubihua", "Traditional"), "Wubihua-Traditional");

  EXPECT_EQ(japaneseLayoutEnglishKeyboard("V"), "en_JP@hw=V;sw=QWERTY-JIS");
  // An empty hardware value is written out here, whereas englishJapanKeyboard below leaves it out.
  EXPECT_EQ(japaneseLayoutEnglishKeyboard(""), "en_JP@hw=;sw=QWERTY-JIS");
  EXPECT_EQ(japaneseLayoutEnglishKeyboard(std::nullopt), "en_JP@sw=QWERTY-JIS");

  struct Case {
    Value hardware;
    Value layout;
    std::string expected;
  };
  // The "@" appears when at least one component is left and the ";" when both are, always with hw
  // first.
  const Case cases[] = {
      {"V", "S", "en_JP@hw=V;sw=S"},
      {"V", std::nullopt, "en_JP@hw=V"},
      {"V", "", "en_JP@hw=V"},
      {std::nullopt, "S", "en_JP@sw=S"},
      {"", "S", "en_JP@sw=S"},
      {std::nullopt, std::nullopt, "en_JP"},
      {"", "", "en_JP"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(englishJapanKeyboard(c.hardware, c.layout), c.expected) << c.expected;
  }
}

}  // namespace
}  // namespace kb
