// The host on damaged, ill-typed and hostile device contents: no signal, no
// hang, a run that completes, damaged files and everything outside the device
// untouched, and the well-typed rest still migrated. Inputs that the host
// refuses to work on are the usage errors of the host's tests.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/whole_run/child_process.h"
#include "tests/whole_run/device_tree.h"
#include "tests/whole_run/hostile_files.h"
#include "tests/whole_run/rich_device.h"

namespace kb::reliability {
namespace {

namespace fs = std::filesystem;

// One test case's folders: the device and a sibling that must stay as it is.
struct Scene {
  // The folder that holds the device, the outside folder and the files with the command's output.
  std::string root;
  std::string device;
  std::string outside;
  // Both texts are empty while setup runs and are filled after the command ends, so only check can
  // use them.
  std::string stdoutText;
  std::string stderrText;
};

// One row of the table. The test writes the rich device, runs setup, takes a fingerprint, runs the
// command, takes a second fingerprint and then calls check, so whatever setup does belongs to the
// state that must be kept.
struct HostileCase {
  std::string name;
  std::function<void(const Scene&)> setup;
  // Paths relative to the scene's root whose entries must be unchanged; the
  // outside folder always is.
  std::vector<std::string> untouched;
  // The command's arguments; a migration of the rich device when empty.
  std::function<std::vector<std::string>(const Scene&)> arguments;
  // This must be set, since the test calls it without testing it first; cases with nothing further
  // to check pass expectNothingMigrated. It runs whenever the command exited by itself, whatever
  // the exit code.
  std::function<void(const Scene&)> check;

