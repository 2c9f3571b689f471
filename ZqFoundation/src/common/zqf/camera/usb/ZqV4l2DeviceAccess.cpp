/*
 * Talks to V4L2 capture devices through system calls and watches udev for nodes that come and go.
 * Query, SetControl and ListFrameSizes each open the node, run their ioctls and close it again,
 * while a capture keeps its descriptor, mapped buffers and stream from construction to
 * destruction. Capture and control failures are thrown, whereas the listing calls answer with
 * nothing or with what they had gathered. Current hands out the access installed by a
 * ZqScopedV4l2DeviceAccess, or a new system one when none is installed.
 */
#include <zqf/camera/usb/ZqV4l2DeviceAccess.h>

#include <zqf/error/ZqException.h>
#include <zqf/filesystem/ZqFstream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <fcntl.h>
#include <libudev.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

namespace {

// An ioctl repeated while a signal interrupts it.
int Ioctl(int fd, unsigned long request, void* argument) {
  int result = 0;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  // On failure errno still holds the cause, which callers rely on: WaitForFrame tells EAGAIN from
  // real errors by it.
  return result;
}

// The number asked for; the driver may grant another, so Begin loops over the count it gets back.
constexpr uint32_t kCaptureBuffers = 4;

// A four-digit hexadecimal id of a sysfs file; none when missing or of another form.
std::optional<uint16_t> ReadHexId(const std::filesystem::path& file) {
  ZqIfstream in(file);
  std::string text;
  // A file that could not be opened fails the extraction. The length and digit checks keep
  // std::stoul from throwing and the value within 16 bits: "046d" gives 0x046D, while "0x46" is
  // refused for its "x".
  if (!(in >> text) || text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(std::stoul(text, nullptr, 16));
}

// The ids of the USB device that the video node belongs to: sysfs puts the node's device below
// its USB interface, which lies below the USB device with "idVendor" and "idProduct".
std::optional<DeviceVendorAndProductId> UsbIdOfNode(const std::string& node) {
  std::error_code error;
  // Resolving the symbolic links first matters: parent_path works on the text of the path, so it
  // has to climb the real device tree and not /sys/class.
  std::filesystem::path at = std::filesystem::canonical(
      std::filesystem::path("/sys/class/video4linux") / std::filesystem::path(node).filename() / "device", error);
  // For a node whose device resolves to ".../1-2/1-2:1.0", depth 0 looks in the interface and
  // finds no ids, and depth 1 finds them in "1-2". The nearest directory with both ids wins, so a
  // hub further up is not taken for the camera.
  for (int depth = 0; !error && depth < 4 && at.has_relative_path(); ++depth, at = at.parent_path()) {
    const std::optional<uint16_t> vendor = ReadHexId(at / "idVendor");
    const std::optional<uint16_t> product = ReadHexId(at / "idProduct");
    if (vendor && product) return DeviceVendorAndProductId{*vendor, *product};
  }
  return std::nullopt;
}

// Streaming capture into mapped buffers; a readable event file cancels the waits.
class SystemCapture : public ZqV4l2DeviceAccess::Capture {
 public:
  SystemCapture(const std::string& node, uint32_t pixelFormat, uint32_t width, uint32_t height) : mNode(node) {
    // Non-blocking, so that VIDIOC_DQBUF reports EAGAIN instead of blocking; all waiting happens
    // in poll, where Cancel can end it.
    mFd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (mFd < 0) {
      // Saved before the message is built, since building strings may change errno.
      const int error = errno;
      ZqThrowErrno(error, "ZqV4l2DeviceAccess: cannot open " + node + ": " + std::strerror(error));
    }
    try {
      mCancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (mCancel < 0) Fail("cannot make its cancel event");
      Begin(pixelFormat, width, height);
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so whatever Begin had
      // acquired is released here.
      End();
      throw;
    }
  }
  ~SystemCapture() override { End(); }

  Format GetFormat() const override { return mFormat; }

  Frame WaitForFrame(std::chrono::milliseconds timeout) override {
    // Fixed once, so retries do not lengthen the wait: with a timeout of 100 ms and a signal after
    // 30 ms, the next poll gets about 70 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd fds[2] = {{mFd, POLLIN, 0}, {mCancel, POLLIN, 0}};
      // A negative timeout would make poll wait without limit, so a deadline already passed
      // becomes 0, which only checks.
      const int ready = ::poll(fds, 2, static_cast<int>(std::max<int64_t>(0, left.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) Fail("cannot wait for a picture");
      // Looked at before the picture, so a cancel wins when both are ready. Nothing reads the
      // event file, so it stays readable and later waits on this capture end as Cancelled too.
      if ((fds[1].revents & POLLIN) != 0) return Frame{Outcome::Cancelled, nullptr, false};
      if (ready == 0) return Frame{Outcome::TimedOut, nullptr, false};
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (Ioctl(mFd, VIDIOC_DQBUF, &buffer) != 0) {
        // No filled buffer after all; wait again for what is left of the time.
        if (errno == EAGAIN) continue;
        Fail("stopped capturing");
      }
      // The driver sets the error flag when the data may be corrupt; the picture is still
      // delivered, marked as damaged.
      Frame frame{Outcome::Frame, nullptr, (buffer.flags & V4L2_BUF_FLAG_ERROR) != 0, buffer.sequence};
      if (buffer.index < mBuffers.size()) {
        const Mapping& mapping = mBuffers[buffer.index];
        // The bytes are copied before the buffer is queued again, because from then on the driver
        // may overwrite it. The smaller of the two lengths keeps the copy inside the mapping.
        frame.bytes =
            ZqHeapDataBlock::CreateByCopyingData(mapping.start, std::min<size_t>(buffer.bytesused, mapping.length));
      } else {
        frame.damaged = true;
      }
      // Each dequeued buffer has to go back, or the driver would run out of buffers to fill.
      if (Ioctl(mFd, VIDIOC_QBUF, &buffer) != 0) Fail("cannot hand a buffer back");
      // A picture without a usable buffer carries an empty block, not a null pointer.
      if (!frame.bytes) frame.bytes = ZqHeapDataBlock::Create(0);
      return frame;
    }
  }

  // Makes the event file readable, which wakes a poll in WaitForFrame on another thread. Repeated
  // calls only raise the event's counter.
  void Cancel() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(mCancel, &one, sizeof one);
  }

 private:
  // A plain record that does not unmap itself; End does that for the entries of mBuffers.
  struct Mapping {
    void* start = MAP_FAILED;
    size_t length = 0;
  };

  // Reads errno on entry, so it belongs directly after the call that failed.
  [[noreturn]] void Fail(const std::string& what) const {
    const int error = errno;
    ZqThrowErrno(error, "ZqV4l2DeviceAccess: " + mNode + " " + what + ": " + std::strerror(error));
  }

  // The order follows V4L2: the format is settled before buffers are requested, and buffers are
  // mapped and queued before streaming starts. mRequested, mBuffers and mStreaming record how far
  // it got, so that End undoes just that much after an exception.
  void Begin(uint32_t pixelFormat, uint32_t width, uint32_t height) {
    v4l2_capability capability{};
    if (Ioctl(mFd, VIDIOC_QUERYCAP, &capability) != 0) Fail("cannot be asked");
    // Where the driver fills device_caps, they describe this node alone, while capabilities covers
    // the whole device, whose other nodes may be the ones that capture.
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? capability.device_caps : capability.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) == 0 || (caps & V4L2_CAP_STREAMING) == 0) {
      throw ZqException(ZqErrorKind::Unsupported, "ZqV4l2DeviceAccess: " + mNode + " does not stream video");
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // Starting from the current format leaves the driver's own values in the fields that are not
    // set below.
    if (Ioctl(mFd, VIDIOC_G_FMT, &format) != 0) Fail("cannot tell its format");
    format.fmt.pix.pixelformat = pixelFormat;
    // A zero in either one keeps the current size entirely: 1280 x 0 changes neither width nor
    // height.
    if (width != 0 && height != 0) {
      format.fmt.pix.width = width;
      format.fmt.pix.height = height;
    }
    format.fmt.pix.field = V4L2_FIELD_NONE;
    if (Ioctl(mFd, VIDIOC_S_FMT, &format) != 0) Fail("refuses the format");
    // VIDIOC_S_FMT may adjust a request and still succeed. Another pixel format is an error, but
    // another size is accepted and reported through GetFormat.
    if (format.fmt.pix.pixelformat != pixelFormat) {
      throw ZqException(ZqErrorKind::Unsupported, "ZqV4l2DeviceAccess: " + mNode + " refuses the pixel format");
    }
    mFormat = Format{format.fmt.pix.pixelformat, format.fmt.pix.width, format.fmt.pix.height,
                     format.fmt.pix.bytesperline, format.fmt.pix.quantization == V4L2_QUANTIZATION_FULL_RANGE};

    v4l2_requestbuffers request{};
    request.count = kCaptureBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(mFd, VIDIOC_REQBUFS, &request) != 0) Fail("cannot give buffers");
    // Set before the count is checked, so that End also releases a grant that is too small.
    mRequested = true;
    // With a single buffer the driver would have nowhere to write while WaitForFrame copies from
    // it.
    if (request.count < 2) {
      throw ZqException(ZqErrorKind::Unavailable, "ZqV4l2DeviceAccess: " + mNode + " gives too few buffers");
    }
    for (uint32_t index = 0; index < request.count; ++index) {
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = index;
      if (Ioctl(mFd, VIDIOC_QUERYBUF, &buffer) != 0) Fail("cannot describe a buffer");
      Mapping mapping;
      mapping.start = ::mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, mFd, buffer.m.offset);
      if (mapping.start == MAP_FAILED) Fail("cannot map a buffer");
      mapping.length = buffer.length;
      // Recorded before it is queued, so End unmaps it even if queuing fails; a failed mapping
      // never gets this far.
      mBuffers.push_back(mapping);
      if (Ioctl(mFd, VIDIOC_QBUF, &buffer) != 0) Fail("cannot queue a buffer");
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(mFd, VIDIOC_STREAMON, &type) != 0) Fail("cannot start streaming");
    mStreaming = true;
  }

  // Undoes Begin in reverse and also copes with a half-finished one. Results of the ioctls are
  // ignored, as this runs in the destructor and while an exception is passed on. Resetting the
  // fields makes a second call do nothing.
  void End() {
    if (mStreaming) {
      v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      Ioctl(mFd, VIDIOC_STREAMOFF, &type);
      mStreaming = false;
    }
    // Unmapped before the buffers are released below, since a driver may refuse to free buffers
    // that are still mapped.
    for (const Mapping& mapping : mBuffers) ::munmap(mapping.start, mapping.length);
    mBuffers.clear();
    if (mRequested) {
      // The count stays zero, which in VIDIOC_REQBUFS means freeing all buffers.
      v4l2_requestbuffers release{};
      release.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      release.memory = V4L2_MEMORY_MMAP;
      Ioctl(mFd, VIDIOC_REQBUFS, &release);
      mRequested = false;
    }
    if (mFd >= 0) ::close(mFd);
    if (mCancel >= 0) ::close(mCancel);
    mFd = -1;
    mCancel = -1;
  }

  const std::string mNode;
  int mFd = -1;
  int mCancel = -1;
  Format mFormat;
  std::vector<Mapping> mBuffers;
  bool mRequested = false;
  bool mStreaming = false;
};

