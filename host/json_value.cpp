/*
 * Turns JSON text into preference values in two steps. parseJsonText scans the raw text, then lets
 * nlohmann::json build the tree; fromJson walks that tree recursively and picks the preference
 * type for each node. The scan has to come first, since the parsed tree no longer shows that a
 * real was written as an oversized integer. Its depth limit also bounds the recursion of fromJson
 * for trees that come from parseJsonText.
 */
#include "host/json_value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "host/base64.h"
#include "host/host_error.h"
#include "host/iso_date.h"

namespace kb::host {
namespace {

constexpr const char* kDataKey = "data";
constexpr const char* kDateKey = "date";

// Whether the decimal integer `token` is in the range of T; a token that is
// not an integer at all is left for the parser to refuse.
template <typename T>
bool fitsIn(std::string_view token) {
  // from_chars reports a lone "-" as invalid_argument, not result_out_of_range, so such a token
  // counts as fitting and reaches the parser.
  T value{};
  const auto [ptr, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  return ec != std::errc::result_out_of_range;
}

// The only member of a one-member object, when it is `name`.
const Json* soleMember(const Json& object, const char* name) {
  // A second member makes the object an ordinary dictionary: {"data": "AA==", "x": 1} is not data.
  // The pointer answered points into `object`.
  if (object.size() != 1) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Checks `text` before it is parsed: its nesting of arrays and objects, so
// that a deeply nested text is refused before it is built, and its integer
// literals, which the parser would otherwise turn into reals when they do
// not fit 64 bits.
void checkJsonText(std::string_view text) {
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (escaped) {
        // The escaped character is skipped whatever it is, so the quote in "a\"[" does not end the
        // string and the bracket after it is not counted.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Counted before the comparison: 512 open levels pass, the 513th throws.
      if (++depth > kMaxJsonDepth) {
        throw HostError("the JSON value is nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Brackets are not matched by kind here, and a stray closing one at depth 0 is ignored,
      // which keeps the unsigned count from wrapping; the parser refuses both.
      --depth;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      // Takes in every character a number may hold, so "1-2" is one token; its grammar is left to
      // the parser.
      const size_t end = text.find_first_not_of("-+0123456789.eE", i);
      const std::string_view token = text.substr(i, end == std::string_view::npos ? end : end - i);
      if (token.find_first_of(".eE") == std::string_view::npos) {
        // The sign picks the range: -9223372036854775808 and 18446744073709551615 pass,
        // 18446744073709551616 throws.
        const bool fits = token[0] == '-' ? fitsIn<int64_t>(token) : fitsIn<uint64_t>(token);
        if (!fits) {
          throw HostError("the integer " + std::string(token) + " is beyond the 64-bit range");
        }
      }
      // Stops on the token's last character because the loop adds one more: "123" at 4 sets i to
      // 6, and the scan resumes at 7.
      i += token.size() - 1;
    }
  }
}

}  // namespace

PrefValue fromJson(const Json& json) {
  switch (json.type()) {
    case Json::value_t::string:
      return PrefValue(json.get<std::string>());
    case Json::value_t::boolean:
      return PrefValue::boolean(json.get<bool>());
    case Json::value_t::number_integer:
      return PrefValue::integer(json.get<int64_t>());
    case Json::value_t::number_unsigned: {
      const auto u = json.get<uint64_t>();
      // The parser gives non-negative literals this type, so 5 arrives here too and becomes a
      // signed integer; 9223372036854775808 is the first to stay unsigned.
      if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return PrefValue::integer(static_cast<int64_t>(u));
      }
      return PrefValue::unsignedInteger(u);
    }
    case Json::value_t::number_float: {
      const double d = json.get<double>();
      if (!std::isfinite(d)) throw HostError("the number " + json.dump() + " is out of range");
      return PrefValue::real(d);
    }
    case Json::value_t::array: {
      PrefValue::Array out;
      out.reserve(json.size());
      for (const Json& element : json) out.push_back(fromJson(element));
      return PrefValue(std::move(out));
    }
    case Json::value_t::object: {
      // Only a string makes this data; {"data": 5} falls through and becomes a dictionary with the
      // key "data".
      if (const Json* data = soleMember(json, kDataKey); data && data->is_string()) {
        std::optional<std::vector<uint8_t>> bytes = decodeBase64(data->get<std::string>());
        if (!bytes) throw HostError("{\"data\": ...} does not hold base64: " + data->dump());
        return PrefValue::data(std::move(*bytes));
      }
      if (const Json* date = soleMember(json, kDateKey); date && (date->is_string() || date->is_number())) {
        if (date->is_number()) {
          const double seconds = date->get<double>();
          if (!std::isfinite(seconds)) throw HostError("{\"date\": ...} is out of range: " + date->dump());
          return PrefValue::date(seconds);
        }
        std::optional<double> seconds = parseIsoDate(date->get<std::string>());
        if (!seconds) throw HostError("{\"date\": ...} is not an ISO 8601 date: " + date->dump());
        return PrefValue::date(*seconds);
      }
      PrefDict out;
      for (auto it = json.begin(); it != json.end(); ++it) out.set(it.key(), fromJson(it.value()));
      return PrefValue(std::move(out));
    }
    case Json::value_t::null:
      throw HostError("null is not a preference value (use \"prefs delete\" to remove a key)");
    // Json::parse does not produce these two from text; only a Json built in code can hold them.
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  throw HostError("this JSON value is not a preference value");
}

Json parseJsonText(std::string_view text) {
  checkJsonText(text);
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    throw HostError(std::string("not JSON (a string goes in double quotes): ") + e.what());
  } catch (const Json::exception& e) {
    // Reached by 1e400, for example: the scan skips reals, and nlohmann::json reports the overflow
    // as out_of_range. parse_error derives from exception, so its handler has to stand first.
    throw HostError(std::string("not a usable JSON value: ") + e.what());
  }
}

}  // namespace kb::host