  // GoogleTest finds this through the argument's type and prints the name in failures; without it
  // the object would be shown as raw bytes.
  friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

// The path starts at the scene's root, so the same string serves in the untouched list and, after
// the root and a slash, as the path of the file.
std::string prefsFile(const std::string& domain) { return "device/Library/Preferences/" + domain + ".plist"; }

// Both must hold: two values that compare equal but print differently count as different, because
// these tests ask for a value exactly as it was stored.
bool identical(const OptionalValue& a, const OptionalValue& b) { return deepEqual(a, b) && show(a) == show(b); }

// Answers null for an absent list, for a value that is no array and for an array without the
// identifier; elements that are no strings are passed over. The pointer points into the list and
// is valid only as long as the list is.
const PrefValue* holdsIdentifier(const OptionalValue& list, const std::string& identifier) {
  if (!list || !list->isArray()) return nullptr;
  for (const PrefValue& e : *list->asArray()) {
    if (e.isString() && *e.asString() == identifier) return &e;
  }
  return nullptr;
}

// The checks that a migration did its usual work in the domains named.
void expectKeyboardListRewritten(const Scene& s) {
  // One identifier in its new form stands for the whole list. An absent list or one of another
  // type fails here as well.
  const OptionalValue list = domainValue(s.device, kGlobalDomain, "OrvaneKeyboards");
  EXPECT_TRUE(holdsIdentifier(list, "ja_JP-Kana@sw=Kana-Flick")) << "the keyboard list was not rewritten: " << show(list);
}

void expectKeyboardSettingsMoved(const Scene& s) {
  const PrefDict old = domainContent(s.device, kOldKeyboardDomain);
  const PrefDict moved = domainContent(s.device, kKeyboardDomain);
  // Each key is checked on both sides, so neither a copy that leaves the old value behind nor a
  // deletion that loses it passes. Only presence is compared, which lets cases with unusual values
  // use this check too.
  for (const std::string& key : keyboardPreferenceKeys()) {
    EXPECT_FALSE(old.contains(key)) << key << " was not moved";
    EXPECT_TRUE(moved.contains(key)) << key << " did not reach the keyboard domain";
  }
}

void expectPinyinFolded(const Scene& s) {
  EXPECT_TRUE(identical(domainValue(s.device, kInputModeDomain, "FuzzyPinyin"), PrefValue::boolean(true)));
}

void expectWarnedOnceAbout(const Scene& s, const std::string& domain) {
  // The colon closes the domain's name, so a warning about a domain whose name merely begins with
  // this one is not counted.
  const std::string prefix = "kbmigrate: warning: preference domain " + domain + ":";
  size_t count = 0;
  for (size_t at = s.stderrText.find(prefix); at != std::string::npos; at = s.stderrText.find(prefix, at + 1)) {
    // Only a match at the start of a line is a warning of its own; the same words quoted inside
    // another line are skipped. Exactly one is expected: none would hide the damage, and more
    // would mean that the domain is reported at every use.
    if (at == 0 || s.stderrText[at - 1] == '\n') ++count;
  }
  EXPECT_EQ(count, 1u) << "warnings about " << domain << " in:\n" << s.stderrText;
}

// The emoji domain does not resolve: the emoji defaults stop in the keyboard
// domain, and everything else migrates.
void expectMigratedWithoutEmojiDomain(const Scene& s) {
  expectWarnedOnceAbout(s, kEmojiDomain);
  expectKeyboardListRewritten(s);
  expectKeyboardSettingsMoved(s);
  expectPinyinFolded(s);
  // The defaults travel from the global domain through the keyboard domain to the emoji domain.
  // These two checks show that the first step was made and that the data waits before the second.
  EXPECT_FALSE(domainValue(s.device, kGlobalDomain, "EmojiDefaultsKey"));
  EXPECT_TRUE(domainValue(s.device, kKeyboardDomain, "EmojiDefaultsKey")) << "the emoji defaults were lost";
}

// The contents are passed as a function, so large ones are built only when their case runs and not
// while the table is put together. The lambda keeps its own copy of that function, because the
// case outlives this call.
HostileCase damagedEmojiDomain(const std::string& name, std::function<std::string()> bytes) {
  return {name, [bytes](const Scene& s) { writeFile(s.root + "/" + prefsFile(kEmojiDomain), bytes()); },
          {prefsFile(kEmojiDomain)}, nullptr, expectMigratedWithoutEmojiDomain};
}

// A value of an unexpected type at `key` of `domain`: the run completes and
// the value is there afterwards as it was stored, or, for a flag that a step
// sets without reading it first, as `setByRun`.
HostileCase wrongType(const std::string& domain, const std::string& key, PrefValue value,
                      std::function<void(const Scene&)> alsoMigrated = expectKeyboardSettingsMoved,
                      OptionalValue setByRun = std::nullopt) {
  const std::string name = "wrong type of " + key + " (" + show(value) + ") in " + domain;
  return {name,
          [=](const Scene& s) {
            // The domain is read first and only one key replaced, so the rest of it stays well
            // typed and has to migrate as usual.
            PrefDict content = domainContent(s.device, domain);
            content.set(key, value);
            writeDomain(s.device, domain, content, PlistFormat::Binary);
          },
          {},
          nullptr,
          [=](const Scene& s) {
            const OptionalValue found = domainValue(s.device, domain, key);
            // When setByRun is given, either value passes: the stored one left alone or the one
            // that the run set. Without it, only the stored value does.
            EXPECT_TRUE(identical(found, value) || (setByRun && identical(found, setByRun)))
                << key << " in " << domain << " is " << show(found);
            alsoMigrated(s);
          }};
}

// The emoji defaults with the entry at `path` replaced by `value`.
PrefValue emojiDefaultsWith(const std::vector<std::string>& path, const PrefValue& value) {
  // The path must not be empty, and each key before the last must name a dictionary in the rich
  // defaults, since the steps are not checked. For {"EmojiRecentsDefaultsKey", "RecentsKey"} the
  // loop takes one step, into the first dictionary, and the set then replaces "RecentsKey" there;
  // for a path of one key the loop does nothing.
  PrefValue defaults = richEmojiDefaults();
  PrefValue* at = &defaults;
  for (size_t i = 0; i + 1 < path.size(); ++i) at = at->asDict()->find(path[i]);
  at->asDict()->set(path.back(), value);
  return defaults;
}

// The entry at `path` of the emoji defaults, wherever they are stored now.
OptionalValue storedEmojiDefaultsEntry(const Scene& s, const std::vector<std::string>& path) {
  // The domains are searched against the direction of travel, so data that has reached the emoji
  // domain is found there first. The first domain that holds the defaults decides the answer, even
  // if the path leads nowhere in it. An empty path gives the whole value.
  for (const char* domain : {kEmojiDomain, kKeyboardDomain, kGlobalDomain}) {
    OptionalValue at = domainValue(s.device, domain, "EmojiDefaultsKey");
    if (!at) continue;
    for (const std::string& key : path) {
      const PrefValue* next = at && at->isDict() ? at->asDict()->find(key) : nullptr;
      // The entry lies inside the value that is about to be replaced, so it is copied into a new
      // optional before the assignment drops the old one.
      at = next ? OptionalValue(*next) : std::nullopt;
    }
    return at;
  }
  return std::nullopt;
}

// A part of the emoji defaults of an unexpected type: kept as stored, and the
// rest of the run still migrates.
HostileCase wrongEmojiPart(const std::vector<std::string>& path, PrefValue value) {
  std::string where;
  // Joins the keys with dots for the messages, as in "EmojiRecentsDefaultsKey.RecentsKey".
  for (const std::string& key : path) where += (where.empty() ? "" : ".") + key;
  return {"wrong type of EmojiDefaultsKey." + where + " (" + show(value) + ")",
          [=](const Scene& s) {
            // The damaged defaults start in the global domain, the beginning of their way, so the
            // part has to survive each move between domains as well as the import.
            PrefDict global = domainContent(s.device, kGlobalDomain);
            global.set("EmojiDefaultsKey", emojiDefaultsWith(path, value));
            writeDomain(s.device, kGlobalDomain, global, PlistFormat::Binary);
          },
          {},
          nullptr,
          [=](const Scene& s) {
            const OptionalValue found = storedEmojiDefaultsEntry(s, path);
            EXPECT_TRUE(identical(found, value)) << where << " is " << show(found);
            expectKeyboardListRewritten(s);
            expectKeyboardSettingsMoved(s);
          }};
}

// Emoji defaults that are no dictionary: they travel to the emoji domain as
// stored, give the import nothing and are deleted with the imported legacy
// keys; the rest of the run still migrates.
HostileCase wrongEmojiDefaults(PrefValue value) {
  return {"wrong type of EmojiDefaultsKey (" + show(value) + ")",
          [=](const Scene& s) {
            PrefDict global = domainContent(s.device, kGlobalDomain);
            global.set("EmojiDefaultsKey", value);
            writeDomain(s.device, kGlobalDomain, global, PlistFormat::Binary);
          },
          {},
          nullptr,
          [=](const Scene& s) {
            // The empty path asks for the defaults as a whole, so this fails if any of the three
            // domains still holds them.
            const OptionalValue found = storedEmojiDefaultsEntry(s, {});
            EXPECT_FALSE(found) << "EmojiDefaultsKey is " << show(found);
            // The mark shows that the import ran. Without this check, defaults that were lost on
            // the way would look the same as defaults deleted after the import.
            EXPECT_TRUE(boolValue(domainValue(s.device, kEmojiDomain, "DidMigrateToGLF")));
            expectKeyboardListRewritten(s);
            expectKeyboardSettingsMoved(s);
          }};
}

// Checks nothing itself: the cases that use it name the device, or the folder replaced by a link,
// as untouched, and the test's fingerprints do the work. It exists because calling an empty check
// would throw.
void expectNothingMigrated(const Scene&) {}

// A build, a name and a value that would forge a line of the report or the
// log, set the terminal's title and colour, and move its cursor back.
const std::string kForged = "13\n[system] FORGED\x1b]0;pwned\x07\b\u009b31m\u0085";

// That `text` holds nothing a terminal acts on rather than shows: no control
// character but the line breaks that end its lines, no DEL, no C1 control,
// and no forged line.
void expectShownAsText(const std::string& text, const std::string& what) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    // Tabs are refused along with the other control characters; only the line break is let
    // through. The function returns at the first hit, so that one bad text gives one failure.
    if ((c < 0x20 && c != '\n') || c == 0x7F || c1) {
      ADD_FAILURE() << what << " holds the byte " << int{c} << " at " << i << ":\n" << text;
      return;
    }
  }
  // The search needs a real line break before the tag. An escaped build has a backslash and an "n"
  // there and does not match.
  EXPECT_EQ(text.find("\n[system] FORGED"), std::string::npos) << what << ":\n" << text;
}

// What the command prints, on stdout and on stderr, each shown as text.
std::string expectCommandShownAsText(const Scene& s, std::vector<std::string> arguments) {
  ChildCommand command = hostCommand(arguments);
  // The output goes to names of its own, so that the files of the command under test are not
  // overwritten. A check may call this several times, and each call replaces the output of the
  // last.
  command.stdoutPath = s.root + "/check-stdout";
  command.stderrPath = s.root + "/check-stderr";
  const ChildOutcome outcome = runChild(command, kHostTimeLimit);
  const std::string out = readFile(command.stdoutPath), err = readFile(command.stderrPath);
  EXPECT_TRUE(outcome.exitedWith(0)) << arguments[0] << ": " << outcome.describe() << "\n" << err;
  expectShownAsText(out, arguments[0] + "'s stdout");
  expectShownAsText(err, arguments[0] + "'s stderr");
  // The text is handed back so that the caller can look further into it, for instance parse it as
  // JSON.
  return out;
}

std::vector<std::string> runWith(std::vector<std::string> extra, const Scene& s) {
  // The extra options follow the usual arguments, so a case such as the dry run differs from the
  // default run only in what it adds.
  std::vector<std::string> args = richRunArguments(s.device);
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Builds the table: damaged domain files first, then very large values, values of the wrong type,
// text that forges lines, and links, FIFOs and folders in unexpected places. The position of a
// case is part of its test name, so a row inserted in the middle renames those after it.
std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases = {
      damagedEmojiDomain("truncated binary plist", truncatedBinaryPlist),
      damagedEmojiDomain("random bytes", [] { return randomBytes(4096); }),
      damagedEmojiDomain("empty file", [] { return std::string(); }),
      damagedEmojiDomain("XML with a root array", xmlRootArray),
      damagedEmojiDomain("binary plist with a reference cycle", binaryReferenceCycle),
      damagedEmojiDomain("binary plist nested 100000 levels", [] { return deeplyNestedBinary(100000); }),
      damagedEmojiDomain("XML plist nested 100000 levels", [] { return deeplyNestedXml(100000); }),
      damagedEmojiDomain("binary plist claiming 2^62 objects", binaryClaimingHugeObjectCount),
      damagedEmojiDomain("binary plist whose dictionary claims 2^40 entries", binaryClaimingHugeDictionary),
      {"sparse domain file just over 1 GiB",
       [](const Scene& s) {
         const std::string path = s.root + "/" + prefsFile(kEmojiDomain);
         // The file grows to 2^30 + 1 = 1073741825 bytes, and its original contents stay at the
         // front. On file systems with sparse files the added zeros take no space, so the case is
         // cheap to set up.
         fs::resize_file(path, (uintmax_t{1} << 30) + 1);
       },
       {prefsFile(kEmojiDomain)}, nullptr, expectMigratedWithoutEmojiDomain},
      {"damaged global domain",
       [](const Scene& s) { writeFile(s.root + "/" + prefsFile(kGlobalDomain), randomBytes(512)); },
       {prefsFile(kGlobalDomain)}, nullptr,
       [](const Scene& s) {
         // The keyboard list lies in the damaged domain itself and so is not checked; the settings
         // and the pinyin value are kept elsewhere and must still migrate.
         expectWarnedOnceAbout(s, kGlobalDomain);
         expectKeyboardSettingsMoved(s);
         expectPinyinFolded(s);
       }},
      {"damaged keyboard domain",
       [](const Scene& s) { writeFile(s.root + "/" + prefsFile(kKeyboardDomain), truncatedBinaryPlist()); },
       {prefsFile(kKeyboardDomain)}, nullptr,
       [](const Scene& s) {
         expectWarnedOnceAbout(s, kKeyboardDomain);
         expectKeyboardListRewritten(s);
         expectPinyinFolded(s);
         // Neither the settings nor the emoji defaults can pass through it.
         for (const std::string& key : keyboardPreferenceKeys()) {
           // The settings must wait in the old domain: removing them there before the keyboard
           // domain can take them would lose them.
           EXPECT_TRUE(domainValue(s.device, kOldKeyboardDomain, key)) << key << " lost";
         }
         // The emoji defaults do not even make their first step, and their contents are compared
         // in full, so a partly converted copy would fail.
         EXPECT_TRUE(identical(domainValue(s.device, kGlobalDomain, "EmojiDefaultsKey"), richEmojiDefaults()));
       }},
      {"50 MB string in the global domain",
       [](const Scene& s) {
         PrefDict global = domainContent(s.device, kGlobalDomain);
         // 50 << 20 is 52428800 bytes. The run rewrites this domain for the keyboard list, so the
         // string has to pass through reading and writing, and the check compares it whole.
         global.set("Large", PrefValue(std::string(50 << 20, 'x')));
         writeDomain(s.device, kGlobalDomain, global, PlistFormat::Binary);
       },
       {}, nullptr,
       [](const Scene& s) {
         const OptionalValue large = domainValue(s.device, kGlobalDomain, "Large");
         EXPECT_TRUE(large && large->isString() && *large->asString() == std::string(50 << 20, 'x'));
         expectKeyboardListRewritten(s);
         EXPECT_TRUE(identical(domainValue(s.device, kEmojiDomain, "DidMigrateToGLF"), PrefValue::boolean(true)));
       }},
      {"50 MB keyboard setting moved from an XML domain",
       [](const Scene& s) {
         PrefDict old = domainContent(s.device, kOldKeyboardDomain);
         // The character cannot stand as it is in XML text. Written as an entity of four bytes,
         // the 52428800 characters grow to about 210 MB in the file, and they must come back as
         // single characters.
         old.set("KeyboardAllowPaddle", PrefValue(std::string(50 << 20, '<')));
         writeDomain(s.device, kOldKeyboardDomain, old, PlistFormat::Xml);
       },
       {}, nullptr,
       [](const Scene& s) {
         const OptionalValue moved = domainValue(s.device, kKeyboardDomain, "KeyboardAllowPaddle");
         EXPECT_TRUE(moved && moved->isString() && *moved->asString() == std::string(50 << 20, '<'));
         // Taking the settings out rewrites the old domain, and it has to keep the format in which
         // it was found.
         EXPECT_EQ(readDomain(s.device, kOldKeyboardDomain).format, PlistFormat::Xml);
         expectKeyboardSettingsMoved(s);
       }},

      wrongType(kGlobalDomain, "OrvaneKeyboards", "ja_JP-Kana@sw=Japanese3x3Flick"),
      wrongType(kGlobalDomain, "OrvaneKeyboards", PrefValue(dict({{"first", "en_US@sw=QWERTY"}}))),
      {"keyboard list with an element of the wrong type",
       [](const Scene& s) {
         PrefDict global = domainContent(s.device, kGlobalDomain);
         // The odd element comes first, so a step that stops at the first element it cannot use
         // would never reach the valid keyboard after it.
         global.set("OrvaneKeyboards", array({PrefValue::integer(1), "en_US@sw=QWERTY"}));
         writeDomain(s.device, kGlobalDomain, global, PlistFormat::Binary);
       },
       {}, nullptr,
       [](const Scene& s) {
         const OptionalValue list = domainValue(s.device, kGlobalDomain, "OrvaneKeyboards");
         EXPECT_TRUE(list && list->isArray() && !list->asArray()->empty() &&
                     identical(list->asArray()->front(), PrefValue::integer(1)))
             << "the odd element was not kept in its place: " << show(list);
         // The new identifier shows that the list was still worked on and not just left alone
         // because of its first element.
         EXPECT_TRUE(holdsIdentifier(list, "en_JP@sw=QWERTY")) << show(list);
       }},
      wrongType(kGlobalDomain, "OrvaneLanguages", "ja-JP"),
      wrongType(kGlobalDomain, "OrvaneLanguages", PrefValue(dict({{"first", "ja"}}))),
      wrongType(kGlobalDomain, "OrvaneLanguages", array({PrefValue::integer(7), "gu"})),
      wrongType(kGlobalDomain, "OrvaneLocale", array({"ja_JP"})),
      wrongType(kGlobalDomain, "OrvaneKeyboardsExpanded", "yes", expectKeyboardSettingsMoved, PrefValue::boolean(true)),
      wrongType(kGlobalDomain, "OrvanePasscodeKeyboards", "en_US@sw=QWERTY"),
      wrongType(kGlobalDomain, "AddingEmojiKeybordHandled", array({PrefValue::boolean(true)}),
                expectKeyboardSettingsMoved, PrefValue::boolean(true)),
      wrongEmojiDefaults("not emoji defaults"),
      wrongEmojiDefaults(array({PrefValue::integer(1), "\ue50a"})),
      wrongType(kInputModeDomain, "SuchengCangjie", "on"),
      wrongType(kInputModeDomain, "SuchengCangjie", array({PrefValue::boolean(true)})),
      wrongType(kInputModeDomain, "FuzzyPinyin", "fuzzy",
                [](const Scene& s) {
                  // Here the target of the folding already holds a string. That string must stay,
                  // which wrongType checks, so the value has nowhere to go and must remain in the
                  // domain of its own keyboard.
                  expectKeyboardListRewritten(s);
                  EXPECT_TRUE(identical(domainValue(s.device, std::string(kOldKeyboardDomain) + "." + kTraditionalPinyin,
                                                    "FuzzyPinyin"),
                                        PrefValue::boolean(true)))
                      << "the per-keyboard value was lost";
                }),
      wrongType(kInputModeDomain, "SpaceConfirmation", array({"x"})),
      wrongType(kEmojiDomain, "DidMigrateToGLF", PrefValue::integer(1)),
      // The record of the update replaces it: with the build's version number,
      // or with the build where the device keeps a string.
      wrongType(kMigrationDomain, "LastSystemVersion", array({PrefValue::integer(12)}), expectKeyboardSettingsMoved,
                PrefValue::integer(13)),
      wrongType(kMigrationDomain, "LastSystemVersion", "12", expectKeyboardSettingsMoved, PrefValue("13")),
      wrongType(kKeyboardDomain, "HWKeyboardCapsLockRomanSwitch", "on"),
      wrongType("com.orvane.Vistrel", "UIPencilOnlyDrawWithPencilKey", array({"x"})),
      wrongEmojiPart({"EmojiRecentsDefaultsKey"}, "recents"),
      wrongEmojiPart({"EmojiRecentsDefaultsKey", "RecentsKey"}, PrefValue(dict({{"a", PrefValue::integer(1)}}))),
      wrongEmojiPart({"EmojiRecentsDefaultsKey", "UsageHistoryKey"}, array({"x"})),
      wrongEmojiPart({"EmojiRecentsDefaultsKey", "TypingNamesKey"}, "names"),
      wrongEmojiPart({"EmojiRecentsDefaultsKey", "UIKeyboardSkinToneBaseKeyPreferences"}, array({"\u261d"})),
      wrongEmojiPart({"EmojiCategoryDefaultsKey"}, array({"UIKeyboardEmojiCategoryPeople"})),
      wrongEmojiPart({"EmojiCategoryDefaultsKey", "UIKeyboardEmojiCategoryPeople"}, "people"),
      wrongEmojiPart({"EmojiSelectedCategoryKey"}, PrefValue(dict({{"index", PrefValue::integer(1)}}))),

      {"device.plist with facts of the wrong type",
       [](const Scene& s) {
         writeFile(s.device + "/device.plist",
                   encodePlist(PrefValue(dict({{"DeviceClassNumber", "phone"}, {"BuildVersion", PrefValue::integer(13)}})),
                               PlistFormat::Xml));
       },
       {"device/device.plist"}, nullptr, expectKeyboardListRewritten},
      {"device.plist whose build forges lines",
       [](const Scene& s) {
         // Only the build comes from this file; the device class is given on the command line,
         // since the case replaces the usual arguments.
         writeFile(s.device + "/device.plist", encodePlist(PrefValue(dict({{"BuildVersion", kForged}})),
                                                           PlistFormat::Binary));
       },
       {"device/device.plist"},
       [](const Scene& s) { return std::vector<std::string>{"run", s.device, "--device-class", "phone", "--explain"}; },
       [](const Scene& s) {
         expectShownAsText(s.stdoutText, "the report");
         expectShownAsText(s.stderrText, "the log and the warnings");
         // The control characters are expected as visible escapes, with the printable text between
         // them unchanged. The last "\n" is a real line break: the whole build has to fit on one
         // line of the report.
         EXPECT_NE(s.stdoutText.find("Recorded the update to build 13\\n[system] FORGED\\u001b]0;pwned\\u0007\\u0008"
                                     "\\u009b31m\\u0085 in com.orvane.migration\n"),
                   std::string::npos)
             << s.stdoutText;
         // The run has stored the forged build in this domain, so printing the domain has to
         // escape it again on its own.
         expectCommandShownAsText(s, {"prefs", "read", s.device, kMigrationDomain});
         // The first run has already recorded the update on this device, so the second one is
         // given "--force".
         const std::string json =
             expectCommandShownAsText(s, {"run", s.device, "--device-class", "phone", "--force", "--json"});
         // Escaping belongs to the output only: once the JSON is parsed, the build must equal the
         // original string, control characters included.
         EXPECT_EQ(nlohmann::json::parse(json)["record"]["build"], kForged) << "JSON holds the build exactly";
       }},
      {"names and a keyboard that forge lines",
       [](const Scene& s) {
         // The text holds no slash, so it forms a single folder name, and the learning file below
         // it has an ordinary name that the removal should match.
         writeFile(s.device + "/" + kLexicor + "/x" + kForged + "/PhraseLearning_ja_JP", "learned\n");
         PrefDict global = domainContent(s.device, kGlobalDomain);
         // The array is copied, extended and set again, so the device's own keyboards stay in
         // front and can still be checked for their rewriting.
         PrefValue::Array keyboards = *global.find("OrvaneKeyboards")->asArray();
         keyboards.push_back(PrefValue(kForged));
         global.set("OrvaneKeyboards", PrefValue(std::move(keyboards)));
         // The text serves as a key and as a value at once, since the two may be printed by
         // different code.
         global.set(kForged, PrefValue(kForged));
         writeDomain(s.device, kGlobalDomain, global, PlistFormat::Binary);
         // The domain's name becomes a file name, which "prefs domains" then has to list as text.
         writeDomain(s.device, "x" + kForged, dict({{"k", PrefValue::integer(1)}}), PlistFormat::Binary);
       },
       {}, [](const Scene& s) { return runWith({"--explain"}, s); },
       [](const Scene& s) {
         expectShownAsText(s.stdoutText, "the report");
         expectShownAsText(s.stderrText, "the log and the warnings");
         // The unusual folder name must not keep the removal from reaching the file inside.
         EXPECT_FALSE(fs::exists(s.device + "/" + kLexicor + "/x" + kForged + "/PhraseLearning_ja_JP"));
         expectKeyboardListRewritten(s);
         expectCommandShownAsText(s, {"prefs", "read", s.device, kGlobalDomain});
         expectCommandShownAsText(s, {"prefs", "domains", s.device});
       }},
      {"links in the learning-file container pointing outside the device",
       [](const Scene& s) {
         const std::string container = s.device + "/" + kLexicor;
         // The three links differ in what they test: a link to a file and a link to a folder that
         // both carry the name of a learning file, and a link to a folder under another name.
         fs::create_symlink(s.outside + "/PhraseLearning_zh_Hans", container + "/PhraseLearning_zh_Hans");
         fs::create_symlink(s.outside + "/folder", container + "/sub/PhraseLearning_zh_Hant_zhuyin");
         fs::create_symlink(s.outside + "/folder", container + "/linked");
       },
       {}, nullptr,
       [](const Scene& s) {
         const std::string container = s.device + "/" + kLexicor;
         std::error_code error;
         // The status is that of the link itself, so this tells whether the link is gone. That its
         // target still exists follows from the outside folder, which is compared in every case.
         EXPECT_FALSE(fs::exists(fs::symlink_status(container + "/PhraseLearning_zh_Hans", error)));
         EXPECT_FALSE(fs::exists(fs::symlink_status(container + "/sub/PhraseLearning_zh_Hant_zhuyin", error)));
         // The folder behind this link holds a PhraseLearning_ja_JP. The link must stay and must
         // not be entered, or that file would be removed outside the device.
         EXPECT_TRUE(fs::is_symlink(container + "/linked"));
         EXPECT_FALSE(fs::exists(container + "/PhraseLearning_ja_JP"));
         // Ordinary entries show that the removal still ran and that it was selective: the
         // learning file is gone and the notes are kept.
         EXPECT_TRUE(fs::exists(container + "/notes.txt"));
       }},
      {"learning-file container that is a link to a folder outside",
       [](const Scene& s) {
         const std::string container = s.device + "/" + kLexicor;
         fs::remove_all(container);
         // The target holds a PhraseLearning_ja_JP, so a removal that went through the link would
         // show up as a change in the outside folder.
         fs::create_symlink(s.outside + "/folder", container);
       },
       {"device/" + std::string(kLexicor)}, nullptr, expectKeyboardListRewritten},
      {"FIFO in place of a domain file",
       [](const Scene& s) {
         // Opening a FIFO for reading normally blocks until someone opens it for writing, and
         // nobody does here, so a host that opened it like a file would run into the time limit.
         fs::remove(s.root + "/" + prefsFile(kEmojiDomain));
         // A failed ASSERT only leaves this lambda; the test asks for fatal failures after setup
         // and stops there.
         ASSERT_EQ(::mkfifo((s.root + "/" + prefsFile(kEmojiDomain)).c_str(), 0644), 0);
       },
       {prefsFile(kEmojiDomain)}, nullptr, expectMigratedWithoutEmojiDomain},
      {"dry run of a device with a FIFO in place of a domain file",
       [](const Scene& s) {
         // A dry run has to read the same domains as a real one, so it can hang on the FIFO too.
         // Here the whole device is compared, not just this file.
         fs::remove(s.root + "/" + prefsFile(kEmojiDomain));
         ASSERT_EQ(::mkfifo((s.root + "/" + prefsFile(kEmojiDomain)).c_str(), 0644), 0);
       },
       {"device"}, [](const Scene& s) { return runWith({"--dry-run"}, s); }, expectNothingMigrated},
      {"dry run of a device with links out of the learning-file container",
       [](const Scene& s) {
         const std::string container = s.device + "/" + kLexicor;
         fs::create_symlink(s.outside + "/PhraseLearning_zh_Hans", container + "/PhraseLearning_zh_Hans");
         fs::create_symlink(s.outside + "/folder", container + "/linked");
       },
       {"device"}, [](const Scene& s) { return runWith({"--dry-run"}, s); }, expectNothingMigrated},
      {"folder in place of a domain file",
       [](const Scene& s) {
         fs::remove(s.root + "/" + prefsFile(kEmojiDomain));
         // The file inside makes the folder non-empty, so a plain removal of the folder would
         // fail, and a recursive one would show in the fingerprint.
         writeFile(s.root + "/" + prefsFile(kEmojiDomain) + "/inside", "x");
       },
       {prefsFile(kEmojiDomain)}, nullptr, expectMigratedWithoutEmojiDomain},
      {"link in place of a domain file",
       [](const Scene& s) {
         // The file behind the link is a valid domain, so the expected warning can only come from
         // the link. The move happens before the first fingerprint, which makes the file part of
         // the outside contents that must not change.
         fs::rename(s.root + "/" + prefsFile(kGlobalDomain), s.outside + "/global.plist");
         fs::create_symlink(s.outside + "/global.plist", s.root + "/" + prefsFile(kGlobalDomain));
       },
       {prefsFile(kGlobalDomain)}, nullptr,
       [](const Scene& s) {
         expectWarnedOnceAbout(s, kGlobalDomain);
         expectKeyboardSettingsMoved(s);
         expectPinyinFolded(s);
       }},
      {"library folder that is a link outside",
       [](const Scene& s) {
         // The complete library stays readable through the link, so a host that followed it would
         // migrate the data and change the outside folder.
         fs::rename(s.device + "/Library", s.outside + "/Library");
         fs::create_symlink(s.outside + "/Library", s.device + "/Library");
       },
       {"device/Library"}, nullptr, expectNothingMigrated},
      {"preferences folder that is a link outside",
       [](const Scene& s) {
         // The same test one level deeper: the library folder is real here and only the
         // preferences folder leads out of the device.
         fs::rename(s.device + "/Library/Preferences", s.outside + "/Preferences");
         fs::create_symlink(s.outside + "/Preferences", s.device + "/Library/Preferences");
       },
       {"device/Library/Preferences"}, nullptr, expectNothingMigrated},
  };
  return cases;
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

// Runs one row of the table. The exit code and the fingerprints are checked here for every case,
// and the row's own check follows.
TEST_P(HostileInput, NoSignalNoHangCompletesAndNothingDamagedTouched) {
  const HostileCase& c = GetParam();
  TempFolder temp;
  Scene scene{temp.path(), temp / "device", temp / "outside", "", ""};
  writeRichDevice(scene.device);
  // These files exist before setup because several cases link to them. Two have the names of
  // learning files, so that a removal which followed a link would find something to delete.
  writeFile(scene.outside + "/PhraseLearning_zh_Hans", "outside learning file\n");
  writeFile(scene.outside + "/folder/PhraseLearning_ja_JP", "outside, in a folder\n");
  writeFile(scene.outside + "/folder/other", "outside\n");
  if (c.setup) c.setup(scene);
  // Without this, a setup that failed halfway would be followed by a run on a device that is not
  // the one the case describes.
  if (::testing::Test::HasFatalFailure()) return;

  const auto before = fingerprint(scene.root);
  // An empty function counts as false, so rows that pass nullptr get the usual migration of the
  // rich device.
  ChildCommand command = hostCommand(c.arguments ? c.arguments(scene) : richRunArguments(scene.device));
  // The output files lie in the root, beside the device and the outside folder, so they never fall
  // under a prefix that is compared.
  command.stdoutPath = temp / "stdout";
  command.stderrPath = temp / "stderr";
  const ChildOutcome outcome = runChild(command, kHostTimeLimit);
  scene.stdoutText = readFile(temp / "stdout");
  scene.stderrText = readFile(temp / "stderr");
  // This has to come before the row's check, which may run further commands that change the
  // device.
  const auto after = fingerprint(scene.root);

  EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe() << "\n" << scene.stderrText;

  std::vector<std::string> untouched = c.untouched;
  // This is added for every row, so no case can forget to protect the folder outside the device.
  untouched.push_back("outside");
  for (const std::string& prefix : untouched) {
    std::map<std::string, std::string> was, is;
    for (const auto& [path, what] : before) {
      // A prefix covers the entry itself and what lies below it. The slash matters: "device" must
      // not take in a sibling such as "device2". Filtering both fingerprints the same way lets
      // entries that appeared or vanished show up as differences too.
      if (path == prefix || path.starts_with(prefix + "/")) was[path] = what;
    }
    for (const auto& [path, what] : after) {
      if (path == prefix || path.starts_with(prefix + "/")) is[path] = what;
    }
    EXPECT_EQ(fingerprintDifference(was, is), "") << prefix << " was touched";
  }
  // After a signal or a timeout the device may be half migrated, and the row's expectations would
  // only bury the real failure under others.
  if (outcome.kind == ChildOutcome::Kind::Exited) c.check(scene);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs each to be
// unique. Replacing characters and cutting at 80 can make two names equal, so the index goes in
// front: the eighth row becomes "7_binary_plist_claiming_2_62_objects".
std::string caseName(const ::testing::TestParamInfo<HostileCase>& info) {
  std::string name;
  for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return std::to_string(info.index) + "_" + name.substr(0, 80);
}

// The table is built once and its rows are copied into the parameters, so setup and check must
// work only on the scene that they are given.
INSTANTIATE_TEST_SUITE_P(Table, HostileInput, ::testing::ValuesIn(hostileCases()), caseName);

}  // namespace
}  // namespace kb::reliability
