/*
 * Checks deepEqual over a table of value pairs: numbers of different kinds, strings, containers,
 * dates, data and absent values. Rows are built with PrefValue's factories and the dict helper,
 * then compared in both argument orders, so a comparison that depends on which side comes first
 * fails.
 */
#include "platform/pref_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace kb {
namespace {

PrefValue dict(std::initializer_list<std::pair<const char*, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [key, value] : entries) d.set(key, value);
  return PrefValue(d);
}

TEST(DeepEqual, ComparesByValueAcrossKinds) {
  struct Case {
    const char* name;
    // Optional, so that a row can leave a side absent: two absent sides are equal, but absent and
    // false are not.
    OptionalValue a, b;
    bool equal;
  };
  // NaN differs from itself under ==, yet the table expects two NaN values to be equal, so == on
  // the reals is not enough.
  const double nan = std::nan("");
  // The numeric rows rule out comparing after conversion to double: 2^53 + 1 has no double and
  // would round to 2^53, and UINT64_MAX would round to 2^64. Comparing raw bits is ruled out too,
  // since UINT64_MAX and a signed -1 share the same 64 bits.
  const Case cases[] = {
      {"integer and the same real", PrefValue::integer(1), PrefValue::real(1.0), true},
      {"integer and a fraction", PrefValue::integer(1), PrefValue::real(1.5), false},
      {"integer beyond 2^53 and its rounded real", PrefValue::integer(9007199254740993), PrefValue::real(9007199254740992.0),
       false},
      {"integer 2^53 and its real", PrefValue::integer(9007199254740992), PrefValue::real(9007199254740992.0), true},
      {"largest unsigned and its real", PrefValue::unsignedInteger(UINT64_MAX), PrefValue::real(18446744073709551616.0),
       false},
      {"2^63 unsigned and its real", PrefValue::unsignedInteger(uint64_t{1} << 63), PrefValue::real(9223372036854775808.0),
       true},
      {"largest unsigned and -1", PrefValue::unsignedInteger(UINT64_MAX), PrefValue::integer(-1), false},
      {"integer and NaN", PrefValue::integer(0), PrefValue::real(nan), false},
      {"NaN read back", PrefValue::real(nan), PrefValue::real(nan), true},
      {"boolean and 1", PrefValue::boolean(true), PrefValue::integer(1), false},
      {"string and number", PrefValue("1"), PrefValue::integer(1), false},
      {"arrays in order", stringArray({"a", "b"}), stringArray({"b", "a"}), false},
      {"dictionaries entry by entry",
       dict({{"a", PrefValue::integer(1)}, {"b", PrefValue("x")}}),
       dict({{"b", PrefValue("x")}, {"a", PrefValue::real(1.0)}}), true},
      {"dictionary with one more entry", dict({{"a", PrefValue::integer(1)}}),
       dict({{"a", PrefValue::integer(1)}, {"b", PrefValue::integer(2)}}), false},
      {"dates", PrefValue::date(10.0), PrefValue::date(10.0), true},
      {"data", PrefValue::data({1, 2}), PrefValue::data({1, 3}), false},
      {"absent and absent", std::nullopt, std::nullopt, true},
      {"absent and a value", std::nullopt, PrefValue::boolean(false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deepEqual(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(deepEqual(c.b, c.a), c.equal) << c.name;
  }
}

}  // namespace
}  // namespace kb
