#pragma once

#include <zqf/usb/access/ZqUsbDevice.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class ZqLibUsbApi;
class ZqLibUsbContext;
class ZqLibUsbDevice;
class ZqSharedThreadPool;
class ZqThread;
struct libusb_context;
template <typename Pool>
class BasicWorkQueue;

// Follows the USB devices of one libusb context through hot-plug callbacks. Runs the thread
// "LibUsbDiscovery", which handles every libusb event of the context (so also the isochronous
// completions of the devices it hands out). Arrivals and departures reach the owner's handlers on
// the work queue "LibUsbDiscovery" of the Internal pool, never on that thread; at most
// maxConcurrency handlers run at once. Every device given to the added handler is later given to
// the removed handler exactly once: when it leaves (then IsDisconnected is true) or when the
// discovery is destroyed (then it is still attached).
class ZqLibUsbDiscovery {
 public:
  using Handler = std::function<void(std::shared_ptr<ZqUsbDevice>)>;

  // The delivery side: the two handlers and the work queue.
  class EventQueue {
   public:
    // Throws std::invalid_argument "Max concurrency cannot exceed 16".
    EventQueue(Handler added, Handler removed, size_t maxConcurrency);
    // Waits until the queued deliveries have run.
    ~EventQueue();
    void AddDevice(std::shared_ptr<ZqLibUsbDevice> device);
    void RemoveDevice(std::shared_ptr<ZqLibUsbDevice> device);

   private:
    void Deliver(const Handler& handler, const std::shared_ptr<ZqLibUsbDevice>& device, const char* function);

    Handler added_;
    Handler removed_;
    std::unique_ptr<BasicWorkQueue<ZqSharedThreadPool>> queue_;
  };

  // Initialises libusb (its failure raises std::runtime_error with the libusb error name),
  // registers the hot-plug callback, which reports the devices already attached before this
  // returns, and starts the event thread. A refused registration is logged and raised as
  // ZqUsbDeviceException (a discovery that can report no device is no discovery).
  ZqLibUsbDiscovery(Handler added, Handler removed, size_t maxConcurrency);
  // The same on the given libusb calls (tests give a fake).
  ZqLibUsbDiscovery(Handler added, Handler removed, size_t maxConcurrency, std::shared_ptr<ZqLibUsbApi> api);
  // Stops the thread, deregisters, hands every device still known to the removed handler and
  // waits until the queued deliveries have run.
  ~ZqLibUsbDiscovery();

  ZqLibUsbDiscovery(const ZqLibUsbDiscovery&) = delete;
  ZqLibUsbDiscovery& operator=(const ZqLibUsbDiscovery&) = delete;

  // The libusb hot-plug callback; userData is the discovery. Always 0 (stay registered): a
  // failure while handling the event is logged, never thrown.
  static int OnHotplugEvent(libusb_context* context, libusb_device* device, int event, void* userData);
  void HandleHotplugEvent(libusb_device* device, int event);
  // Registers OnHotplugEvent for every device on the context, with discovery as user data, and
  // returns the handle. The devices already attached arrive during the call, on the calling
  // thread. A refusal is logged, the devices announced before it go to the removed handler and
  // it is raised as ZqLibUsbDeviceException (libusb error name, code).
  static int RegisterLibusbHotplugCallback(const std::shared_ptr<ZqLibUsbContext>& context,
                                           ZqLibUsbDiscovery& discovery);
  // Only on the event thread (or during construction).
  bool DeviceExists(libusb_device* device) const;

  // The devices attached now, on a context of their own; not followed.
  static std::vector<std::shared_ptr<ZqLibUsbDevice>> ListDevices();
  static std::vector<std::shared_ptr<ZqLibUsbDevice>> ListDevices(std::shared_ptr<ZqLibUsbApi> api);

 private:
  void EventLoop();
  void HandleHotplugEventDeviceArrived(libusb_device* device);
  void HandleHotplugEventDeviceLeft(libusb_device* device);
  void Shutdown();

  EventQueue eventQueue_;
  std::vector<std::shared_ptr<ZqLibUsbDevice>> devices_;
  std::shared_ptr<ZqLibUsbContext> context_;
  std::atomic<bool> running_{false};
  int hotplugHandle_ = 0;
  std::unique_ptr<ZqThread> mRunLoop;
};
