// Follows a run step by step: the run sequence names each step as it starts,
// so that what the platform's services do can be told apart by step.
#pragma once

#include <string_view>

namespace kb {

class StepObserver {
 public:
  virtual ~StepObserver() = default;
  // The step `name` starts, on the run's thread; every call the plug-in makes
  // to the platform from now until the next stepStarts belongs to it. `name`
  // is valid only during the call.
  virtual void stepStarts(std::string_view name) = 0;
};

}  // namespace kb
