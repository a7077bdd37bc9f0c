/*
 * Checks how a locale identifier yields its country code, and how the locale service reads
 * languages and the current locale from a preference store. The service tests build the service
 * once and then change the store beneath it, so the later expectations also show that nothing is
 * kept from an earlier read.
 */
#include <gtest/gtest.h>

#include "platform/services/store_locale_service.h"
#include "tests/doubles/memory_preference_store.h"

namespace kb {
namespace {

using testing::MemoryPreferenceStore;

TEST(Locale, CountryCodeIsTheRegionSubtag) {
  struct Case {
    const char* identifier;
    std::optional<std::string> expected;
  };
  // Two letters or three digits count as a region: "419" does, "USA" and the four-digit "1996"
  // don't. The result is upper-cased, and a keyword after "@" doesn't change it.
  const Case cases[] = {
      {"ja_JP", "JP"},      {"ja-JP", "JP"},           {"zh_Hant_HK", "HK"},     {"zh-Hant-MO", "MO"},
      {"en", std::nullopt}, {"es_419", "419"},         {"en_us", "US"},          {"zh_Hant", std::nullopt},
      {"", std::nullopt},   {"en_US@rg=gbzzzz", "US"}, {"en_USA", std::nullopt}, {"de_1996", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Locale(c.identifier).countryCode(), c.expected) << c.identifier;
}

TEST(StoreLocaleService, PreferredLanguagesAreTheStringElementsReadAfresh) {
  MemoryPreferenceStore store;
  StoreLocaleService locale(store, std::nullopt);
  EXPECT_TRUE(locale.preferredLanguages().empty());
  store.put(".GlobalPreferences", "OrvaneLanguages",
            PrefValue(PrefValue::Array{PrefValue("ja"), PrefValue::integer(3), PrefValue("gu")}));
  EXPECT_EQ(locale.preferredLanguages(), (std::vector<std::string>{"ja", "gu"}));
  // A bare string is not taken as a list of one.
  store.put(".GlobalPreferences", "OrvaneLanguages", PrefValue("ja"));
  EXPECT_TRUE(locale.preferredLanguages().empty());
  store.put(".GlobalPreferences", "OrvaneLanguages", stringArray({"ru"}));
  // A valid list is stored by now, so the empty answer comes from the unresolvable domain alone.
  store.makeUnresolvable(".GlobalPreferences");
  EXPECT_TRUE(locale.preferredLanguages().empty());
}

TEST(StoreLocaleService, CurrentLocaleFromTheOverrideOrTheStore) {
  MemoryPreferenceStore store;
  StoreLocaleService stored(store, std::nullopt);
  StoreLocaleService overridden(store, "en_GB");
  EXPECT_EQ(stored.currentLocale(), std::nullopt);
  EXPECT_EQ(overridden.currentLocale()->identifier(), "en_GB");
  // A value of the wrong type counts as no locale.
  store.put(".GlobalPreferences", "OrvaneLocale", PrefValue::integer(1));
  EXPECT_EQ(stored.currentLocale(), std::nullopt);
  store.put(".GlobalPreferences", "OrvaneLocale", "ja_JP");
  EXPECT_EQ(stored.currentLocale()->identifier(), "ja_JP");
  EXPECT_EQ(overridden.currentLocale()->identifier(), "en_GB");
}

}  // namespace
}  // namespace kb
