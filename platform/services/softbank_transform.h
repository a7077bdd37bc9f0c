// The kSoftbankTransliterator transliteration ("Any-SoftbankSMS") between
// Unicode emoji and the SoftBank private-use characters.
#pragma once

#include <string>

#include "platform/interfaces/string_transform.h"

namespace kb {

// The forward direction replaces each Unicode emoji (or emoji sequence, such as
// a flag or a keycap) that has a SoftBank equivalent with its private-use
// character; the reverse direction replaces each SoftBank private-use
// character with its Unicode emoji. Everything else, bytes that are not valid
// UTF-8 included, is copied unchanged. Lookups are binary searches in tables
// generated from the Unicode Character Database, so a transform is linear in
// the length of the text.
class SoftbankSmsTransform : public StringTransform {
 public:
  // Answers false and leaves `text` unchanged for any identifier but
  // kSoftbankTransliterator.
  bool transform(std::string& text, const std::string& transliteratorId, bool reverse) override;
};

}  // namespace kb
