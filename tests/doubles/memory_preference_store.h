// An in-memory preference store that records every operation in order and
// can be told that a domain does not resolve.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/interfaces/preference_store.h"

namespace kb::testing {

struct StoreOp {
  enum class Kind { Resolve, Read, Write, Delete, KeyList, Sync };
  Kind kind;
  std::string domain;
  std::string key;
  OptionalValue value;
};

class MemoryPreferenceStore : public PreferenceStore {
 public:
  using PreferenceStore::copyKeyList;
  using PreferenceStore::copyValue;
  using PreferenceStore::setValue;
  using PreferenceStore::synchronize;

  DomainRef sharedDomainFor(const std::string& name) override;
  OptionalValue copyValue(const std::string& key, const std::string& domain) override;
  void setValue(const std::string& key, OptionalValue value, const std::string& domain) override;
  std::optional<std::vector<std::string>> copyKeyList(const std::string& domain) override;
  void synchronize(const std::string& domain) override;

  // Test set-up and inspection; none of these is recorded.
  void makeUnresolvable(const std::string& domain) { unresolvable_.insert(domain); }
  void put(const std::string& domain, const std::string& key, PrefValue value);
  OptionalValue peek(const std::string& domain, const std::string& key) const;
  const PrefDict& contents(const std::string& domain) const;
  // Domains with changes that no synchronize has flushed since.
  bool hasUnflushedChanges(const std::string& domain) const { return dirty_.count(domain) > 0; }

  const std::vector<StoreOp>& ops() const { return ops_; }
  // The writes, deletions and flushes in order, as "set DOMAIN KEY",
  // "delete DOMAIN KEY" and "sync DOMAIN".
  std::vector<std::string> changeTrace() const;
  // Flushes of `domain` recorded so far.
  int syncCount(const std::string& domain) const;
  void clearOps() { ops_.clear(); }

 private:
  bool resolves(const std::string& domain) const;

  std::map<std::string, PrefDict> domains_;
  std::set<std::string> unresolvable_;
  std::set<std::string> dirty_;
  std::vector<StoreOp> ops_;
};

}  // namespace kb::testing
