// A byte string that need not be UTF-8 (a path, a file name, a build given on
// the command line) in JSON, without loss: a JSON string when it is
// well-formed UTF-8, else an object with the one member "bytes" that holds
// every byte of it in base64,
//
//   "Library/old dir"                    a path that is UTF-8
//   {"bytes": "TGlicmFyeS9vbGT/ZGly"}    the path Library/old\xffdir
//
// as the tagged values of value_tags.h write what JSON has no literal for.
// The run report and its trace, the backup manifest and batch's lines write
// paths so; summarize and restore read them back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/common/output_buffer.h"
#include "platform/values/utf8.h"

namespace kb::host {

inline constexpr std::string_view kBytesTag = "bytes";

// `bytes` in base64, and back; absent when `text` is no base64.
std::string bytesInBase64(std::string_view bytes);
std::optional<std::string> bytesOfBase64(std::string_view text);

// Writes the form of `bytes`; an object's lines after the first are indented
// by `indent` columns.
void writeJsonBytes(std::string_view bytes, size_t indent, OutputBuffer& out);

// The form of `bytes` as a value of nlohmann::json or nlohmann::ordered_json.
template <typename Json>
Json bytesJson(std::string_view bytes) {
  if (utf8::validUtf8Length(bytes) == bytes.size()) return Json(std::string(bytes));
  Json tagged = Json::object();
  tagged[std::string(kBytesTag)] = bytesInBase64(bytes);
  return tagged;
}

// The byte string that `value` holds in the form; absent when it holds none.
template <typename Json>
std::optional<std::string> bytesFromJson(const Json& value) {
  if (value.is_string()) return value.template get<std::string>();
  if (!value.is_object() || value.size() != 1) return std::nullopt;
  const auto tagged = value.find(std::string(kBytesTag));
  if (tagged == value.end() || !tagged->is_string()) return std::nullopt;
  return bytesOfBase64(tagged->template get_ref<const std::string&>());
}

}  // namespace kb::host
