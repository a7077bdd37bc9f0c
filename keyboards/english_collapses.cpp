#include "keyboards/english_collapses.h"

#include <optional>
#include <string>

#include "keyboards/identifier_components.h"
#include "migrator/platform_access.h"

namespace kb {

namespace {

// Removes, in one pass, every string element that `select` accepts; `select`
// sees the string elements in list order. The place of the first removed
// element is kept as a slot for its replacement; its index is returned, or
// absent when nothing was selected.
template <typename Select>
std::optional<size_t> removeSelected(PrefValue::Array& identifiers, Select&& select) {
  std::optional<size_t> slot;
  size_t kept = 0;
  for (size_t i = 0; i < identifiers.size(); ++i) {
    const std::string* identifier = identifiers[i].asString();
    if (identifier && select(*identifier)) {
      if (slot) continue;
      slot = kept;
    }
    if (kept != i) identifiers[kept] = std::move(identifiers[i]);
    ++kept;
  }
  identifiers.resize(kept);
  return slot;
}

bool isEnglishQwerty(const std::string& identifier, bool inJapan) {
  if (KBInputModeGetSWValue(identifier) != "QWERTY") return false;
  if (inJapan) return LXInputModeGetBaseLanguage(identifier) == "en";
  return LXInputModeGetLanguageWithRegion(identifier) == "en_JP";
}

}  // namespace

void collapseEnglishForRomaji(PrefValue::Array& identifiers, bool inJapan) {
  std::optional<std::string> hardware;
  const std::optional<size_t> slot = removeSelected(identifiers, [&](const std::string& identifier) {
    if (!isEnglishQwerty(identifier, inJapan)) return false;
    hardware = KBInputModeGetHWValue(identifier);
    return true;
  });
  PrefValue replacement(japaneseLayoutEnglishKeyboard(hardware));
  if (slot) {
    identifiers[*slot] = std::move(replacement);
  } else {
    identifiers.push_back(std::move(replacement));
  }
}

void collapseUnitedStatesEnglish(PrefValue::Array& identifiers) {
  std::optional<std::string> hardware;
  std::optional<std::string> layout;
  const std::optional<size_t> slot = removeSelected(identifiers, [&](const std::string& identifier) {
    if (LXInputModeGetLanguageWithRegion(identifier) != "en_US") return false;
    hardware = KBInputModeGetHWValue(identifier);
    layout = KBInputModeGetSWValue(identifier);
    return true;
  });
  if (slot) identifiers[*slot] = PrefValue(englishJapanKeyboard(hardware, layout));
}

}  // namespace kb
