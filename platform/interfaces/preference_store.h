// The per-user key/value preference store.
//
// Every read and write is for the current user and any host. Values handed
// out are independent copies owned by the caller; values passed in are copied
// or moved into the store. Implementations are used from one thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/values/pref_value.h"

namespace kb {

// The domain of the user's global preferences: the keyboard list lives there,
// and the locale and input-mode services read it too.
inline constexpr const char* kGlobalDomain = ".GlobalPreferences";

// The handle of a resolved domain of the shared system container.
class SharedDomain {
 public:
  explicit SharedDomain(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

using DomainRef = std::optional<SharedDomain>;

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  // Resolves `name` in the shared container. Absent when the name is not a
  // valid domain name or the domain's stored form cannot be read; a domain
  // that does not resolve is never written.
  virtual DomainRef sharedDomainFor(const std::string& name) = 0;

  // The value of `key` in the domain named `domain`, or absent when the key is
  // not set or the domain does not resolve.
  virtual OptionalValue copyValue(const std::string& key, const std::string& domain) = 0;

  // Stores `value` under `key`; an absent value deletes the key. The change
  // persists by the end of the run without synchronize. A domain that does not
  // resolve takes no write.
  virtual void setValue(const std::string& key, OptionalValue value, const std::string& domain) = 0;

  // Every key of the domain in stored order, or absent when it does not resolve.
  virtual std::optional<std::vector<std::string>> copyKeyList(const std::string& domain) = 0;

  // An ordering point for the domain's changes. A store may keep changes in
  // memory, provided that no change which removes or replaces a value
  // becomes durable before every change made earlier is durable, and that
  // every change is durable by the end of the run. A domain without changes
  // since its last write is not written again.
  virtual void synchronize(const std::string& domain) = 0;

  // The same operations on a handle: an absent handle reads absent, lists
  // nothing and takes no write or flush.
  OptionalValue copyValue(const std::string& key, const DomainRef& domain) {
    return domain ? copyValue(key, domain->name()) : std::nullopt;
  }
  void setValue(const std::string& key, OptionalValue value, const DomainRef& domain) {
    if (domain) setValue(key, std::move(value), domain->name());
  }
  std::optional<std::vector<std::string>> copyKeyList(const DomainRef& domain) {
    return domain ? copyKeyList(domain->name()) : std::nullopt;
  }
  void synchronize(const DomainRef& domain) {
    if (domain) synchronize(domain->name());
  }
};

// Forwards every call to another store, so that a wrapper can watch or change
// one operation: a test injects a fault, the host follows the writes.
class PreferenceStoreWrapper : public PreferenceStore {
 public:
  explicit PreferenceStoreWrapper(PreferenceStore& target) : target_(target) {}

  using PreferenceStore::copyKeyList;
  using PreferenceStore::copyValue;
  using PreferenceStore::setValue;
  using PreferenceStore::synchronize;

  DomainRef sharedDomainFor(const std::string& name) override { return target_.sharedDomainFor(name); }
  OptionalValue copyValue(const std::string& key, const std::string& domain) override {
    return target_.copyValue(key, domain);
  }
  void setValue(const std::string& key, OptionalValue value, const std::string& domain) override {
    target_.setValue(key, std::move(value), domain);
  }
  std::optional<std::vector<std::string>> copyKeyList(const std::string& domain) override {
    return target_.copyKeyList(domain);
  }
  void synchronize(const std::string& domain) override { target_.synchronize(domain); }

  PreferenceStore& target() { return target_; }

 private:
  PreferenceStore& target_;
};

}  // namespace kb
