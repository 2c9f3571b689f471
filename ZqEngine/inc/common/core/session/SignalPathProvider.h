#pragma once

#include <memory>

class SignalPath;

// The module that owns the one live signal path of the process and hands it to the sessions; a
// role, filled by the product's main module.
class SignalPathProvider {
 public:
  static constexpr const char* kRoleId = "com.brellix.signalpath.SignalPathProvider";

  virtual ~SignalPathProvider() = default;
  // The live signal path; empty before the module is installed and after it is removed.
  virtual std::shared_ptr<SignalPath> GetSignalPath() = 0;
};
