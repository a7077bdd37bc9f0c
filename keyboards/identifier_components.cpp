/*
 * Reads components by cutting an identifier into pieces, and builds new identifiers by joining
 * text. The readers match a key only at the start of a piece, while the replacing functions search
 * the raw text. The functions depend on their arguments and the header's constants alone.
 */
#include "keyboards/identifier_components.h"

namespace kb {

namespace {

constexpr std::string_view kLayoutKey = "sw=";
constexpr std::string_view kHardwareKey = "hw=";
constexpr std::string_view kComponentSeparators = "@;";

std::optional<std::string> componentValue(std::string_view identifier, std::string_view key) {
  size_t start = 0;
  // Equality lets an empty last piece be examined; after the final piece `start` is size + 1,
  // which ends the loop before `substr` could throw.
  while (start <= identifier.size()) {
    size_t end = identifier.find_first_of(kComponentSeparators, start);
    if (end == std::string_view::npos) end = identifier.size();
    const std::string_view piece = identifier.substr(start, end - start);
    if (piece.starts_with(key)) return std::string(piece.substr(key.size()));
    start = end + 1;
  }
  return std::nullopt;
}

bool presentAndNotEmpty(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::optional<std::string> KBInputModeGetSWValue(std::string_view identifier) {
  return componentValue(identifier, kLayoutKey);
}

std::optional<std::string> KBInputModeGetHWValue(std::string_view identifier) {
  return componentValue(identifier, kHardwareKey);
}

std::string KBInputModeReplacingSWValue(std::string_view identifier, std::string_view value) {
  const size_t start = identifier.find(kLayoutKey);
  if (start == std::string_view::npos) return std::string(identifier);
  // Only ";" ends the replaced text, so with the value Y "a@sw=X@hw=V" becomes "a@sw=Y", although
  // the reader sees X as the value.
  size_t end = identifier.find(';', start);
  if (end == std::string_view::npos) end = identifier.size();
  std::string result;
  result.reserve(identifier.size() + value.size());
  result.append(identifier.substr(0, start)).append(kLayoutKey).append(value).append(identifier.substr(end));
  return result;
}

void replaceOccurrences(std::string& identifier, std::string_view target, std::string_view replacement) {
  // An empty target would be found at the same position forever, since `copied` would not advance.
  if (target.empty()) return;
  size_t found = identifier.find(target);
  if (found == std::string::npos) return;
  std::string result;
  size_t copied = 0;
  while (found != std::string::npos) {
    result.append(identifier, copied, found - copied).append(replacement);
    // The search resumes in the untouched original, so a replacement that contains its target,
    // such as "vi_VN-Telex" for "vi_VN", is not matched again.
    copied = found + target.size();
    found = identifier.find(target, copied);
  }
  result.append(identifier, copied, std::string::npos);
  identifier = std::move(result);
}

std::string chineseInputModePrefix(std::string_view script, std::string_view method) {
  std::string prefix("zh_");
  prefix.append(script).append("-").append(method);
  return prefix;
}

std::string scriptQualifiedLayout(std::string_view method, std::string_view scriptWord) {
  std::string layout(method);
  layout.append("-").append(scriptWord);
  return layout;
}

std::string japaneseLayoutEnglishKeyboard(const std::optional<std::string>& hardware) {
  // Only an absent value drops the component; an empty one gives "en_JP@hw=;sw=QWERTY-JIS".
  if (!hardware) return std::string(kJapaneseLayoutEnglishKeyboard);
  return "en_JP@hw=" + *hardware + ";sw=QWERTY-JIS";
}

std::string englishJapanKeyboard(const std::optional<std::string>& hardware,
                                 const std::optional<std::string>& layout) {
  std::string components;
  if (presentAndNotEmpty(hardware)) components.append(kHardwareKey).append(*hardware);
  if (presentAndNotEmpty(layout)) {
    // The separator is needed only after a hardware part: a layout S alone gives "en_JP@sw=S".
    if (!components.empty()) components.append(";");
    components.append(kLayoutKey).append(*layout);
  }
  // Returning here avoids a dangling "@" when both parts were left out.
  if (components.empty()) return std::string(kEnglishJapanKeyboard);
  return std::string(kEnglishJapanKeyboard) + "@" + components;
}

}  // namespace kb
