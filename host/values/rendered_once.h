// The text of the containers of a report, each rendered once: a value that a
// step moves from domain to domain, or a list that one step writes and the
// next rewrites, stands in several places as one shared container, and so
// does the usage history inside each version of the emoji defaults that
// holds it unchanged. Its text, which can run to megabytes, is rendered the
// first time and copied after. At scale 1 the JSON report with its trace
// holds the emoji defaults ten times (2.2 MB each as compact JSON, five
// times as much laid out), in three versions that share their usage
// history.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/common/output_buffer.h"
#include "platform/values/pref_value.h"

namespace kb::host {

class RenderedOnce {
 public:
  // Containers of fewer entries are rendered wherever they stand: a lookup
  // would cost about as much.
  static constexpr size_t kKeptFrom = 64;

  // How the text of a container depends on where it stands.
  enum class Layout {
    // Only through the indentation of the lines after its first (JSON): the
    // text kept for one indentation serves every other, moved in or out.
    Indented,
    // Also through the room left on each line (the readable form, which
    // puts on one line what fits): kept for each indentation apart.
    Fitted,
  };

  explicit RenderedOnce(Layout layout) : layout_(layout) {}

  // Notes every large container that rendering `value` reaches, so that
  // the text of one is kept only when it will be used again, and only until
  // its last use. Called for every value before any is rendered; a value
  // not noted is rendered where it stands every time.
  void expect(const PrefValue& value);

  // Appends what render(value, indent, buffer) appends for `value`, whose
  // lines after the first are indented by `indent`; render() is the same
  // for every call, and may call append() for the containers inside.
  template <typename Render>
  void append(const PrefValue& value, size_t indent, OutputBuffer& out, Render&& render) {
    if (!kept(value)) {
      render(value, indent, out);
      return;
    }
    const Key key{value.sharedIdentity(), indent};
    const auto expected = expected_.find(key.identity);
    const size_t usesLeft = expected == expected_.end() ? 0 : expected->second.uses;
    if (usesLeft > 0) --expected->second.uses;
    auto found = rendered_.find(key);
    if (found == rendered_.end()) {
      const Text* other = layout_ == Layout::Indented ? anyIndent(expected) : nullptr;
      if (usesLeft < 2) {
        // Its last use, or one not noted.
        if (other) {
          appendMoved(*other, indent, out);
        } else {
          render(value, indent, out);
        }
        forgetAfterLastUse(expected);
        return;
      }
      if (other) {
        found = rendered_.emplace(key, Text{indent, moved(*other, indent)}).first;
      } else {
        // Rendered where it stands, and kept from there.
        std::string text;
        {
          const OutputBuffer::Hold hold(out);
          const size_t start = out.text().size();
          render(value, indent, out);
          text = out.text().substr(start);
        }
        rendered_.emplace(key, Text{indent, std::move(text)});
        expected->second.indents.push_back(indent);
        out.flushIfFull();
        return;
      }
      expected->second.indents.push_back(indent);
    }
    out.appendWhole(found->second.text);
    forgetAfterLastUse(expected);
  }

 private:
  using Identity = std::pair<const void*, const void*>;
  struct Key {
    Identity identity;
    size_t indent;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      const auto a = reinterpret_cast<size_t>(k.identity.first);
      const auto b = reinterpret_cast<size_t>(k.identity.second);
      return (a ^ (b * 0x9E3779B97F4A7C15u) ^ (k.indent * 0xC2B2AE3D27D4EB4Fu)) * 0x9E3779B97F4A7C15u;
    }
  };
  struct IdentityHash {
    size_t operator()(const Identity& identity) const { return KeyHash()(Key{identity, 0}); }
  };
  struct Text {
    size_t indent;
    std::string text;
  };
  // A large container that rendering will reach, and how often.
  struct Expected {
    // A copy of the container, so that its identity is not given to another
    // while it is noted.
    PrefValue value;
    size_t uses = 0;
    // The indentations its text is kept for.
    std::vector<size_t> indents;
  };
  using ExpectedMap = std::unordered_map<Identity, Expected, IdentityHash>;

  static bool kept(const PrefValue& value) {
    if (const PrefValue::Array* array = value.asArray()) return array->size() >= kKeptFrom;
    if (const PrefDict* dict = value.asDict()) return dict->size() >= kKeptFrom;
    return false;
  }

  // The text kept for the container of `expected` at another
  // indentation, if any.
  const Text* anyIndent(ExpectedMap::iterator expected) const {
    if (expected == expected_.end() || expected->second.indents.empty()) return nullptr;
    return &rendered_.at(Key{expected->first, expected->second.indents.front()});
  }
  // Drops the texts of the container of `expected` once it has no use left.
  void forgetAfterLastUse(ExpectedMap::iterator expected) {
    if (expected == expected_.end() || expected->second.uses > 0) return;
    for (const size_t indent : expected->second.indents) rendered_.erase(Key{expected->first, indent});
    expected->second.indents.clear();
  }
  // `kept`, its lines after the first moved from its indentation to `indent`.
  static std::string moved(const Text& kept, size_t indent);
  // Appends the same, written as it goes rather than made whole first.
  static void appendMoved(const Text& kept, size_t indent, OutputBuffer& out);

  Layout layout_;
  // By container and indentation: a container shown at several (the
  // domains' changes and the trace) is copied from the text of its own,
  // moved in or out with Layout::Indented.
  std::unordered_map<Key, Text, KeyHash> rendered_;
  ExpectedMap expected_;
};

}  // namespace kb::host
