/*
 * Finds the region of a locale identifier by splitting it into subtags and testing the shape of
 * those after the language.
 */
#include "platform/interfaces/locale_service.h"

#include <cctype>

namespace kb {

std::optional<std::string> Locale::countryCode() const {
  std::vector<std::string> subtags;
  std::string current;
  for (char c : identifier_) {
    if (c == '_' || c == '-' || c == '@' || c == '.') {
      subtags.push_back(current);
      current.clear();
      // What follows '@' or '.' is never searched for a region.
      if (c == '@' || c == '.') break;
      continue;
    }
    current += c;
  }
  if (!current.empty()) subtags.push_back(current);
  auto allOf = [](const std::string& s, int (*pred)(int)) {
    for (unsigned char c : s) {
      if (!pred(c)) return false;
    }
    return true;
  };
  // "zh-Hant-HK" skips "Hant" at index 1 and gives "HK"; "ja" has no second subtag and gives
  // nothing.
  for (size_t i = 1; i < subtags.size(); ++i) {
    const std::string& tag = subtags[i];
    if (i == 1 && tag.size() == 4 && allOf(tag, isalpha)) continue;
    if (tag.size() == 2 && allOf(tag, isalpha)) {
      std::string upper = tag;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return upper;
    }
    if (tag.size() == 3 && allOf(tag, isdigit)) return tag;
    // A subtag of another shape ends the search, whatever follows it.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kb
