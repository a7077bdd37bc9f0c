// Base64 (RFC 4648, standard alphabet), as the JSON forms carry data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kb::host {

// Appends `bytes` in base64 with "=" padding.
void appendBase64(std::string& out, const std::vector<uint8_t>& bytes);

// The bytes of `text`; padding is optional. Absent when `text` holds a
// character outside the alphabet or has an impossible length or padding.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text);

}  // namespace kb::host
