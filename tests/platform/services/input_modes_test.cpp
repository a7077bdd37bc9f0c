/*
 * Checks the parsing of input-mode data and the answers DataInputModes gives from it. A property
 * list passes through InputModeData::fromPlist, which refuses wrong shapes with an error text; the
 * result is joined with a preference store and a locale service. Enabled keyboards come from the
 * store if it holds a list, else from the defaults for the current locale. Most tests use a small
 * sample dictionary, and the last one reads the bundled data file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/plist/plist_codec.h"
#include "platform/services/input_mode_data.h"
#include "platform/services/store_locale_service.h"
#include "tests/doubles/memory_preference_store.h"

namespace kb {
namespace {

using testing::MemoryPreferenceStore;
using Strings = std::vector<std::string>;

// The toggle may be a boolean or a string, so it is passed as a value; when omitted, its key is
// left out entirely, which matters where whole dictionaries are compared.
PrefDict properties(bool asciiCapable, std::optional<PrefValue> toggle = std::nullopt) {
  PrefDict d;
  d.set(LXInputModePropertiesDefaultLayoutIsASCIICapableKey, PrefValue::boolean(asciiCapable));
  if (toggle) d.set(LXInputModePropertiesSupportsASCIIToggleKeyKey, *toggle);
  return d;
}

PrefDict sampleRoot() {
  PrefDict modes;
  modes.set("ja_JP-Kana", properties(false, PrefValue::boolean(true)));
  modes.set("en_US", properties(true));
  modes.set("ru_RU", properties(false, PrefValue("Hardware")));
  PrefDict defaults;
  defaults.set("ja_JP", stringArray({"ja_JP-Kana", "en_US@sw=QWERTY", "emoji@sw=Emoji"}));
  defaults.set("ja", stringArray({"ja_JP-Romaji"}));
  defaults.set("zh_Hant_HK", stringArray({"zh_Hant-Cangjie"}));
  // The integer between two strings is there to be skipped: the defaults for ru_RU must come out
  // as just the two strings.
  defaults.set("ru_RU", PrefValue(PrefValue::Array{PrefValue("ru_RU"), PrefValue::integer(5), PrefValue("en_US")}));
  defaults.set("*", stringArray({"en_US"}));
  PrefDict root;
  root.set("InputModes", modes);
  root.set("DefaultInputModes", defaults);
  root.set("KeyboardPreferenceKeys", stringArray({"KeyboardAutocorrection", "KeyboardCheckSpelling"}));
  return root;
}

InputModeData parse(const PrefValue& root) {
  std::string error;
  std::optional<InputModeData> data = InputModeData::fromPlist(root, error);
  EXPECT_TRUE(data.has_value()) << error;
  // The check above records a failure without stopping the test, so an empty value is returned
  // rather than dereferencing an empty optional.
  return data.value_or(InputModeData{});
}

class DataInputModesTest : public ::testing::Test {
 protected:
  // Each call parses its root afresh but uses the fixture's store and locale service, so a test
  // can vary the data while keeping the preferences it has stored.
  DataInputModes modes(PrefDict root = sampleRoot()) { return DataInputModes(parse(root), store, locale); }

  MemoryPreferenceStore store;
  // Built from store, so it has to be declared after it.
  StoreLocaleService locale{store, std::nullopt};
};

TEST(InputModeData, RefusesDataOfTheWrongShape) {
  struct Case {
    const char* name;
    std::string key;
    PrefValue value;
    const char* errorMentions;
  };
  PrefDict notADict;
  notADict.set("ja_JP-Kana", PrefValue("kana"));
  PrefDict wrongAsciiType;
  // The lambda is called on the spot to build the inner dictionary in place.
  wrongAsciiType.set("en_US", [] {
    PrefDict p;
    p.set(LXInputModePropertiesDefaultLayoutIsASCIICapableKey, PrefValue("YES"));
    return p;
  }());
  PrefDict wrongToggleType;
  wrongToggleType.set("ja_JP-Kana", [] {
    PrefDict p;
    p.set(LXInputModePropertiesSupportsASCIIToggleKeyKey, stringArray({"Hardware"}));
    return p;
  }());
  PrefDict defaultNotArray;
  defaultNotArray.set("ja_JP", PrefValue("ja_JP-Kana"));
  const Case cases[] = {
      {"modes not a dictionary", "InputModes", stringArray({"en_US"}), "\"InputModes\" is not a dictionary"},
      {"mode not a dictionary", "InputModes", notADict, "\"ja_JP-Kana\" is not a dictionary"},
      {"ASCII-capable not boolean", "InputModes", wrongAsciiType, "DefaultLayoutIsASCIICapable"},
      {"toggle of another type", "InputModes", wrongToggleType, "SupportsASCIIToggleKey"},
      {"defaults not a dictionary", "DefaultInputModes", stringArray({"en_US"}), "\"DefaultInputModes\""},
      {"default entry not an array", "DefaultInputModes", defaultNotArray, "\"ja_JP\" is not an array"},
      {"keys not an array", "KeyboardPreferenceKeys", PrefValue("KeyboardAutocorrection"),
       "\"KeyboardPreferenceKeys\" is not an array"},
  };
  for (const Case& c : cases) {
    // Each row spoils one key of a root that otherwise parses, so the refusal can come only from
    // that key; the error must also name the culprit.
    PrefDict root = sampleRoot();
    root.set(c.key, c.value);
    std::string error;
    EXPECT_EQ(InputModeData::fromPlist(root, error), std::nullopt) << c.name;
    EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.name << ": " << error;
  }
  std::string error;
  // Here the root itself has the wrong type, so there is no key to name and the whole message is
  // compared.
  EXPECT_EQ(InputModeData::fromPlist(stringArray({"InputModes"}), error), std::nullopt);
  EXPECT_EQ(error, "the input-mode data is not a dictionary");
}

TEST(InputModeData, MissingKeysCountAsEmpty) {
  // An empty root is accepted: a missing key is not an error, unlike a key holding the wrong type.
  InputModeData data = parse(PrefDict());
  EXPECT_TRUE(data.modes.empty());
  EXPECT_TRUE(data.defaults.empty());
  EXPECT_TRUE(data.keyboardPreferenceKeys.empty());
}

TEST_F(DataInputModesTest, DefaultKeyboardsByLocaleThenLanguageThenAny) {
  struct Case {
    std::optional<const char*> locale;
    std::optional<Strings> expected;
  };
  // The lookup goes from the full locale to its language and then to "*". ja_US has no entry of
  // its own and takes the one for ja; de_DE has neither and takes "*". Hyphens match underscores,
  // so ja-JP finds ja_JP.
  const Case cases[] = {
      {"ja_JP", Strings{"ja_JP-Kana", "en_US@sw=QWERTY", "emoji@sw=Emoji"}},
      {"ja-JP", Strings{"ja_JP-Kana", "en_US@sw=QWERTY", "emoji@sw=Emoji"}},
      {"ja_US", Strings{"ja_JP-Romaji"}},
      {"ja", Strings{"ja_JP-Romaji"}},
      {"zh-Hant-HK", Strings{"zh_Hant-Cangjie"}},
      {"ru_RU", Strings{"ru_RU", "en_US"}},
      {"de_DE", Strings{"en_US"}},
      {std::nullopt, Strings{"en_US"}},
  };
  // Built once, before the locale is stored: the rows change the store under it, so the locale
  // must be looked up at each call and not remembered.
  DataInputModes m = modes();
  for (const Case& c : cases) {
    // A locale that is not a string counts as none.
    store.put(".GlobalPreferences", "OrvaneLocale", c.locale ? PrefValue(*c.locale) : PrefValue::integer(0));
    EXPECT_EQ(m.defaultEnabledInputModesForCurrentLocale(), c.expected) << c.locale.value_or("(none)");
  }
  PrefDict withoutAny = sampleRoot();
  // Without "*" there is nothing left to fall back on for de_DE, and the answer is nullopt, not an
  // empty list.
  withoutAny.find("DefaultInputModes")->asDict()->erase("*");
  store.put(".GlobalPreferences", "OrvaneLocale", "de_DE");
  EXPECT_EQ(modes(withoutAny).defaultEnabledInputModesForCurrentLocale(), std::nullopt);
}

TEST_F(DataInputModesTest, EnabledKeyboardsFromTheStoreElseTheDefaults) {
  DataInputModes m = modes();
  store.put(".GlobalPreferences", "OrvaneLocale", "ja_JP");
  EXPECT_EQ(m.enabledInputModeIdentifiers(), (Strings{"ja_JP-Kana", "en_US@sw=QWERTY", "emoji@sw=Emoji"}));
  // The boolean is dropped from the stored list and the strings keep their order.
  store.put(".GlobalPreferences", "OrvaneKeyboards",
            PrefValue(PrefValue::Array{PrefValue("ko_KR"), PrefValue::boolean(true), PrefValue("en_US")}));
  EXPECT_EQ(m.enabledInputModeIdentifiers(), (Strings{"ko_KR", "en_US"}));
  // An empty stored list is still an answer and does not bring the defaults back.
  store.put(".GlobalPreferences", "OrvaneKeyboards", PrefValue(PrefValue::Array{}));
  EXPECT_EQ(m.enabledInputModeIdentifiers(), Strings{});
  // A value that is not an array counts as no list at all, so the defaults for ja_JP return.
  store.put(".GlobalPreferences", "OrvaneKeyboards", PrefValue("ko_KR"));
  EXPECT_EQ(m.enabledInputModeIdentifiers(), (Strings{"ja_JP-Kana", "en_US@sw=QWERTY", "emoji@sw=Emoji"}));

  PrefDict noDefaults = sampleRoot();
  // The store still holds the unusable string from above, so this goes to the defaults; finding
  // none, it gives an empty list, not nullopt.
  noDefaults.erase("DefaultInputModes");
  EXPECT_EQ(modes(noDefaults).enabledInputModeIdentifiers(), Strings{});
}

TEST_F(DataInputModesTest, ModesAndPropertiesFromTheData) {
  DataInputModes m = modes();
  // The part from "@" on is set aside before the lookup, so a layout suffix does not make a mode
  // invalid. en_GB fails because the sample has no such mode.
  EXPECT_TRUE(m.identifierIsValidSystemInputMode("ja_JP-Kana@sw=Kana-Flick"));
  EXPECT_TRUE(m.identifierIsValidSystemInputMode("en_US"));
  EXPECT_FALSE(m.identifierIsValidSystemInputMode("en_GB@sw=QWERTY"));
  EXPECT_EQ(m.normalizedIdentifier("ja_JP-Kana@sw=Kana"), "ja_JP-Kana");
  EXPECT_EQ(m.inputModeProperties("ru_RU"), properties(false, PrefValue("Hardware")));
  // Unlike the validity check, this lookup takes the identifier as given: with a suffix, even a
  // known mode has no properties.
  EXPECT_EQ(m.inputModeProperties("ru_RU@sw=Russian"), std::nullopt);
  // en_JP is not among the sample modes, so these answers have to come from the identifier's own
  // text.
  EXPECT_EQ(m.baseLanguage("en_JP@sw=QWERTY-JIS"), "en");
  EXPECT_EQ(m.languageWithRegion("emoji@sw=Emoji"), "emoji");
  EXPECT_EQ(m.baseLanguageIdentifierFromIdentifier("zh-Hant-HK"), "zh");
  EXPECT_EQ(m.configuredPreferencesForDomain("com.orvane.keyboard.preferences"),
            (Strings{"KeyboardAutocorrection", "KeyboardCheckSpelling"}));
  // The keys in the data belong to the keyboard domain asked for above; this other domain gets an
  // empty list.
  EXPECT_EQ(m.configuredPreferencesForDomain("com.orvane.Preferences"), Strings{});
}

TEST_F(DataInputModesTest, AutocorrectionIsWrittenAndSynchronised) {
  // The object is a temporary that is gone after this statement, so the setting must reach the
  // store within the call.
  modes().setAutocorrectionEnabled(true);
  EXPECT_EQ(store.changeTrace(), (Strings{"set com.orvane.keyboard.preferences KeyboardAutocorrection",
                                          "sync com.orvane.keyboard.preferences"}));
  EXPECT_EQ(store.peek("com.orvane.keyboard.preferences", "KeyboardAutocorrection"), PrefValue::boolean(true));
  EXPECT_FALSE(store.hasUnflushedChanges("com.orvane.keyboard.preferences"));

  // When the domain cannot be resolved, the call returns without recording a set or a sync.
  MemoryPreferenceStore unresolvable;
  unresolvable.makeUnresolvable("com.orvane.keyboard.preferences");
  DataInputModes(parse(sampleRoot()), unresolvable, locale).setAutocorrectionEnabled(true);
  EXPECT_TRUE(unresolvable.changeTrace().empty());
}

TEST_F(DataInputModesTest, BundledDataAnswersForAJapaneseUser) {
  // Opened in binary mode because the decoder needs the file's exact bytes, without newline
  // translation.
  std::ifstream file(KB_SOURCE_DIR "/data/input-modes.plist", std::ios::binary);
  ASSERT_TRUE(file.is_open());
  std::stringstream bytes;
  bytes << file.rdbuf();
  PlistReadResult read = decodePlist(bytes.str());
  // ASSERT rather than EXPECT, since the value is dereferenced below and a failed decode must end
  // the test here.
  ASSERT_TRUE(read.value.has_value()) << read.error;
  std::string error;
  std::optional<InputModeData> data = InputModeData::fromPlist(*read.value, error);
  ASSERT_TRUE(data.has_value()) << error;
  EXPECT_FALSE(data->keyboardPreferenceKeys.empty());
  DataInputModes m(*data, store, locale);

  store.put(".GlobalPreferences", "OrvaneLocale", "ja_JP");
  EXPECT_EQ(m.defaultEnabledInputModesForCurrentLocale(), (Strings{"ja_JP-Kana", "en_US@sw=QWERTY", "emoji@sw=Emoji"}));
  std::optional<PrefDict> kana = m.inputModeProperties("ja_JP-Kana");
  ASSERT_TRUE(kana.has_value());
  // Whole dictionaries are compared, so an extra property in the bundled data would fail this too.
  // The toggle has to be there for kana and absent for en_JP.
  EXPECT_EQ(*kana, properties(false, PrefValue::boolean(true)));
  EXPECT_EQ(m.inputModeProperties("en_JP"), properties(true));
  // A sample of identifiers with and without a layout suffix; those with one are looked up by the
  // part before "@".
  for (const char* mode : {"ja_JP-Kana@sw=Kana-Flick", "en_JP@sw=QWERTY-JIS", "gu", "emoji@sw=Emoji", "hi-Translit",
                           "yue_Hant-Sucheng@sw=Sucheng", "zh_Hans-Pinyin@sw=Pinyin-Simplified", "ru_RU", "tr_TR"}) {
    EXPECT_TRUE(m.identifierIsValidSystemInputMode(mode)) << mode;
  }
  for (const char* key : {"KeyboardAutocorrection", "KeyboardAutocapitalization", "KeyboardCheckSpelling"}) {
    EXPECT_NE(std::find(data->keyboardPreferenceKeys.begin(), data->keyboardPreferenceKeys.end(), key),
              data->keyboardPreferenceKeys.end())
        << key;
  }
}

}  // namespace
}  // namespace kb
