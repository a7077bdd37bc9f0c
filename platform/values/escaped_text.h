// Bytes from outside (a device's names, keys, values and facts, the content
// of its files, paths, the words of a command line) as they are shown on a
// terminal and in a log: no byte of them ends a line, moves the cursor, sets
// a colour or a window title, or passes for another character. Every line of
// text that kbmigrate and the plug-in write goes through here.
#pragma once

#include <string>
#include <string_view>

namespace kb {

// Appends `text` with every character that a terminal acts on rather than
// shows written as a visible escape: a line feed, a carriage return and a
// tab as \n, \r and \t; the other C0 controls, DEL and the C1 controls
// (U+0080 to U+009F) as \u001b, \u007f, \u009b; and every byte that is not
// part of well-formed UTF-8 as \xff. Everything else, backslashes included,
// stays as it is, so that escaping escaped text changes nothing.
void appendEscaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// Appends `text` in double quotes, with what appendEscaped() escapes, the
// quote and the backslash as \" and \\, and the private-use characters
// (U+E000 to U+F8FF) and variation selectors (U+FE00 to U+FE0F), which a
// terminal shows as nothing or as a box, as \uXXXX. Two different texts
// never quote alike.
void appendQuoted(std::string& out, std::string_view text);
std::string quotedText(std::string_view text);

// Whether appendQuoted() writes `text` between its quotes as it is.
bool quotesAsItIs(std::string_view text);

// The most of a text from outside (a word or a value the user gave, text of
// a file) that a message quotes.
inline constexpr size_t kLongestExcerpt = 40;
// `text` as a message shows it: whole, or its first kLongestExcerpt bytes
// (fewer where a character would be cut in two) followed by "...".
std::string excerpt(std::string_view text);
// The excerpt in double quotes, as quotedText() writes it, with "..." after
// the closing quote where `text` is cut.
std::string quotedExcerpt(std::string_view text);

// `path` as one word of a command for a POSIX shell, on one line: as it is
// when it holds only letters, digits and "_./@%+=:,-", else in single quotes
// (a quote in it as '\''). From the first character that a line of text
// does not show as it is (one that appendEscaped() escapes) on, the rest is
// written by printf(1) as octal escapes, "$(printf '\012...')", since a
// shell has no other portable way to write it; a "/" then follows a path that
// ends in a line break, which a command substitution would drop, so that a
// folder's path still names that folder.
std::string shellWord(std::string_view path);

}  // namespace kb
