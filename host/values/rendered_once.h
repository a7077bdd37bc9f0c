// The values of a trace, each container rendered once: a value that a step
// moves from domain to domain, or a list that one step writes and the next
// rewrites, stands in several records as one shared container, and its text,
// which can run to megabytes, is rendered the first time and copied after.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/common/output_buffer.h"
#include "platform/values/pref_value.h"

namespace kb::host {

class RenderedOnce {
 public:
  // Appends the text that `render(value, buffer)` gives for `value`, which
  // must be the same for the same container at every call.
  template <typename Render>
  void append(const PrefValue& value, OutputBuffer& out, Render&& render) {
    if (!value.isArray() && !value.isDict()) {
      render(value, out);
      return;
    }
    for (const auto& [seen, text] : rendered_) {
      if (sameContainer(seen, value)) {
        out.append(text);
        return;
      }
    }
    OutputBuffer buffer;
    render(value, buffer);
    out.append(buffer.text());
    rendered_.emplace_back(value, std::move(buffer.text()));
  }

 private:
  static bool sameContainer(const PrefValue& a, const PrefValue& b) {
    if (a.isArray()) return a.sharesElementsWith(b);
    return b.isDict() && a.asDict()->sharesEntriesWith(*b.asDict());
  }

  std::vector<std::pair<PrefValue, std::string>> rendered_;
};

}  // namespace kb::host
