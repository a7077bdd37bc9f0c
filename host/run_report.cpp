#include "host/run_report.h"

namespace kb::host {

bool identical(const PrefValue& a, const PrefValue& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case PrefValue::Type::Integer:
      return a.asInteger()->bits == b.asInteger()->bits && a.asInteger()->isUnsigned == b.asInteger()->isUnsigned;
    case PrefValue::Type::Real: {
      const double x = *a.asReal(), y = *b.asReal();
      return x == y || (x != x && y != y);
    }
    case PrefValue::Type::Array: {
      const auto& x = *a.asArray();
      const auto& y = *b.asArray();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!identical(x[i], y[i])) return false;
      }
      return true;
    }
    case PrefValue::Type::Dictionary: {
      const PrefDict& x = *a.asDict();
      const PrefDict& y = *b.asDict();
      if (x.size() != y.size()) return false;
      auto yi = y.begin();
      for (const auto& entry : x) {
        if (entry.key != yi->key || !identical(entry.value, yi->value)) return false;
        ++yi;
      }
      return true;
    }
    default:
      return a == b;
  }
}

DomainReport diffDomain(const std::string& domain, const PrefDict& before, const PrefDict& after) {
  DomainReport report{domain, {}, {}, {}};
  for (const auto& entry : after) {
    const PrefValue* old = before.find(entry.key);
    if (!old) {
      report.added.set(entry.key, entry.value);
    } else if (!identical(*old, entry.value)) {
      report.changed.push_back({entry.key.str(), *old, entry.value});
    }
  }
  for (const auto& entry : before) {
    if (!after.contains(entry.key)) report.removed.set(entry.key, entry.value);
  }
  return report;
}

std::string relativeToDevice(const std::string& path, const std::string& deviceDirectory) {
  std::string prefix = deviceDirectory;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size());
  return path;
}

}  // namespace kb::host
