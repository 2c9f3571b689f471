#pragma once

#include <string>
#include <vector>

// The handheld unit's QA and factory set-up controller as the diagnostics module holds it: idle,
// with an empty task and no phases, until the unit's own procedures fill it.
class WduDiagnosticsController {
 public:
  WduDiagnosticsController() = default;

  const std::string& GetTaskName() const { return mTaskName; }
  const std::vector<std::string>& GetPhases() const { return mPhases; }
  bool IsRunning() const { return false; }

 private:
  std::string mTaskName;
  std::vector<std::string> mPhases;
};
