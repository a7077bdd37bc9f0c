// Reading and writing property lists, in binary ("bplist00") and XML form.
//
// Both directions are linear in the size of the data and never recurse on
// its nesting. A read error is a typed result, never an exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/plist/byte_sink.h"
#include "platform/values/pref_value.h"

namespace kb {

enum class PlistFormat { Binary, Xml };

// Values nested deeper than this are refused as damaged.
inline constexpr size_t kMaxPlistDepth = 512;

struct PlistReadResult {
  // The root value; absent when the bytes are not a readable property list.
  OptionalValue value;
  // The form the bytes were in (meaningful when `value` is present).
  PlistFormat format = PlistFormat::Binary;
  // What was wrong, for a message, when `value` is absent.
  std::string error;
};

// Decodes `bytes` in whichever form they hold. Refuses, with an error, a file
// that is truncated or malformed (XML that is not well-formed among them;
// text that XML cannot hold is read all the same), that holds a value
// outside the property-list types (a UID, an integer beyond the 64-bit
// ranges), a dictionary key that is not a string, an object that refers back
// to itself, or values nested deeper than kMaxPlistDepth. Text that cannot be read faithfully is refused rather
// than repaired, so a damaged file is never rewritten with altered values: an
// unpaired UTF-16 surrogate, a byte above 0x7F in an ASCII string, XML text
// that is not valid in the encoding its byte-order mark or declaration names
// (UTF-8 when it names none; UTF-16, ISO-8859-1 and US-ASCII are read too).
// An object may be shared by several containers: it is then decoded once
// and its value shared, as copies share it; a file whose shared objects,
// counted at every place they appear, would hold more than 64 MiB of
// content, or 32 times its size, is refused. The error names the problem
// and where it lies: the line of an XML file, the byte offset in a binary
// one.
PlistReadResult decodePlist(std::string_view bytes);

// Where a value holds text that the XML form cannot hold: a string or
// dictionary key with a control character other than tab, line feed and
// carriage return, or U+FFFE or U+FFFF, which XML 1.0 forbids even as a
// reference.
struct XmlUnwritable {
  // The keys and indexes that lead to the string, or to the dictionary
  // whose key it is, as a message shows them (" \"outer\" [3]").
  std::string where;
  char32_t character;
  bool inKey;
  std::string key;

  // "U+0001 in the string at \"outer\" [3]", for a message.
  std::string message() const;
};

// The first text of `value`, in the order the XML form writes it, that the
// XML form cannot hold; absent when it can hold all of it.
std::optional<XmlUnwritable> findXmlUnwritable(const PrefValue& value);

// Encodes `value` in `format`. Every value reads back as itself, with these
// limits of the forms: XML dates keep whole seconds (rounded down), and
// ill-formed UTF-8 in a string is written as U+FFFD in both forms. The XML
// form is only for values that findXmlUnwritable finds nothing in: it
// throws std::invalid_argument, having written nothing, for any other.
// Values nested deeper than kMaxPlistDepth are written but will not read
// back.
std::string encodePlist(const PrefValue& value, PlistFormat format);

// The same, written into `out` as it is encoded.
void encodePlist(const PrefValue& value, PlistFormat format, ByteSink& out);

}  // namespace kb
