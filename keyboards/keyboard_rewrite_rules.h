// The per-identifier rules of the enabled keyboard list rewrite.
#pragma once

#include <string>

#include "platform/values/pref_value.h"

namespace kb {

// What the run knows about the device, the user and the previous version, as
// the rules ask for it. Each gate already includes its version test.
struct RewriteConditions {
  bool tablet = false;
  // A tablet updated from below 12 whose first preferred language is "ja".
  bool japaneseTablet = false;
  // The user chose Sucheng for the Cangjie keyboard.
  bool suchengFlag = false;
  // Previous version below 13: Hindi keyboards gain the transliteration one.
  bool hindiGate = false;
  // In Hong Kong or Macao, previous version below 17: traditional Chinese
  // keyboards become Cantonese ones.
  bool cantoneseGate = false;
  // Previous version below 19: the bare Vietnamese keyboard becomes Telex.
  bool vietnameseGate = false;
};

// The list being built, in the stored list's order.
struct RewrittenList {
  PrefValue::Array identifiers;
  // Whether an appended identifier begins with "ja_JP-Romaji".
  bool hasRomajiKeyboard = false;
};

// Runs every rule, in order, on one stored identifier and appends what results
// (a Hindi keyboard may be preceded by the transliteration keyboard).
void appendRewritten(std::string identifier, const RewriteConditions& when, RewrittenList& out);

}  // namespace kb
