// Whether the running system is an internal variant.
#pragma once

#include <string>

namespace kb {

class SystemVariant {
 public:
  virtual ~SystemVariant() = default;
  // True when the running system is an internal variant with internal user
  // interface for `subsystem`. Asked afresh at every call.
  virtual bool isInternalVariant(const std::string& subsystem) = 0;
};

}  // namespace kb
