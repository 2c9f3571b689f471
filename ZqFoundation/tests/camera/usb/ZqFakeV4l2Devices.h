#pragma once

// Stand-in V4L2 devices with udev hot-plug: the test plugs and unplugs capture devices, and the
// USB camera discovery (installed with ZqScopedV4l2DeviceAccess) sees them as the system's.

#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>
#include <zqf/error/ZqException.h>

#include <linux/videodev2.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class ZqFakeV4l2Devices : public ZqV4l2DeviceAccess {
 public:
  // A camera of an accepted model (1DA1:C000) unless another id is given.
  static Device Camera(std::string node, std::string card,
                       std::optional<DeviceVendorAndProductId> usbId = DeviceVendorAndProductId{0x1DA1, 0xC000}) {
    return Device{
        std::move(node), std::move(card), "usb-0000:00:14.0-1", {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV}, usbId};
  }

  struct Control {
    std::string node;
    uint32_t control = 0;
    int32_t value = 0;
    bool operator==(const Control&) const = default;
  };
  // The controls set so far, in order; with `refuse`, the device refuses them as a camera without
  // the control does.
  std::vector<Control> Controls() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mControls;
  }
  void RefuseControls(bool refuse) {
    std::lock_guard<std::mutex> lock(mMutex);
    mRefuseControls = refuse;
  }
  // The sizes every device lists for motion JPEG.
  void SetMotionJpegSizes(std::vector<FrameSize> sizes) {
    std::lock_guard<std::mutex> lock(mMutex);
    mMotionJpegSizes = std::move(sizes);
  }
  std::vector<FrameSize> ListFrameSizes(const std::string&, uint32_t pixelFormat) override {
    std::lock_guard<std::mutex> lock(mMutex);
    return pixelFormat == V4L2_PIX_FMT_MJPEG ? mMotionJpegSizes : std::vector<FrameSize>{};
  }

  void SetControl(const std::string& node, uint32_t control, int32_t value) override {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mRefuseControls) {
      throw ZqException(ZqErrorKind::InvalidInput,
                        "ZqV4l2DeviceAccess: " + node + " refuses the control: Invalid argument");
    }
    mControls.push_back({node, control, value});
  }

  // A device present before the discovery starts, or plugged in while it runs.
  void Plug(const Device& device) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDevices[device.node] = device;
      if (mMonitoring) mEvents.push_back({true, device.node});
    }
    mChanged.notify_all();
  }
  // A node that is no capture device (a camera's metadata node).
  void PlugOther(const std::string& node) {
    std::lock_guard<std::mutex> lock(mMutex);
    mOthers.push_back(node);
  }
  void Unplug(const std::string& node) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mDevices.erase(node);
      if (mMonitoring) mEvents.push_back({false, node});
    }
    mChanged.notify_all();
  }
  bool Monitoring() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mMonitoring;
  }

  std::vector<std::string> ListNodes() override {
    std::lock_guard<std::mutex> lock(mMutex);
    std::vector<std::string> nodes = mOthers;
    for (const auto& entry : mDevices) nodes.push_back(entry.first);
    return nodes;
  }
  std::optional<Device> Query(const std::string& node) override {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mDevices.find(node);
    if (found == mDevices.end()) return std::nullopt;
    return found->second;
  }
  void StartMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mMonitoring = true;
  }
  std::optional<Event> WaitForEvent(std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mMutex);
    mChanged.wait_for(lock, timeout, [this] { return !mEvents.empty(); });
    if (mEvents.empty()) return std::nullopt;
    Event event = mEvents.front();
    mEvents.pop_front();
    return event;
  }
  void StopMonitoring() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mMonitoring = false;
    mEvents.clear();
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::map<std::string, Device> mDevices;
  std::vector<std::string> mOthers;
  std::deque<Event> mEvents;
  bool mMonitoring = false;
  std::vector<Control> mControls;
  std::vector<FrameSize> mMotionJpegSizes;
  bool mRefuseControls = false;
};
