#pragma once

// The unit's recovery interface, switched on and off. Implemented by the unit platforms
// (ZqPlatform::GetRecoveryInterfaceController; the desktop has none). Shared; any thread.
class ZqRecoveryInterfaceController {
 public:
  virtual ~ZqRecoveryInterfaceController() = default;
  // Whether the system has a recovery interface.
  virtual bool IsAvailable() const = 0;
  virtual bool IsEnabled() const = 0;
  virtual void SetEnabled(bool enabled) = 0;
};
