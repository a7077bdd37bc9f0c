#include "host/values/rendered_once.h"

#include <algorithm>
#include <cstring>

namespace kb::host {

std::string RenderedOnce::moved(const Text& kept, size_t indent) {
  const std::string_view text = kept.text;
  // Every line after the first begins with at least `kept.indent` spaces;
  // the text is sized once and filled line by line (a line of a laid-out
  // value is about 20 bytes, so the work of each line is what counts).
  const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  const bool deeper = indent > kept.indent;
  const size_t shift = deeper ? indent - kept.indent : kept.indent - indent;
  std::string out(deeper ? text.size() + lines * shift : text.size() - lines * shift, ' ');
  char* to = out.data();
  const char* from = text.data();
  const char* const end = from + text.size();
  while (true) {
    const auto* newline = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
    const char* lineEnd = newline ? newline + 1 : end;
    std::memcpy(to, from, static_cast<size_t>(lineEnd - from));
    to += lineEnd - from;
    if (!newline) break;
    from = lineEnd;
    if (deeper) {
      to += shift;  // the spaces the text was made of
    } else {
      from += shift;
    }
  }
  return out;
}

}  // namespace kb::host
