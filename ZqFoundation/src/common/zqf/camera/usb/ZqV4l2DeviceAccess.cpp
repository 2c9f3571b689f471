#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>

#include <zqf/error/ZqException.h>

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>

namespace {

// An ioctl repeated while a signal interrupts it.
int Ioctl(int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result;
}

class SystemAccess : public ZqV4l2DeviceAccess {
 public:
  ~SystemAccess() override { StopMonitoring(); }

  std::vector<std::string> ListNodes() override {
    std::vector<std::string> nodes;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("video", 0) == 0) nodes.push_back(entry.path().string());
    }
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  }

  std::optional<Device> Query(const std::string& node) override {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    v4l2_capability capability{};
    std::optional<Device> device;
    if (Ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
      const uint32_t caps =
          (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
      if ((caps & V4L2_CAP_VIDEO_CAPTURE) != 0) {
        device = Device{node,
                        reinterpret_cast<const char*>(capability.card),
                        reinterpret_cast<const char*>(capability.bus_info),
                        {}};
        for (uint32_t index = 0; index < 64; ++index) {
          v4l2_fmtdesc format{};
          format.index = index;
          format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
          if (Ioctl(fd, VIDIOC_ENUM_FMT, &format) != 0) break;
          device->pixelFormats.push_back(format.pixelformat);
        }
      }
    }
    ::close(fd);
    return device;
  }

  void StartMonitoring() override {
    StopMonitoring();
    mUdev = udev_new();
    if (!mUdev) throw ZqException(ZqErrorKind::Unavailable, "ZqV4l2DeviceAccess: udev is not available");
    mMonitor = udev_monitor_new_from_netlink(mUdev, "udev");
    if (!mMonitor || udev_monitor_filter_add_match_subsystem_devtype(mMonitor, "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(mMonitor) < 0) {
      StopMonitoring();
      throw ZqException(ZqErrorKind::Unavailable, "ZqV4l2DeviceAccess: cannot watch udev's video devices");
    }
  }

  std::optional<Event> WaitForEvent(std::chrono::milliseconds timeout) override {
    if (!mMonitor) return std::nullopt;
    pollfd fd{udev_monitor_get_fd(mMonitor), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    udev_device* device = udev_monitor_receive_device(mMonitor);
    if (!device) return std::nullopt;
    std::optional<Event> event;
    const char* action = udev_device_get_action(device);
    const char* node = udev_device_get_devnode(device);
    if (action && node && (std::strcmp(action, "add") == 0 || std::strcmp(action, "remove") == 0)) {
      event = Event{std::strcmp(action, "add") == 0, node};
    }
    udev_device_unref(device);
    return event;
  }

  void StopMonitoring() override {
    if (mMonitor) udev_monitor_unref(mMonitor);
    if (mUdev) udev_unref(mUdev);
    mMonitor = nullptr;
    mUdev = nullptr;
  }

 private:
  udev* mUdev = nullptr;
  udev_monitor* mMonitor = nullptr;
};

std::mutex gAccessMutex;
std::shared_ptr<ZqV4l2DeviceAccess> gAccess;

}  // namespace

std::shared_ptr<ZqV4l2DeviceAccess> ZqV4l2DeviceAccess::Current() {
  std::lock_guard<std::mutex> lock(gAccessMutex);
  if (gAccess) return gAccess;
  return std::make_shared<SystemAccess>();
}

ZqScopedV4l2DeviceAccess::ZqScopedV4l2DeviceAccess(std::shared_ptr<ZqV4l2DeviceAccess> access) {
  std::lock_guard<std::mutex> lock(gAccessMutex);
  mPrevious = std::exchange(gAccess, std::move(access));
}

ZqScopedV4l2DeviceAccess::~ZqScopedV4l2DeviceAccess() {
  std::lock_guard<std::mutex> lock(gAccessMutex);
  gAccess = std::move(mPrevious);
}
