#pragma once

#include <zqf/usb/access/ZqUsbTypes.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZqDataBlock;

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
    // The USB device's vendor and product id as sysfs gives them; none for other devices.
    std::optional<DeviceVendorAndProductId> usbId = std::nullopt;
  };
  // A picture size a device captures in one pixel format, with the highest frame rate of each of
  // its frame intervals, in the device's order.
  struct FrameSize {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<double> maxFramesPerSecond;
    bool operator==(const FrameSize&) const = default;
  };
  struct Event {
    bool added = false;  // false: removed
    std::string node;
  };

  // One capture session of a device node: the node streams into a few mapped buffers from its
  // opening to its destruction, which stops the streaming and closes the node.
  class Capture {
   public:
    struct Format {
      uint32_t pixelFormat = 0;  // the four-character code in force
      uint32_t width = 0;
      uint32_t height = 0;
      uint32_t bytesPerLine = 0;  // 0 for compressed formats
      bool fullRange = false;     // YUV samples over 0..255, not the video range 16..235
    };
    enum class Outcome { Frame, TimedOut, Cancelled };
    struct Frame {
      Outcome outcome = Outcome::TimedOut;
      std::shared_ptr<ZqDataBlock> bytes;  // a copy of the filled buffer (Outcome::Frame)
      bool damaged = false;                // the driver flagged the buffer's content as damaged
      // The driver's count of the frame; a gap tells frames it dropped. None where unknown.
      std::optional<uint32_t> sequence = std::nullopt;
    };

    virtual ~Capture() = default;
    virtual Format GetFormat() const = 0;
    // The next filled buffer within `timeout`. Throws ZqException when the device fails (kind
    // NotFound when it was removed).
    virtual Frame WaitForFrame(std::chrono::milliseconds timeout) = 0;
    // Any thread: a waiting WaitForFrame, and every later one, answers Cancelled.
    virtual void Cancel() = 0;
  };

  virtual ~ZqV4l2DeviceAccess() = default;

  // Opens the node and starts capturing in the pixel format, at `width` x `height` (both 0: the
  // device's current size). Throws ZqException when it cannot (the node is gone or busy, the
  // device refuses the format). Here: kind Unsupported, for stand-ins that only list devices.
  virtual std::unique_ptr<Capture> OpenCapture(const std::string& node, uint32_t pixelFormat, uint32_t width,
                                               uint32_t height);

  // Sets a V4L2 control (V4L2_CID_...) of the node. Throws ZqException when the node cannot be
  // opened or refuses the control. Here: kind Unsupported, for stand-ins that only list devices.
  virtual void SetControl(const std::string& node, uint32_t control, int32_t value);

  // The picture sizes the node captures in the pixel format, in the device's order; empty when it
  // cannot be asked. Here: empty.
  virtual std::vector<FrameSize> ListFrameSizes(const std::string& node, uint32_t pixelFormat);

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
