#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The device calls behind the USB camera discovery: V4L2 device nodes and udev's hot-plug
// events of the "video4linux" subsystem. A stand-in replaces them while a
// ZqScopedV4l2DeviceAccess lives (tests: no camera is attached).
class ZqV4l2DeviceAccess {
 public:
  struct Device {
    std::string node;                    // "/dev/video0"
    std::string card;                    // the driver's name of the device
    std::string busInfo;                 // where it is attached ("usb-0000:00:14.0-1")
    std::vector<uint32_t> pixelFormats;  // V4L2 four-character codes of its capture formats
  };
  struct Event {
    bool added = false;  // false: removed
    std::string node;
  };

  virtual ~ZqV4l2DeviceAccess() = default;

  // The video device nodes present now, sorted.
  virtual std::vector<std::string> ListNodes() = 0;
  // The node's device when it captures video; none for other nodes (metadata, output) and for
  // nodes that cannot be opened or asked.
  virtual std::optional<Device> Query(const std::string& node) = 0;
  // Starts receiving hot-plug events; throws ZqException when it cannot.
  virtual void StartMonitoring() = 0;
  // The next event within `timeout`, or none.
  virtual std::optional<Event> WaitForEvent(std::chrono::milliseconds timeout) = 0;
  virtual void StopMonitoring() = 0;

  // The access in force: the system's, or the stand-in of the innermost live scope. The
  // system's is made anew for each call.
  static std::shared_ptr<ZqV4l2DeviceAccess> Current();
};

class ZqScopedV4l2DeviceAccess {
 public:
  explicit ZqScopedV4l2DeviceAccess(std::shared_ptr<ZqV4l2DeviceAccess> access);
  ~ZqScopedV4l2DeviceAccess();
  ZqScopedV4l2DeviceAccess(const ZqScopedV4l2DeviceAccess&) = delete;
  ZqScopedV4l2DeviceAccess& operator=(const ZqScopedV4l2DeviceAccess&) = delete;

 private:
  std::shared_ptr<ZqV4l2DeviceAccess> mPrevious;
};
