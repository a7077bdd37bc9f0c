#include "host/values/rendered_once.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kb::host {

void RenderedOnce::expect(const PrefValue& value) {
  // Each container is looked into the first time it is met only, as it is
  // rendered only then: afterwards its text is copied.
  std::vector<const PrefValue*> stack = {&value};
  while (!stack.empty()) {
    const PrefValue* v = stack.back();
    stack.pop_back();
    if (kept(*v)) {
      const auto [expected, first] = expected_.try_emplace(v->sharedIdentity(), Expected{*v, 0, {}});
      ++expected->second.uses;
      if (!first) continue;
    }
    if (const PrefValue::Array* array = v->asArray()) {
      for (const PrefValue& element : *array) stack.push_back(&element);
    } else if (const PrefDict* dict = v->asDict()) {
      for (const PrefDict::Entry& entry : *dict) stack.push_back(&entry.value);
    }
  }
}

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

void RenderedOnce::appendMoved(const Text& kept, size_t indent, OutputBuffer& out) {
  const std::string_view text = kept.text;
  size_t at = 0;
  while (true) {
    const size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, newline + 1 - at));
    at = newline + 1;
    if (indent > kept.indent) {
      out.appendSpaces(indent - kept.indent);
    } else {
      at += kept.indent - indent;
    }
    out.flushIfFull();
  }
  out.flushIfFull();
}

}  // namespace kb::host
