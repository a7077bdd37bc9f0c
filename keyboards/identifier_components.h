// Taking input-mode identifiers apart and putting them together.
//
// An identifier is a base part ("ja_JP-Kana"), optionally followed by "@" and
// components separated by ";" ("ja_JP-Kana@hw=V;sw=Kana"). Two components are
// known: "sw=", the software layout, and "hw=", the hardware layout, which is
// carried over and never interpreted. Every comparison is exact and
// case-sensitive. Nothing here keeps state; only replaceOccurrences changes
// its argument, the caller's own string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kb {

// The value of the first "sw=" component, or absent. The identifier is split at
// every "@" and ";" alike; the first piece that begins with "sw=" decides, the
// base part included. An "sw=" with nothing after it is an empty value, which
// is present.
std::optional<std::string> KBInputModeGetSWValue(std::string_view identifier);

// The value of the first "hw=" component, or absent; read like the "sw=" one.
std::optional<std::string> KBInputModeGetHWValue(std::string_view identifier);

// `identifier` with the text from its first "sw=" (found anywhere in it) up to
// the next ";" or the end replaced by "sw=" and `value`. An identifier without
// "sw=" is returned unchanged and `value` is dropped.
std::string KBInputModeReplacingSWValue(std::string_view identifier, std::string_view value);

// Replaces every non-overlapping occurrence of `target` in `identifier` by
// `replacement`, scanning from the start. An empty `target` matches nothing.
void replaceOccurrences(std::string& identifier, std::string_view target, std::string_view replacement);

// The identifiers that the keyboard list rewrite produces as they stand.
inline constexpr std::string_view kKanaKeyboardWithLayout = "ja_JP-Kana@sw=Kana";
inline constexpr std::string_view kHindiTransliterationKeyboard = "hi-Translit";
inline constexpr std::string_view kJapaneseLayoutEnglishKeyboard = "en_JP@sw=QWERTY-JIS";
inline constexpr std::string_view kEnglishJapanKeyboard = "en_JP";

// "zh_SCRIPT-METHOD": the prefix of a Chinese input mode, e.g. "zh_Hans-Pinyin".
std::string chineseInputModePrefix(std::string_view script, std::string_view method);

// "METHOD-WORD": a layout qualified by its script's word, e.g. "Pinyin-Simplified".
std::string scriptQualifiedLayout(std::string_view method, std::string_view scriptWord);

// The Japanese-layout English keyboard: "en_JP@hw=V;sw=QWERTY-JIS" for a
// hardware value V (an empty one included), "en_JP@sw=QWERTY-JIS" without one.
std::string japaneseLayoutEnglishKeyboard(const std::optional<std::string>& hardware);

// The English (Japan) keyboard that takes over another keyboard's components:
// "en_JP@hw=V;sw=S", "en_JP@hw=V", "en_JP@sw=S" or "en_JP". A component whose
// value is absent or empty is left out.
std::string englishJapanKeyboard(const std::optional<std::string>& hardware,
                                 const std::optional<std::string>& layout);

}  // namespace kb
