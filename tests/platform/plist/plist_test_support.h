// Helpers shared by the property-list codec tests.
#pragma once

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/plist/byte_sink.h"
#include "platform/values/pref_value.h"

namespace kb::plist_testing {

// A textual form that tells apart everything a property list keeps: the
// type, the exact bits of a real or date, signedness, and entry order.
inline std::string strictForm(const PrefValue& v) {
  char buf[64];
  switch (v.type()) {
    case PrefValue::Type::String:
      return "s\"" + *v.asString() + "\"";
    case PrefValue::Type::Integer:
      if (v.asInteger()->isUnsigned) {
        std::snprintf(buf, sizeof buf, "u%llu", static_cast<unsigned long long>(v.asInteger()->bits));
      } else {
        std::snprintf(buf, sizeof buf, "i%lld", static_cast<long long>(v.asInteger()->bits));
      }
      return buf;
    case PrefValue::Type::Real:
      std::snprintf(buf, sizeof buf, "r%g/%016llx", *v.asReal(),
                    static_cast<unsigned long long>(std::bit_cast<uint64_t>(*v.asReal())));
      return buf;
    case PrefValue::Type::Boolean:
      return *v.asBoolean() ? "true" : "false";
    case PrefValue::Type::Date:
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
      for (const PrefValue& e : *v.asArray()) out += strictForm(e) + ",";
      return out + "]";
    }
    case PrefValue::Type::Dictionary: {
      std::string out = "{";
      for (const PrefDict::Entry& e : *v.asDict()) out += e.key + "=" + strictForm(e.value) + ";";
      return out + "}";
    }
  }
  return "?";
}

// Collects what it is given through the smallest buffer a sink may have,
// so that every value longer than that crosses a buffer boundary.
class StringSink final : public ByteSink {
 public:
  StringSink() : ByteSink(kMaxRoom) {}
  std::string bytes;

 private:
  void take(std::string_view more) override { bytes += more; }
};

// `v` as `n` big-endian bytes.
inline std::string be(uint64_t v, size_t n) {
  std::string out;
  for (size_t i = n; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A binary property list of the given objects (object i is `objects[i]`),
// with 4-byte offsets and `refSize`-byte references, rooted at object 0.
inline std::string bplist(const std::vector<std::string>& objects, size_t refSize = 1) {
  std::string out = "bplist00";
  std::string table;
  for (const std::string& object : objects) {
    table += be(out.size(), 4);
    out += object;
  }
  const size_t tableOffset = out.size();
  out += table;
  out += std::string(6, '\0') + '\x04' + static_cast<char>(refSize);
  out += be(objects.size(), 8) + be(0, 8) + be(tableOffset, 8);
  return out;
}

// What `command` prints on stdout and stderr, run through the shell.
inline std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// Whether python3 with plistlib, the independent reader and writer of the
// interoperability tests, is there.
inline bool havePlistlib() { return std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0; }

inline PrefDict dictOf(std::initializer_list<std::pair<const char*, PrefValue>> entries) {
  PrefDict d;
  for (const auto& [key, value] : entries) d.set(key, value);
  return d;
}

}  // namespace kb::plist_testing
