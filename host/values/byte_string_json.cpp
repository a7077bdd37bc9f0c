/*
 * Carries byte strings through JSON without loss, as a plain string where UTF-8 allows it and
 * otherwise as base64 in a one-member object.
 */
#include "host/values/byte_string_json.h"

#include <cstdint>
#include <vector>

#include "host/values/base64.h"
#include "host/values/json_writer.h"

namespace kb::host {

std::string bytesInBase64(std::string_view bytes) {
  std::string text;
  appendBase64(text, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return text;
}

std::optional<std::string> bytesOfBase64(std::string_view text) {
  const std::optional<std::vector<uint8_t>> bytes = decodeBase64(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

void writeJsonBytes(std::string_view bytes, size_t indent, OutputBuffer& out) {
  // A valid prefix shorter than the whole means malformed UTF-8, which writeJsonString would
  // replace, losing the original bytes.
  if (utf8::validUtf8Length(bytes) == bytes.size()) {
    writeJsonString(bytes, out);
    return;
  }
  JsonContainer object(JsonContainer::Kind::Object, indent, out);
  object.member(kBytesTag);
  writeJsonString(bytesInBase64(bytes), out);
  object.close();
}

}  // namespace kb::host
