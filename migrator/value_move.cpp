#include "migrator/value_move.h"

#include <utility>

#include "migrator/platform_access.h"

namespace kb {

void moveValue(const std::string& key, OptionalValue value, const DomainRef& source, const DomainRef& destination,
               SourceFlush flush) {
  PreferenceStore& store = prefs();
  if (value) {
    store.setValue(key, std::move(value), destination);
    store.synchronize(destination);
  }
  // An absent value deletes the key. `value`, emptied, is passed rather than
  // a fresh std::nullopt, which GCC 12 under the sanitizers takes for an
  // uninitialized value once the store's forwarding is inlined here.
  value.reset();
  store.setValue(key, std::move(value), source);
  if (flush == SourceFlush::Now) store.synchronize(source);
}

}  // namespace kb
