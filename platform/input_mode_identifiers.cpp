/*
 * Cuts identifiers and language tags down to their leading part by plain text search, without
 * checking that they are valid.
 */
#include "platform/input_mode_services.h"

namespace kb::identifiers {

std::string normalized(const std::string& identifier) { return identifier.substr(0, identifier.find('@')); }

std::optional<std::string> baseLanguage(const std::string& identifier) {
  std::string base = normalized(identifier);
  std::string language = base.substr(0, base.find_first_of("_-"));
  if (language.empty()) return std::nullopt;
  return language;
}

std::string languageWithRegion(const std::string& identifier) {
  std::string base = normalized(identifier);
  // An underscore does not end the result: "ja_JP-Kana@sw=Kana" gives "ja_JP" here, but "ja" in
  // baseLanguage.
  return base.substr(0, base.find('-'));
}

std::optional<std::string> baseLanguageOfPreferredLanguage(const std::optional<std::string>& language) {
  if (!language || language->empty()) return std::nullopt;
  return language->substr(0, language->find_first_of("-_"));
}

}  // namespace kb::identifiers
