#include "platform/values/escaped_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace kb {
namespace {

TEST(EscapedText, ControlsAndBytesThatAreNotUtf8BecomeVisibleEscapes) {
  struct Case {
    std::string text;
    const char* escaped;
    const char* quoted;
  };
  const Case cases[] = {
      {"plain text, \u00e9 and \u65e5\u672c", "plain text, \u00e9 and \u65e5\u672c",
       "\"plain text, \u00e9 and \u65e5\u672c\""},
      {"a\nb\rc\td", "a\\nb\\rc\\td", "\"a\\nb\\rc\\td\""},
      // A title, a bell, a backspace and DEL.
      {"13\x1b]0;pwned\x07\x08\x7f", "13\\u001b]0;pwned\\u0007\\u0008\\u007f",
       "\"13\\u001b]0;pwned\\u0007\\u0008\\u007f\""},
      // C1 controls as UTF-8: CSI and NEL; U+00A0 is no control.
      {"\u009b31m\u0085\u00a0", "\\u009b31m\\u0085\u00a0", "\"\\u009b31m\\u0085\u00a0\""},
      // A stray byte, a truncated sequence, an overlong one, a surrogate.
      {"x\xff", "x\\xff", "\"x\\xff\""},
      {"x\xe6\x97", "x\\xe6\\x97", "\"x\\xe6\\x97\""},
      {"\xc0\xaf", "\\xc0\\xaf", "\"\\xc0\\xaf\""},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\xed\\xa0\\x80\""},
      {std::string("a\0b", 3), "a\\u0000b", "\"a\\u0000b\""},
      // Quotes and backslashes are escaped between quotes alone, and so are
      // the characters a terminal shows as nothing or a box.
      {"say \"\\x41\"", "say \"\\x41\"", "\"say \\\"\\\\x41\\\"\""},
      {"\ue415\ufe0f", "\ue415\ufe0f", "\"\\ue415\\ufe0f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(escaped(c.text), c.escaped);
    EXPECT_EQ(escaped(escaped(c.text)), c.escaped) << "escaping twice changes more";
    EXPECT_EQ(quotedText(c.text), c.quoted);
    EXPECT_EQ(quotesAsItIs(c.text), quotedText(c.text) == "\"" + c.text + "\"");
  }
  // Names that differ in one byte stay apart, and apart from the escape's
  // own characters.
  EXPECT_NE(quotedText("x\xff"), quotedText("x\xfe"));
  EXPECT_NE(quotedText("x\xff"), quotedText("x\\xff"));
}

TEST(EscapedText, AnExcerptIsCutWhereACharacterBegins) {
  EXPECT_EQ(excerpt(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(excerpt(std::string(5'000'000, '1')), std::string(40, '1') + "...");
  // A three-byte character across the 40th byte goes whole or not at all.
  EXPECT_EQ(excerpt(std::string(39, 'a') + "\u65e5z"), std::string(39, 'a') + "...");
  EXPECT_EQ(quotedExcerpt(std::string(50, '"')), quotedText(std::string(40, '"')) + "...");
}

// What /bin/sh reads `shellWord(word)` back as, through printf '%s'.
std::string readBackByShell(const std::string& word) {
  FILE* shell = ::popen(("printf '%s' " + shellWord(word)).c_str(), "r");
  std::string out;
  char buffer[256];
  for (size_t n; shell && (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) out.append(buffer, n);
  if (shell) ::pclose(shell);
  return out;
}

TEST(EscapedText, AShellWordReadsBackAsThePathOnOneLine) {
  struct Case {
    std::string path;
    const char* word;  // nullptr: any form that reads back
  };
  const Case cases[] = {
      {"/tmp/phone-1/a_b@c%d+e=f:g,h", "/tmp/phone-1/a_b@c%d+e=f:g,h"},
      {"/tmp/my phone", "'/tmp/my phone'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"-n", "-n"},
      {"$HOME `id` \\ \"*\"", "'$HOME `id` \\ \"*\"'"},
      {"\u65e5\u672c \u00e9", nullptr},
      {"/tmp/my\nbackup", "'/tmp/my'\"$(printf '\\012backup')\""},
      {"x\xff", "'x'\"$(printf '\\377')\""},
      {"\x1b]0;pwned\x07 it's %s \u009b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.path));
    const std::string word = shellWord(c.path);
    if (c.word) {
      EXPECT_EQ(word, c.word);
    }
    EXPECT_EQ(escaped(word), word) << "the word does not stand on one line as it is";
    EXPECT_EQ(readBackByShell(c.path), c.path);
  }
  // A line break at the end, which a command substitution drops, is kept by
  // a "/" after it: the same folder.
  EXPECT_EQ(readBackByShell("/tmp/folder\n"), "/tmp/folder\n/");
}

}  // namespace
}  // namespace kb
