#pragma once

#include <memory>

class SignalPath;

// The role of the module that owns the process's live listening path (the product's main module
// in the application); sessions find the path through it.
class SignalPathProvider {
 public:
  static constexpr const char* kRoleId = "com.brellix.signalpath.SignalPathProvider";

  virtual ~SignalPathProvider() = default;
  // The one live signal path; the same object on every call.
  virtual std::shared_ptr<SignalPath> GetSignalPath() = 0;
};
