#pragma once

#include <zqf/platform/ZqGenericDeviceMonitor.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One session with the host's device database (udev) behind the generic device monitor: the
// devices present and the hot-plug events. A stand-in replaces it while a ZqScopedUdevAccess lives
// (tests: no device is plugged in).
class ZqUdevAccess {
 public:
  using DeviceContext = ZqGenericDeviceMonitor::DeviceContext;
  using DeviceFilter = ZqGenericDeviceMonitor::DeviceFilter;

  struct Event {
    std::string action;  // "add", "remove", "change", ...
    std::unique_ptr<DeviceContext> device;
  };

  virtual ~ZqUdevAccess() = default;
  // The devices of the filter present now.
  virtual std::vector<std::unique_ptr<DeviceContext>> Enumerate(const DeviceFilter& filter) = 0;
  // Starts receiving the events of the filter's devices; throws ZqException when it cannot.
  virtual void StartMonitoring(const DeviceFilter& filter) = 0;
  // The next event within `timeout`, or none.
  virtual std::optional<Event> WaitForEvent(std::chrono::milliseconds timeout) = 0;
  virtual void StopMonitoring() = 0;

  // A new session: on libudev, or of the stand-in of the innermost live scope.
  static std::shared_ptr<ZqUdevAccess> Open();
};

class ZqScopedUdevAccess {
 public:
  explicit ZqScopedUdevAccess(std::function<std::shared_ptr<ZqUdevAccess>()> open);
  ~ZqScopedUdevAccess();
  ZqScopedUdevAccess(const ZqScopedUdevAccess&) = delete;
  ZqScopedUdevAccess& operator=(const ZqScopedUdevAccess&) = delete;

 private:
  std::function<std::shared_ptr<ZqUdevAccess>()> mPrevious;
};