class SystemAccess : public ZqV4l2DeviceAccess {
 public:
  std::unique_ptr<Capture> OpenCapture(const std::string& node, uint32_t pixelFormat, uint32_t width,
                                       uint32_t height) override {
    return std::make_unique<SystemCapture>(node, pixelFormat, width, height);
  }

  ~SystemAccess() override { StopMonitoring(); }

  void SetControl(const std::string& node, uint32_t control, int32_t value) override {
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      ZqThrowErrno(error, "ZqV4l2DeviceAccess: cannot open " + node + ": " + std::strerror(error));
    }
    v4l2_control setting{};
    setting.id = control;
    setting.value = value;
    const int result = Ioctl(fd, VIDIOC_S_CTRL, &setting);
    // Kept before the descriptor is closed, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result != 0) {
      ZqThrowErrno(error, "ZqV4l2DeviceAccess: " + node + " refuses the control: " + std::strerror(error));
    }
  }

  std::vector<FrameSize> ListFrameSizes(const std::string& node, uint32_t pixelFormat) override {
    std::vector<FrameSize> sizes;
    const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return sizes;
    // The driver ends the list by refusing an index; the limit of 256 ends it for a driver that
    // never does.
    for (uint32_t index = 0; index < 256; ++index) {
      v4l2_frmsizeenum size{};
      size.index = index;
      size.pixel_format = pixelFormat;
      if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) break;
      // Stepwise and continuous sizes are listed by their largest one.
      FrameSize entry;
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        entry.width = size.discrete.width;
        entry.height = size.discrete.height;
      } else {
        entry.width = size.stepwise.max_width;
        entry.height = size.stepwise.max_height;
      }
      for (uint32_t rate = 0; rate < 64; ++rate) {
        v4l2_frmivalenum interval{};
        interval.index = rate;
        interval.pixel_format = pixelFormat;
        interval.width = entry.width;
        interval.height = entry.height;
        if (Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) break;
        // The highest rate is the shortest interval.
        const v4l2_fract shortest =
            interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval.discrete : interval.stepwise.min;
        if (shortest.numerator != 0) {
          // The rate is the inverse of the interval: 1/30 s gives 30.0 and 1001/30000 s about
          // 29.97. The check above avoids a division by zero.
          entry.maxFramesPerSecond.push_back(static_cast<double>(shortest.denominator) / shortest.numerator);
        }
        // A stepwise or continuous answer covers the whole range at once, so there is no further
        // index to ask for.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
      }
      sizes.push_back(entry);
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
    }
    ::close(fd);
    return sizes;
  }

  std::vector<std::string> ListNodes() override {
    std::vector<std::string> nodes;
    std::error_code ignored;
    // If /dev cannot be read, the loop has no entries and the list is empty.
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("video", 0) == 0) nodes.push_back(entry.path().string());
    }
    // Sorted as text, so "/dev/video10" comes before "/dev/video2".
    std::sort(nodes.begin(), nodes.end());
    return nodes;
  }

  // Gives none when the node cannot be opened, does not answer as a V4L2 device or cannot capture
  // video. ListNodes goes by name alone, so such nodes do reach this point.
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
                        {},
                        UsbIdOfNode(node)};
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
    // A repeated start drops the former monitor first instead of leaking it.
    StopMonitoring();
    mUdev = udev_new();
    if (!mUdev) throw ZqException(ZqErrorKind::Unavailable, "ZqV4l2DeviceAccess: udev is not available");
    // The source "udev" delivers events after udev has processed its rules, when the device node
    // has been set up; "kernel" would deliver them earlier.
    mMonitor = udev_monitor_new_from_netlink(mUdev, "udev");
    if (!mMonitor || udev_monitor_filter_add_match_subsystem_devtype(mMonitor, "video4linux", nullptr) < 0 ||
        udev_monitor_enable_receiving(mMonitor) < 0) {
      StopMonitoring();
      throw ZqException(ZqErrorKind::Unavailable, "ZqV4l2DeviceAccess: cannot watch udev's video devices");
    }
  }

  // None stands for a timeout, a failed wait, an inactive monitor and an event of another kind
  // alike, so callers simply ask again.
  std::optional<Event> WaitForEvent(std::chrono::milliseconds timeout) override {
    if (!mMonitor) return std::nullopt;
    pollfd fd{udev_monitor_get_fd(mMonitor), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    udev_device* device = udev_monitor_receive_device(mMonitor);
    if (!device) return std::nullopt;
    std::optional<Event> event;
    // Both strings belong to the device and are valid only until it is released below; either may
    // be null.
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

// The default for an access that does not override capturing.
std::unique_ptr<ZqV4l2DeviceAccess::Capture> ZqV4l2DeviceAccess::OpenCapture(const std::string& node, uint32_t,
                                                                             uint32_t, uint32_t) {
  throw ZqException(ZqErrorKind::Unsupported, "ZqV4l2DeviceAccess: " + node + " cannot be captured here");
}

std::vector<ZqV4l2DeviceAccess::FrameSize> ZqV4l2DeviceAccess::ListFrameSizes(const std::string&, uint32_t) {
  return {};
}

void ZqV4l2DeviceAccess::SetControl(const std::string& node, uint32_t, int32_t) {
  throw ZqException(ZqErrorKind::Unsupported, "ZqV4l2DeviceAccess: " + node + " cannot be controlled here");
}

// Without an installed access every call makes a new object, so one caller's monitoring does not
// disturb another's.
std::shared_ptr<ZqV4l2DeviceAccess> ZqV4l2DeviceAccess::Current() {
  std::lock_guard<std::mutex> lock(gAccessMutex);
  if (gAccess) return gAccess;
  return std::make_shared<SystemAccess>();
}

// Scopes have to nest: each one remembers the access it replaced and puts it back at its end.
// Holders of an access obtained earlier keep that one.
ZqScopedV4l2DeviceAccess::ZqScopedV4l2DeviceAccess(std::shared_ptr<ZqV4l2DeviceAccess> access) {
  std::lock_guard<std::mutex> lock(gAccessMutex);
  mPrevious = std::exchange(gAccess, std::move(access));
}

ZqScopedV4l2DeviceAccess::~ZqScopedV4l2DeviceAccess() {
  std::lock_guard<std::mutex> lock(gAccessMutex);
  gAccess = std::move(mPrevious);
}
