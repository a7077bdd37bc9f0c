// Values and characters shared by the emoji migration tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "platform/values/pref_value.h"

namespace kb::testing {

// Characters, as UTF-8.
inline const std::string kSoftbankBoy = "\xEE\x80\x81";           // U+E001
inline const std::string kBoy = "\xF0\x9F\x91\xA6";               // U+1F466
inline const std::string kSoftbankSun = "\xEE\x81\x8A";           // U+E04A
inline const std::string kSun = "\xE2\x98\x80";                   // U+2600
inline const std::string kSoftbankSmile = "\xEE\x90\x95";         // U+E415
inline const std::string kSmile = "\xF0\x9F\x98\x84";             // U+1F604
inline const std::string kRetired = "\xEE\x94\x8A";               // U+E50A
inline const std::string kSoftbankUpIndex = "\xEE\x80\x8F";       // U+E00F
inline const std::string kSoftbankHashKey = "\xEE\x88\x90";       // U+E210
// The hash sign has to come before the escapes. A hex escape takes in all hex digits that follow
// it, so ordinary text placed after one could be absorbed. This is one of two replacements here
// made of more than one code point; the China flag is the other.
inline const std::string kHashKeycap = "#\xE2\x83\xA3";           // U+0023 U+20E3
inline const std::string kSoftbankChinaFlag = "\xEE\x94\x93";     // U+E513
inline const std::string kChinaFlag = "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3";  // U+1F1E8 U+1F1F3
// Appended to a character to build its selector form: kVictory + kSelector is E2 9C 8C EF B8 8F,
// two code points in six bytes.
inline const std::string kSelector = "\xEF\xB8\x8F";              // U+FE0F
inline const std::string kFrowning = "\xE2\x98\xB9";              // U+2639
inline const std::string kUpIndex = "\xE2\x98\x9D";               // U+261D
inline const std::string kVictory = "\xE2\x9C\x8C";               // U+270C
inline const std::string kWriting = "\xE2\x9C\x8D";               // U+270D
// Appended in the same way to stand for a chosen tone, as in kWriting + kMediumSkinTone.
inline const std::string kMediumSkinTone = "\xF0\x9F\x8F\xBD";    // U+1F3FD

// The elements of an initializer list are const, so entries cannot be moved out of it; only the
// finished dictionary is moved into the result.
inline PrefValue dict(std::initializer_list<std::pair<std::string, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [key, value] : entries) d.set(key, value);
  return PrefValue(std::move(d));
}

// Elements convert implicitly to PrefValue, so strings, numbers and nested arrays can be mixed in
// one list.
inline PrefValue array(std::initializer_list<PrefValue> elements) { return PrefValue(PrefValue::Array(elements)); }

// Stores a number rather than a boolean, which lets tests check that a flag kept as 1 is treated
// as true.
inline PrefValue integer(int64_t v) { return PrefValue::integer(v); }

// Emoji defaults with the given recents record entries and top-level entries.
inline PrefValue emojiDefaults(std::initializer_list<std::pair<std::string, PrefValue>> recentsRecord,
                               std::initializer_list<std::pair<std::string, PrefValue>> topLevel = {}) {
  // The recents record is present even when no entries are given: emojiDefaults({}) holds one
  // empty dictionary. A case that needs the record missing or of another type has to build its
  // value with dict instead.
  PrefDict d;
  d.set("EmojiRecentsDefaultsKey", dict(recentsRecord));
  for (const auto& [key, value] : topLevel) d.set(key, value);
  return PrefValue(std::move(d));
}

// The entry of the recents record stored under `key`, or absent.
inline OptionalValue recentsEntry(const OptionalValue& defaults, const std::string& key) {
  // Missing defaults, defaults of another type, a missing record and a record of another type all
  // give an absent result, so a caller cannot tell these apart from a missing key.
  if (!defaults || !defaults->asDict()) return std::nullopt;
  const PrefValue* record = defaults->asDict()->find("EmojiRecentsDefaultsKey");
  if (!record || !record->asDict()) return std::nullopt;
  const PrefValue* entry = record->asDict()->find(key);
  // Wraps the entry in an optional of its own, so the caller does not hold a pointer into the
  // dictionary.
  return entry ? OptionalValue(*entry) : std::nullopt;
}

// Expected traces in the tests spell these domain names out as literals, so changing one here
// means changing those strings too.
inline constexpr const char* kEmojiDomain = "com.orvane.EmojiPreferences";
inline constexpr const char* kKeyboardDomain = "com.orvane.keyboard.preferences";
inline constexpr const char* kGlobalDomain = ".GlobalPreferences";

}  // namespace kb::testing
