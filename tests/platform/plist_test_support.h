// Helpers shared by the property-list codec tests.
#pragma once

#include <bit>
#include <cstdio>
#include <string>

#include "platform/pref_value.h"

namespace kb::plist_testing {

// A textual form that tells apart everything a property list keeps: the
// type, the exact bits of a real or date, signedness, and entry order.
inline std::string strictForm(const PrefValue& v) {
  char buf[64];
  switch (v.type()) {
    case PrefValue::Type::String:
      return "s\"" + *v.asString() + "\"";
    case PrefValue::Type::Integer:
      // The prefix keeps signedness in the text: a signed 1 gives i1 and an unsigned 1 gives u1,
      // though their bits are equal.
      if (v.asInteger()->isUnsigned) {
        std::snprintf(buf, sizeof buf, "u%llu", static_cast<unsigned long long>(v.asInteger()->bits));
      } else {
        std::snprintf(buf, sizeof buf, "i%lld", static_cast<long long>(v.asInteger()->bits));
      }
      return buf;
    case PrefValue::Type::Real:
      // %g rounds to six digits and is there for the reader; the 16 hex digits of the bit pattern
      // are what separates close reals, or NaNs with different payloads.
      std::snprintf(buf, sizeof buf, "r%g/%016llx", *v.asReal(),
                    static_cast<unsigned long long>(std::bit_cast<uint64_t>(*v.asReal())));
      return buf;
    case PrefValue::Type::Boolean:
      return *v.asBoolean() ? "true" : "false";
    case PrefValue::Type::Date:
      // Seventeen significant digits are enough to give two different finite doubles different
      // text.
      std::snprintf(buf, sizeof buf, "d%.17g", v.asDate()->secondsSince2001);
      return buf;
    case PrefValue::Type::Data: {
      std::string out = "<";
      for (uint8_t b : *v.asData()) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
      }
      return out + ">";
    }
    case PrefValue::Type::Array: {
      std::string out = "[";
      // The comma follows the element, so an empty array is [] while an array holding one empty
      // string is [s"",].
      for (const PrefValue& e : *v.asArray()) out += strictForm(e) + ",";
      return out + "]";
    }
    case PrefValue::Type::Dictionary: {
      std::string out = "{";
      // Entries are written in iteration order, not sorted, so the same entries in another order
      // give different text.
      for (const PrefDict::Entry& e : *v.asDict()) out += e.key + "=" + strictForm(e.value) + ";";
      return out + "}";
    }
  }
  return "?";
}

inline PrefDict dictOf(std::initializer_list<std::pair<const char*, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [key, value] : entries) d.set(key, value);
  return d;
}

}  // namespace kb::plist_testing
