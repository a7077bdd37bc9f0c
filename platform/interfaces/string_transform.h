// String transforms by transliterator identifier.
#pragma once

#include <string>

namespace kb {

// The transliterator between Unicode emoji and the SoftBank private-use
// characters.
inline constexpr const char* kSoftbankTransliterator = "Any-SoftbankSMS";

class StringTransform {
 public:
  virtual ~StringTransform() = default;
  // Rewrites the whole of `text` (UTF-8) in place with the transliterator
  // `transliteratorId`, in reverse when `reverse` is set. Characters the
  // transliterator does not cover stay as they are. Answers false when the
  // transliterator is unknown; `text` is then unchanged.
  virtual bool transform(std::string& text, const std::string& transliteratorId, bool reverse) = 0;
};

}  // namespace kb
