#include "host/values/rendered_once.h"

#include <algorithm>

namespace kb::host {

std::string RenderedOnce::moved(const Text& kept, size_t indent) {
  const std::string_view text = kept.text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  // Every line after the first begins with at least `kept.indent` spaces.
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    out.append(text.substr(at, end - at));
    at = end;
    if (at == text.size()) break;
    if (indent > kept.indent) {
      out.append(indent - kept.indent, ' ');
    } else {
      at += kept.indent - indent;
    }
  }
  return out;
}

}  // namespace kb::host
