/*
 * Checks the exact text that two log writers put on the stream handed to them, here a string
 * stream so that it can be compared whole. One tags each message with its handle and drops debug
 * messages; the other tags with [system] and takes no level. Both must turn control characters
 * into visible escapes, so that a message ends up as one line.
 */
#include "platform/services/stderr_log.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kb {
namespace {

const LogHandle kHandle{"com.orvane.keyboard", "KeyboardMigrator"};

TEST(StderrLogFacility, WritesOneTaggedLinePerMessage) {
  struct Case {
    const char* message;
    const char* line;
  };
  // U+009B takes two bytes in UTF-8 but gives one escape, by code point; the byte FF, which UTF-8
  // never contains, is escaped as a byte.
  const Case cases[] = {
      {"Migrating all keyboard preferences to new domain",
       "[com.orvane.keyboard:KeyboardMigrator] Migrating all keyboard preferences to new domain\n"},
      {"a\nb\r\nc", "[com.orvane.keyboard:KeyboardMigrator] a\\nb\\r\\nc\n"},
      // A value from the device that would forge a line and set the title.
      {"13\n[system] FORGED\x1b]0;pwned\x07\x08\x7f\u009b\u0085\xff",
       "[com.orvane.keyboard:KeyboardMigrator] 13\\n[system] FORGED\\u001b]0;pwned\\u0007\\u0008\\u007f\\u009b"
       "\\u0085\\xff\n"},
      {"", "[com.orvane.keyboard:KeyboardMigrator] \n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    StderrLogFacility log(out);
    log.write(kHandle, LogLevel::Default, c.message);
    EXPECT_EQ(out.str(), c.line);
  }
}

TEST(StderrLogFacility, DefaultLevelAndAboveAreEnabled) {
  std::ostringstream out;
  StderrLogFacility log(out);
  EXPECT_TRUE(log.isEnabled(kHandle, LogLevel::Default));
  EXPECT_TRUE(log.isEnabled(kHandle, LogLevel::Fault));
  EXPECT_FALSE(log.isEnabled(kHandle, LogLevel::Debug));
  // The level is applied inside write too, so a caller that skips isEnabled still prints nothing
  // here.
  log.write(kHandle, LogLevel::Debug, "hidden");
  log.write(kHandle, LogLevel::Error, "shown");
  EXPECT_EQ(out.str(), "[com.orvane.keyboard:KeyboardMigrator] shown\n");
}

TEST(StderrSystemLog, WritesASystemLine) {
  std::ostringstream out;
  StderrSystemLog log(out);
  log.write("Failed removing legacy ubiquitous files from container, error: {a = 1;\nb = 2;}");
  log.write("Failed removing \x1b]0;pwned\x07\u009b");
  EXPECT_EQ(out.str(),
            "[system] Failed removing legacy ubiquitous files from container, error: {a = 1;\\nb = 2;}\n"
            "[system] Failed removing \\u001b]0;pwned\\u0007\\u009b\n");
}

}  // namespace
}  // namespace kb
