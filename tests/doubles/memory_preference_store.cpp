/*
 * Keeps each preference domain as a dictionary in a map and logs every call of the store interface
 * before acting on it, so a call on an unresolvable domain leaves a record too. Reads and writes
 * then stop at such a domain. The set-up and inspection methods go straight to the map, past both
 * the log and the resolve check, while changeTrace and syncCount are worked out from the log
 * alone.
 */
#include "tests/doubles/memory_preference_store.h"

namespace kb::testing {

bool MemoryPreferenceStore::resolves(const std::string& domain) const {
  return !domain.empty() && unresolvable_.count(domain) == 0;
}

DomainRef MemoryPreferenceStore::sharedDomainFor(const std::string& name) {
  ops_.push_back({StoreOp::Kind::Resolve, name, "", std::nullopt});
  if (!resolves(name)) return std::nullopt;
  return SharedDomain(name);
}

OptionalValue MemoryPreferenceStore::copyValue(const std::string& key, const std::string& domain) {
  ops_.push_back({StoreOp::Kind::Read, domain, key, std::nullopt});
  if (!resolves(domain)) return std::nullopt;
  return peek(domain, key);
}

void MemoryPreferenceStore::setValue(const std::string& key, OptionalValue value, const std::string& domain) {
  // The log takes its own copy of the value, which is moved into the domain below.
  ops_.push_back({value ? StoreOp::Kind::Write : StoreOp::Kind::Delete, domain, key, value});
  if (!resolves(domain)) return;
  if (value) {
    domains_[domain].set(key, std::move(*value));
  } else {
    domains_[domain].erase(key);
  }
  // Marked even if the erased key was absent or the value is unchanged.
  dirty_.insert(domain);
}

std::optional<std::vector<std::string>> MemoryPreferenceStore::copyKeyList(const std::string& domain) {
  ops_.push_back({StoreOp::Kind::KeyList, domain, "", std::nullopt});
  if (!resolves(domain)) return std::nullopt;
  return contents(domain).keys();
}

void MemoryPreferenceStore::synchronize(const std::string& domain) {
  // There is no resolve check here, so flushes of an unresolvable domain are counted too.
  ops_.push_back({StoreOp::Kind::Sync, domain, "", std::nullopt});
  dirty_.erase(domain);
}

void MemoryPreferenceStore::put(const std::string& domain, const std::string& key, PrefValue value) {
  domains_[domain].set(key, std::move(value));
}

OptionalValue MemoryPreferenceStore::peek(const std::string& domain, const std::string& key) const {
  auto it = domains_.find(domain);
  if (it == domains_.end()) return std::nullopt;
  const PrefValue* v = it->second.find(key);
  return v ? OptionalValue(*v) : std::nullopt;
}

const PrefDict& MemoryPreferenceStore::contents(const std::string& domain) const {
  // Static, so that the reference returned for an unknown domain stays valid.
  static const PrefDict empty;
  auto it = domains_.find(domain);
  return it == domains_.end() ? empty : it->second;
}

std::vector<std::string> MemoryPreferenceStore::changeTrace() const {
  std::vector<std::string> out;
  for (const StoreOp& op : ops_) {
    switch (op.kind) {
      case StoreOp::Kind::Write:
        out.push_back("set " + op.domain + " " + op.key);
        break;
      case StoreOp::Kind::Delete:
        out.push_back("delete " + op.domain + " " + op.key);
        break;
      case StoreOp::Kind::Sync:
        out.push_back("sync " + op.domain);
        break;
      // Resolve, Read and KeyList change nothing and stay out of the trace.
      default:
        break;
    }
  }
  return out;
}

int MemoryPreferenceStore::syncCount(const std::string& domain) const {
  int n = 0;
  for (const StoreOp& op : ops_) {
    if (op.kind == StoreOp::Kind::Sync && op.domain == domain) ++n;
  }
  return n;
}

}  // namespace kb::testing
