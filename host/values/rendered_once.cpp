#include "host/values/rendered_once.h"

#include <algorithm>

namespace kb::host {

void RenderedOnce::appendMoved(const Text& kept, size_t indent, OutputBuffer& out) {
  const std::string_view text = kept.text;
  if (indent == kept.indent) {
    // In pieces, so that the buffer goes out as it fills.
    constexpr size_t kPiece = size_t{1} << 20;
    for (size_t at = 0; at < text.size(); at += kPiece) {
      out.append(text.substr(at, kPiece));
      out.flushIfFull();
    }
    return;
  }
  // Every line after the first begins with at least `kept.indent` spaces.
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size() - 1) + 1;
    out.append(text.substr(at, end - at));
    at = end;
    if (at == text.size()) break;
    if (indent > kept.indent) {
      out.appendSpaces(indent - kept.indent);
    } else {
      at += kept.indent - indent;
    }
    out.flushIfFull();
  }
}

}  // namespace kb::host
