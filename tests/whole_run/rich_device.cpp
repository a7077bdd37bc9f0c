#include "tests/whole_run/rich_device.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/whole_run/device_tree.h"

namespace kb::reliability {

namespace fs = std::filesystem;

namespace {

const char* const kHeart = "\u2764\ufe0f";
const char* const kSmileSoftbank = "\ue415";
const char* const kNoEquivalent = "\ue50a";
const char* const kPointingUp = "\u261d";
const char* const kVictory = "\u270c";
const char* const kSuchengKeyboard = "zh_Hant-Sucheng@sw=Sucheng";

// The keyboard key that is in both the old and the new domain; the new
// domain's value wins.
const char* const kKeyInBoth = "KeyboardAutocorrection";

struct LearningFile {
  const char* path;
  bool legacy;
};
const LearningFile kContainerFiles[] = {
    {"PhraseLearning_ja_JP", true},
    {"sub/BigramLearning_ja_JP", true},
    {"deep/er/PhraseLearning_zh_Hant_pinyin", true},
    {"StructuralPinyinLearning_zh_Hans/part", true},
    {"notes.txt", false},
    {"PhraseLearning_ja_JP.bak", false},
    {"sub/keep.txt", false},
};

std::string containerFile(const std::string& device, const char* relative) {
  return device + "/" + kLexicor + "/" + relative;
}

std::string containerText(const char* relative) { return std::string("content of ") + relative + "\n"; }

PrefValue date(double seconds) { return PrefValue::date(seconds); }

// The value each moved keyboard setting has in the old domain.
PrefValue oldValueFor(size_t index) {
  switch (index % 3) {
    case 0:
      return PrefValue::boolean(index % 2 == 0);
    case 1:
      return PrefValue::integer(static_cast<int64_t>(100 + index));
    default:
      return PrefValue("setting " + std::to_string(index));
  }
}

PrefDict oldKeyboardDomain() {
  PrefDict d;
  const std::vector<std::string> keys = keyboardPreferenceKeys();
  for (size_t i = 0; i < keys.size(); ++i) d.set(keys[i], oldValueFor(i));
  d.set("RingerVolume", PrefValue::real(0.6));
  return d;
}

const PrefValue kNewValueOfKeyInBoth = PrefValue("kept from the new domain");

bool identical(const OptionalValue& a, const OptionalValue& b) { return deepEqual(a, b) && show(a) == show(b); }

// "." + part of a domain file's name + ".tmp-" + six letters or digits: the
// store's own temporary files.
bool isTemporaryName(const std::string& name) {
  constexpr std::string_view marker = ".tmp-";
  constexpr size_t suffix = 6;
  if (name.size() < 1 + marker.size() + suffix || name[0] != '.') return false;
  const size_t at = name.size() - suffix - marker.size();
  if (std::string_view(name).substr(at, marker.size()) != marker) return false;
  return std::all_of(name.end() - suffix, name.end(), [](unsigned char c) { return std::isalnum(c); });
}

const PrefValue* entry(const OptionalValue& value, const std::string& key) {
  return value && value->isDict() ? value->asDict()->find(key) : nullptr;
}

bool holdsString(const PrefValue* value, const std::string& text) {
  if (!value || !value->isArray()) return false;
  const auto& elements = *value->asArray();
  return std::any_of(elements.begin(), elements.end(),
                     [&](const PrefValue& e) { return e.isString() && *e.asString() == text; });
}

const PrefValue* recentsOf(const PrefValue& defaults) {
  const PrefValue* record = defaults.isDict() ? defaults.asDict()->find("EmojiRecentsDefaultsKey") : nullptr;
  return record && record->isDict() ? record->asDict()->find("RecentsKey") : nullptr;
}

// What the emoji service holds after the legacy emoji defaults reached it.
bool emojiServiceImported(const PrefDict& service) {
  const PrefValue* skinTones = service.find("SkinTonePreferences");
  const PrefValue* category = service.find("PreviouslyUsedCategory");
  const PrefValue* help = service.find("DidDisplaySkinToneHelp");
  return holdsString(service.find("RecentEmoji"), kHeart) && skinTones && skinTones->isDict() &&
         skinTones->asDict()->contains(kVictory) && category && category->isString() &&
         *category->asString() == "People" && help && help->boolValue();
}

}  // namespace

std::vector<std::string> keyboardPreferenceKeys() {
  const std::string bytes = readFile(std::string(KB_SOURCE_DIR) + "/data/input-modes.plist");
  const PlistReadResult data = decodePlist(bytes);
  std::vector<std::string> keys;
  if (const PrefValue* list = entry(data.value, "KeyboardPreferenceKeys"); list && list->isArray()) {
    keys = stringElements(*list->asArray());
  }
  return keys;
}

PrefValue richEmojiDefaults() {
  return PrefValue(dict({
      {"EmojiRecentsDefaultsKey",
       dict({
           {"RecentsKey", array({kSmileSoftbank, kHeart, kNoEquivalent, kPointingUp, kHeart, "\ue00e"})},
           {"UsageHistoryKey", dict({{kSmileSoftbank, array({date(702000000), date(704000000)})},
                                     {kHeart, array({date(705000000)})},
                                     {kNoEquivalent, array({date(693000000)})},
                                     {kPointingUp, array({date(695000000)})}})},
           {"TypingNamesKey", dict({{kSmileSoftbank, array({"egao"})}, {kHeart, array({"heart"})}})},
           {"UIKeyboardSkinToneBaseKeyPreferences",
            dict({{kPointingUp, kPointingUp}, {kVictory, "\u270c\U0001f3fd"}})},
       })},
      {"EmojiCategoryDefaultsKey",
       dict({{"UIKeyboardEmojiCategoryPeople", dict({{"LastViewedIndexKey", PrefValue::integer(42)}})},
             {"UIKeyboardEmojiCategoryNature", dict({{"LastViewedIndexKey", PrefValue::integer(7)}})}})},
      {"EmojiSelectedCategoryKey", PrefValue::integer(1)},
  }));
}

void writeRichDevice(const std::string& device) {
  fs::create_directories(device);
  writeDomain(device, kGlobalDomain,
              dict({{"OrvaneLanguages", array({"ja-JP", "gu"})},
                    {"OrvaneLocale", "ja_JP"},
                    {"OrvaneKeyboards", array({"ja_JP-Kana@sw=Japanese3x3Flick", "en_US@sw=QWERTY",
                                               "zh_Hans-Pinyin@sw=Pinyin", "zh_Hant-Cangjie@sw=Cangjie"})},
                    {"EmojiDefaultsKey", richEmojiDefaults()},
                    {"UserNote", "the user's own global value"}}),
              PlistFormat::Binary);
  writeDomain(device, kOldKeyboardDomain, oldKeyboardDomain(), PlistFormat::Xml);
  writeDomain(device, kKeyboardDomain, dict({{kKeyInBoth, kNewValueOfKeyInBoth}}), PlistFormat::Binary);
  writeDomain(device, std::string(kOldKeyboardDomain) + "." + kTraditionalPinyin,
              dict({{"FuzzyPinyin", PrefValue::boolean(true)}, {"Other", PrefValue::integer(1)}}),
              PlistFormat::Binary);
  writeDomain(device, std::string(kOldKeyboardDomain) + "." + kSimplifiedPinyin,
              dict({{"FuzzyPinyin", PrefValue::boolean(false)}}), PlistFormat::Xml);
  writeDomain(device, kInputModeDomain,
              dict({{"SpaceConfirmation", dict({{kTraditionalPinyin, PrefValue::boolean(false)},
                                                 {kSimplifiedPinyin, PrefValue::boolean(false)}})},
                    {"SuchengCangjie", dict({{"zh_Hant-Cangjie", PrefValue::boolean(true)}})}}),
              PlistFormat::Xml);
  writeDomain(device, kEmojiDomain, dict({{"UIKBDidDisplayEmojiSkinToneHelp", PrefValue::boolean(true)}}),
              PlistFormat::Binary);
  writeDomain(device, kMigrationDomain, dict({{"LastSystemVersion", PrefValue::integer(12)}}), PlistFormat::Binary);
  writeDomain(device, "com.orvane.quillery", dict({{"ICOnlyDrawWithOrvanePencilKey", PrefValue::boolean(true)}}),
              PlistFormat::Xml);
  for (const LearningFile& file : kContainerFiles) writeFile(containerFile(device, file.path), containerText(file.path));
}

std::vector<std::string> richRunArguments(const std::string& device) {
  return {"run", device, "--build", "13", "--device-class", "phone"};
}

std::vector<std::string> lostValues(const std::string& device) {
  std::vector<std::string> lost;
  auto report = [&](const std::string& line) { lost.push_back(line); };

  // Every domain file is whole; nothing but our own temporary files beside them.
  std::error_code error;
  for (const auto& item : fs::directory_iterator(device + "/Library/Preferences", error)) {
    const std::string name = item.path().filename().string();
    if (name.size() > 6 && name.ends_with(".plist")) {
      const DomainFile file = readDomain(device, name.substr(0, name.size() - 6));
      if (!file.readable) report(name + " is not a readable dictionary: " + file.error);
    } else if (!isTemporaryName(name)) {
      report("unexpected file in Library/Preferences: " + name);
    }
  }

  const PrefDict global = domainContent(device, kGlobalDomain);
  const PrefDict oldDomain = domainContent(device, kOldKeyboardDomain);
  const PrefDict keyboard = domainContent(device, kKeyboardDomain);
  const PrefDict inputModes = domainContent(device, kInputModeDomain);
  const PrefDict emoji = domainContent(device, kEmojiDomain);
  const PrefDict service = domainContent(device, kEmojiServiceDomain);
  auto valueOf = [](const PrefDict& d, const std::string& key) {
    const PrefValue* v = d.find(key);
    return v ? OptionalValue(*v) : std::nullopt;
  };

  // The keyboard list and the user's own values.
  const PrefValue* keyboards = global.find("OrvaneKeyboards");
  if (!keyboards || !keyboards->isArray() || keyboards->asArray()->empty() ||
      stringElements(*keyboards->asArray()).size() != keyboards->asArray()->size()) {
    report("OrvaneKeyboards is no longer a list of identifiers: " + show(valueOf(global, "OrvaneKeyboards")));
  }
  if (!identical(valueOf(global, "UserNote"), PrefValue("the user's own global value"))) {
    report("UserNote of the global domain lost");
  }
  if (!identical(valueOf(global, "OrvaneLanguages"), array({"ja-JP", "gu"}))) report("OrvaneLanguages lost");
  // The previous version until the update is recorded, and then with it.
  const OptionalValue lastVersion = domainValue(device, kMigrationDomain, "LastSystemVersion");
  if (!identical(lastVersion, PrefValue::integer(12)) &&
      !(identical(lastVersion, PrefValue::integer(13)) && recordedBuild(device) == "13")) {
    report("LastSystemVersion lost: " + show(lastVersion));
  }
  if (!identical(valueOf(oldDomain, "RingerVolume"), PrefValue::real(0.6))) report("RingerVolume lost");
  if (!identical(domainValue(device, "com.orvane.quillery", "ICOnlyDrawWithOrvanePencilKey"),
                 PrefValue::boolean(true))) {
    report("the note-taking application's pencil setting lost");
  }

  // Each keyboard setting in the old or the new domain, with its value.
  const PrefDict pristineOld = oldKeyboardDomain();
  for (const std::string& key : keyboardPreferenceKeys()) {
    const OptionalValue was = valueOf(pristineOld, key);
    const OptionalValue inOld = valueOf(oldDomain, key);
    const OptionalValue inNew = valueOf(keyboard, key);
    if (key == kKeyInBoth) {
      if (!identical(inNew, kNewValueOfKeyInBoth)) report(key + ": the new domain's value was replaced: " + show(inNew));
      if (inOld && !identical(inOld, was)) report(key + ": changed in the old domain: " + show(inOld));
    } else if (!identical(inOld, was) && !identical(inNew, was)) {
      report(key + " lost: old domain " + show(inOld) + ", new domain " + show(inNew) + ", was " + show(was));
    }
  }

  // Each per-keyboard "FuzzyPinyin" in its own domain or in the shared one.
  const OptionalValue sharedFuzzy = valueOf(inputModes, "FuzzyPinyin");
  for (const auto& [identifier, was] : {std::pair{kTraditionalPinyin, true}, std::pair{kSimplifiedPinyin, false}}) {
    const OptionalValue own =
        domainValue(device, std::string(kOldKeyboardDomain) + "." + identifier, "FuzzyPinyin");
    const PrefValue* folded = entry(sharedFuzzy, identifier);
    const bool reduced = identical(sharedFuzzy, PrefValue::boolean(true));
    if (!identical(own, PrefValue::boolean(was)) && !(folded && identical(*folded, PrefValue::boolean(was))) &&
        !reduced) {
      report(std::string("FuzzyPinyin of ") + identifier + " lost: own " + show(own) + ", shared " + show(sharedFuzzy));
    }
  }
  if (!identical(domainValue(device, std::string(kOldKeyboardDomain) + "." + kTraditionalPinyin, "Other"),
                 PrefValue::integer(1))) {
    report("Other of the Traditional Pinyin domain lost");
  }
  const OptionalValue space = valueOf(inputModes, "SpaceConfirmation");
  if (!identical(space, PrefValue::boolean(false)) &&
      !identical(space, PrefValue(dict({{kTraditionalPinyin, PrefValue::boolean(false)},
                                         {kSimplifiedPinyin, PrefValue::boolean(false)}})))) {
    report("SpaceConfirmation lost: " + show(space));
  }
  if (!valueOf(inputModes, "SuchengCangjie") && !holdsString(keyboards, kSuchengKeyboard)) {
    report("SuchengCangjie lost before the keyboard list took it over");
  }

  // The emoji defaults in one of their three domains, or imported.
  const bool migrated = boolValue(valueOf(emoji, "DidMigrateToGLF"));
  if (migrated && !emojiServiceImported(service)) {
    report("DidMigrateToGLF is set but the emoji service lacks the imported data");
  }
  int holders = 0;
  for (const PrefDict* domain : {&global, &keyboard, &emoji}) {
    const PrefValue* defaults = domain->find("EmojiDefaultsKey");
    if (!defaults) continue;
    ++holders;
    if (!holdsString(recentsOf(*defaults), kHeart)) {
      report("EmojiDefaultsKey lost its recents: " + show(*defaults));
    }
  }
  if (holders == 0 && !migrated) report("the emoji defaults are nowhere");
  if (!boolValue(valueOf(emoji, "UIKBDidDisplayEmojiSkinToneHelp")) && !migrated) {
    report("UIKBDidDisplayEmojiSkinToneHelp lost before the import");
  }

  // The user's own files in the document container.
  for (const LearningFile& file : kContainerFiles) {
    if (!file.legacy && readFile(containerFile(device, file.path)) != containerText(file.path)) {
      report(std::string("container file lost or changed: ") + file.path);
    }
  }
  return lost;
}

std::optional<std::string> recordedBuild(const std::string& device) {
  const OptionalValue build = domainValue(device, kMigrationDomain, "KBMigrateLastBuildVersion");
  if (!build || !build->isString()) return std::nullopt;
  return *build->asString();
}

std::string recordStatus(const std::string& jsonReport) {
  const nlohmann::json report = nlohmann::json::parse(jsonReport, nullptr, false);
  if (report.is_discarded() || !report.contains("record")) return "no record in the report";
  return report["record"].value("status", "");
}

std::vector<std::string> unfinishedWork(const std::string& device) {
  std::vector<std::string> left;
  auto report = [&](const std::string& line) { left.push_back(line); };
  if (!identical(domainValue(device, kMigrationDomain, "LastSystemVersion"), PrefValue::integer(13)) ||
      recordedBuild(device) != "13") {
    report("the update to build 13 is not recorded");
  }
  if (!identical(domainValue(device, kEmojiDomain, "DidMigrateToGLF"), PrefValue::boolean(true))) {
    report("DidMigrateToGLF is not true");
  }
  for (const char* domain : {kGlobalDomain, kKeyboardDomain, kEmojiDomain}) {
    if (domainValue(device, domain, "EmojiDefaultsKey")) report(std::string("EmojiDefaultsKey left in ") + domain);
  }
  if (domainValue(device, kEmojiDomain, "UIKBDidDisplayEmojiSkinToneHelp")) {
    report("UIKBDidDisplayEmojiSkinToneHelp left in the emoji domain");
  }
  for (const char* identifier : {kTraditionalPinyin, kSimplifiedPinyin}) {
    if (domainValue(device, std::string(kOldKeyboardDomain) + "." + identifier, "FuzzyPinyin")) {
      report(std::string("FuzzyPinyin left for ") + identifier);
    }
  }
  if (!identical(domainValue(device, kInputModeDomain, "FuzzyPinyin"), PrefValue::boolean(true))) {
    report("the shared FuzzyPinyin is not true");
  }
  if (!identical(domainValue(device, kInputModeDomain, "SpaceConfirmation"), PrefValue::boolean(false))) {
    report("SpaceConfirmation is not false");
  }
  if (domainValue(device, kInputModeDomain, "SuchengCangjie")) report("SuchengCangjie was not used up");
  const PrefDict oldDomain = domainContent(device, kOldKeyboardDomain);
  for (const std::string& key : keyboardPreferenceKeys()) {
    if (oldDomain.contains(key)) report(key + " left in the old domain");
  }
  const OptionalValue keyboards = domainValue(device, kGlobalDomain, "OrvaneKeyboards");
  const PrefValue* list = keyboards ? &*keyboards : nullptr;
  for (const char* identifier : {"ja_JP-Kana@sw=Kana-Flick", kSuchengKeyboard, "gu", "emoji@sw=Emoji"}) {
    if (!holdsString(list, identifier)) report(std::string("OrvaneKeyboards lacks ") + identifier + ": " + show(keyboards));
  }
  if (!identical(domainValue(device, "com.orvane.Vistrel", "UIPencilOnlyDrawWithPencilKey"), PrefValue::boolean(true))) {
    report("the pencil-only drawing preference was not carried over");
  }
  for (const LearningFile& file : kContainerFiles) {
    struct stat st {};
    if (file.legacy && ::lstat(containerFile(device, file.path).c_str(), &st) == 0) {
      report(std::string("legacy learning file left: ") + file.path);
    }
  }
  std::error_code error;
  for (const auto& item : fs::directory_iterator(device + "/Library/Preferences", error)) {
    if (isTemporaryName(item.path().filename().string())) {
      report("temporary file left: " + item.path().filename().string());
    }
  }
  return left;
}

}  // namespace kb::reliability
