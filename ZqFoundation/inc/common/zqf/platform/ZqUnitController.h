#pragma once

#include <optional>
#include <string>

// The platform's interface to the device the system runs on as a unit.
class ZqUnitController {
 public:
  virtual ~ZqUnitController() = default;
  // Diagnostic text of the unit's hardware, when it has any.
  virtual std::optional<std::string> GetDiagnosticData() const { return std::nullopt; }
};
