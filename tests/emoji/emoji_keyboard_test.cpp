/*
 * Runs KBAddEmojiKeyboard against a test platform whose store is seeded per case with a handled
 * flag and a keyboard list, both in the global domain. After the call, the test compares the
 * resulting list, the flag and the exact order of recorded changes. Seeding through put does not
 * show up in that trace, so what is compared comes from the call alone. A separate test covers a
 * global domain that cannot be resolved.
 */
#include "emoji/emoji_keyboard.h"

#include <gtest/gtest.h>

#include <ostream>

#include "tests/doubles/test_platform.h"
#include "tests/emoji/emoji_test_support.h"

namespace kb::testing {
namespace {

struct KeyboardCase {
  const char* name;
  // An absent optional means the key is not seeded, which differs from storing false or an empty
  // list.
  OptionalValue flag;
  OptionalValue keyboards;
  OptionalValue expectedKeyboards;
  std::vector<std::string> expectedTrace;

  friend void PrintTo(const KeyboardCase& c, std::ostream* os) { *os << c.name; }
};

// Traces are compared as whole strings, so these must match the store's wording exactly:
// operation, domain, then key.
const std::string kSetKeyboards = "set .GlobalPreferences OrvaneKeyboards";
const std::string kSetFlag = "set .GlobalPreferences AddingEmojiKeybordHandled";
const std::string kSync = "sync .GlobalPreferences";

class EmojiKeyboardTest : public ::testing::TestWithParam<KeyboardCase> {};

TEST_P(EmojiKeyboardTest, AddsEmojiKeyboardOnce) {
  TestPlatform tp;
  const KeyboardCase& c = GetParam();
  if (c.flag) tp.store.put(kGlobalDomain, "AddingEmojiKeybordHandled", *c.flag);
  if (c.keyboards) tp.store.put(kGlobalDomain, "OrvaneKeyboards", *c.keyboards);

  KBAddEmojiKeyboard();

  EXPECT_TRUE(deepEqual(tp.store.peek(kGlobalDomain, "OrvaneKeyboards"), c.expectedKeyboards))
      << describe(tp.store.peek(kGlobalDomain, "OrvaneKeyboards"));
  EXPECT_TRUE(boolValue(tp.store.peek(kGlobalDomain, "AddingEmojiKeybordHandled")));
  // The order is part of the check: list first, flag second, sync last. A case that is already
  // handled still expects the sync.
  EXPECT_EQ(tp.store.changeTrace(), c.expectedTrace);
}

// Only a whole-string match with "emoji" or "emoji@sw=Emoji" counts as present.
// "emoji@sw=Emoji;hw=Other" and "Emoji" do not, so that list grows from two entries to three. A
// missing or non-array list is left as it is, yet the flag is still set.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmojiKeyboardTest,
    ::testing::Values(
        KeyboardCase{"Appended", std::nullopt, array({"en_US"}), array({"en_US", "emoji@sw=Emoji"}),
                     {kSetKeyboards, kSetFlag, kSync}},
        KeyboardCase{"FlagStoredFalse", PrefValue::boolean(false), array({"en_US"}),
                     array({"en_US", "emoji@sw=Emoji"}), {kSetKeyboards, kSetFlag, kSync}},
        KeyboardCase{"BareEmojiPresent", std::nullopt, array({"en_US", "emoji"}), array({"en_US", "emoji"}),
                     {kSetFlag, kSync}},
        KeyboardCase{"EmojiPresent", std::nullopt, array({"emoji@sw=Emoji", "en_US"}),
                     array({"emoji@sw=Emoji", "en_US"}), {kSetFlag, kSync}},
        KeyboardCase{"PrefixOnlyDoesNotCount", std::nullopt, array({"emoji@sw=Emoji;hw=Other", "Emoji"}),
                     array({"emoji@sw=Emoji;hw=Other", "Emoji", "emoji@sw=Emoji"}), {kSetKeyboards, kSetFlag, kSync}},
        KeyboardCase{"NoListStored", std::nullopt, std::nullopt, std::nullopt, {kSetFlag, kSync}},
        KeyboardCase{"AlreadyHandled", PrefValue::boolean(true), array({"en_US"}), array({"en_US"}), {kSync}},
        KeyboardCase{"HandledAsNumber", integer(1), array({"en_US"}), array({"en_US"}), {kSync}},
        KeyboardCase{"ListNotAnArray", std::nullopt, PrefValue("en_US"), PrefValue("en_US"), {kSetFlag, kSync}},
        KeyboardCase{"OtherElementsKept", std::nullopt, array({integer(1), "en_US"}),
                     array({integer(1), "en_US", "emoji@sw=Emoji"}), {kSetKeyboards, kSetFlag, kSync}}),
    [](const auto& info) { return std::string(info.param.name); });

// The list is seeded before the domain becomes unresolvable, so there is something to extend. The
// empty trace rules out even a sync.
TEST(EmojiKeyboardUnresolvedTest, UnresolvedGlobalDomainIsNotTouched) {
  TestPlatform tp;
  tp.store.put(kGlobalDomain, "OrvaneKeyboards", array({"en_US"}));
  tp.store.makeUnresolvable(kGlobalDomain);
  KBAddEmojiKeyboard();
  EXPECT_TRUE(tp.store.changeTrace().empty());
}

}  // namespace
}  // namespace kb::testing
