// The locale service: the user's preferred languages and the current locale.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kb {

// The keys of the global domain (kGlobalDomain) that hold the user's
// preferred languages and current locale on this system.
inline constexpr const char* kPreferredLanguagesKey = "OrvaneLanguages";
inline constexpr const char* kLocaleKey = "OrvaneLocale";

// A locale, known by its identifier ("ja_JP", "zh-Hant-HK").
class Locale {
 public:
  explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }
  // The region subtag: the first subtag after the language, skipping a
  // four-letter script, that has two letters (upper-cased) or three digits.
  // Absent when the identifier has no region.
  std::optional<std::string> countryCode() const;

 private:
  std::string identifier_;
};

class LocaleService {
 public:
  virtual ~LocaleService() = default;
  // The user's languages, most preferred first; empty when none are set.
  virtual std::vector<std::string> preferredLanguages() = 0;
  // The current locale, or absent when none is set.
  virtual std::optional<Locale> currentLocale() = 0;
};

}  // namespace kb
