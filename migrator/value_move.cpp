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
  store.setValue(key, std::nullopt, source);
  if (flush == SourceFlush::Now) store.synchronize(source);
}

}  // namespace kb
