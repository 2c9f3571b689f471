#include <zqf/usb/access/ZqLibUsbDiscovery.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/BasicWorkQueue.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThisThread.h>
#include <zqf/thread/ZqThread.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/usb/access/ZqLibUsbContext.h>
#include <zqf/usb/access/ZqLibUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>
#include <zqf/usb/access/internal/ZqLibUsbApi.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int HotplugCallback(libusb_context* context, libusb_device* device, libusb_hotplug_event event, void* userData) {
  return ZqLibUsbDiscovery::OnHotplugEvent(context, device, static_cast<int>(event), userData);
}

}  // namespace

ZqLibUsbDiscovery::EventQueue::EventQueue(Handler added, Handler removed, size_t maxConcurrency)
    : added_(std::move(added)), removed_(std::move(removed)) {
  if (maxConcurrency > 16) throw std::invalid_argument("Max concurrency cannot exceed 16");
  queue_ = std::make_unique<BasicWorkQueue<ZqSharedThreadPool>>(
      ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal), "LibUsbDiscovery",
      static_cast<int>(maxConcurrency));
}

ZqLibUsbDiscovery::EventQueue::~EventQueue() { queue_.reset(); }

void ZqLibUsbDiscovery::EventQueue::Deliver(const Handler& handler, const std::shared_ptr<ZqLibUsbDevice>& device,
                                            const char* function) {
  if (!handler) return;
  try {
    handler(device);
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s: Got error from event callback (%p): %s", function, MakeUsbDeviceLabel(*device).c_str(),
                 static_cast<void*>(device->GetDevice()), e.what());
  }
}

void ZqLibUsbDiscovery::EventQueue::AddDevice(std::shared_ptr<ZqLibUsbDevice> device) {
  static constexpr char kFunction[] = "void ZqLibUsbDiscovery::EventQueue::AddDevice(std::shared_ptr<ZqLibUsbDevice>)";
  queue_->EmplaceWork([this, device] { Deliver(added_, device, kFunction); });
}

void ZqLibUsbDiscovery::EventQueue::RemoveDevice(std::shared_ptr<ZqLibUsbDevice> device) {
  static constexpr char kFunction[] =
      "void ZqLibUsbDiscovery::EventQueue::RemoveDevice(std::shared_ptr<ZqLibUsbDevice>)";
  queue_->EmplaceWork([this, device] { Deliver(removed_, device, kFunction); });
}

ZqLibUsbDiscovery::ZqLibUsbDiscovery(Handler added, Handler removed, size_t maxConcurrency)
    : ZqLibUsbDiscovery(std::move(added), std::move(removed), maxConcurrency, ZqLibUsbApi::Real()) {}

ZqLibUsbDiscovery::ZqLibUsbDiscovery(Handler added, Handler removed, size_t maxConcurrency,
                                     std::shared_ptr<ZqLibUsbApi> api)
    : eventQueue_(std::move(added), std::move(removed), maxConcurrency) {
  context_ = std::make_shared<ZqLibUsbContext>(std::move(api));
  running_ = true;
  hotplugHandle_ = RegisterLibusbHotplugCallback(context_, *this);
  mRunLoop = std::make_unique<ZqThread>([this] { EventLoop(); }, "LibUsbDiscovery", ZqThreadPoolType::Internal);
  mRunLoop->Start();
}

int ZqLibUsbDiscovery::RegisterLibusbHotplugCallback(const std::shared_ptr<ZqLibUsbContext>& context,
                                                     ZqLibUsbDiscovery& discovery) {
  libusb_hotplug_callback_handle handle = 0;
  const int result = context->Api().HotplugRegisterCallback(
      context->Get(), LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
      LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, &HotplugCallback, &discovery,
      &handle);
  if (result != LIBUSB_SUCCESS) {
    ZqPrintError("ZqLibUsbDiscovery: Failed to register hotplug callback: %s", ZqLibUsbApi::ErrorName(result));
    discovery.running_ = false;
    // Devices enumerated before the refusal were announced; their owner gets them back.
    for (auto& device : discovery.devices_) discovery.eventQueue_.RemoveDevice(device);
    discovery.devices_.clear();
    throw ZqLibUsbDeviceException(ZqLibUsbApi::ErrorName(result), result);
  }
  return handle;
}

ZqLibUsbDiscovery::~ZqLibUsbDiscovery() {
  try {
    Shutdown();
  } catch (const std::exception& e) {
    ZqPrintError("%s caught error in dtor: %s", "ZqLibUsbDiscovery::~ZqLibUsbDiscovery()", e.what());
    std::abort();
  }
  mRunLoop.reset();
  context_.reset();
  devices_.clear();
  // eventQueue_ is destroyed last of the members: it waits for the queued deliveries.
}

void ZqLibUsbDiscovery::Shutdown() {
  running_ = false;
  if (mRunLoop) mRunLoop->Join();
  context_->Api().HotplugDeregisterCallback(context_->Get(), hotplugHandle_);
  for (auto& device : devices_) eventQueue_.RemoveDevice(device);
}

void ZqLibUsbDiscovery::EventLoop() {
  ZqThisThread::SetHighPriority();
  using Clock = std::chrono::steady_clock;
  auto windowStart = Clock::now();
  double windowCpu = ThreadCpuSeconds();
  double load = 0;
  while (running_) {
    timeval timeout{1, 0};
    const int result = context_->Api().HandleEventsTimeout(context_->Get(), &timeout);
    if (result != 0) ZqPrintError("Error while handling USB events: %s", ZqLibUsbApi::ErrorName(result));
    const auto now = Clock::now();
    const double wallSeconds = std::chrono::duration<double>(now - windowStart).count();
    if (wallSeconds > 1.0) {
      const double cpu = ThreadCpuSeconds();
      load = (cpu - windowCpu) / wallSeconds;
      windowStart = now;
      windowCpu = cpu;
    }
    if (load > 0.99) {
      ZqPrintError("ZqLibUsbDiscovery: Event loop is out of control, sleeping for %lld ms", 10LL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      windowStart = Clock::now();
      windowCpu = ThreadCpuSeconds();
      load = 0;
    }
  }
}

int ZqLibUsbDiscovery::OnHotplugEvent(libusb_context*, libusb_device* device, int event, void* userData) {
  // libusb calls this from C: nothing may unwind through it.
  try {
    static_cast<ZqLibUsbDiscovery*>(userData)->HandleHotplugEvent(device, event);
  } catch (const std::exception& e) {
    ZqPrintError("%s: Failed to handle hotplug event %d (%p): %s",
                 "int ZqLibUsbDiscovery::OnHotplugEvent(libusb_context*, libusb_device*, int, void*)", event,
                 static_cast<void*>(device), e.what());
  }
  return 0;
}

void ZqLibUsbDiscovery::HandleHotplugEvent(libusb_device* device, int event) {
  if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
    HandleHotplugEventDeviceArrived(device);
  } else if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
    HandleHotplugEventDeviceLeft(device);
  } else {
    ZqPrintError("ZqLibUsbDiscovery: Unknown hotplug event: %d", event);
  }
}

bool ZqLibUsbDiscovery::DeviceExists(libusb_device* device) const {
  return std::any_of(devices_.begin(), devices_.end(),
                     [device](const auto& known) { return known->GetDevice() == device; });
}

void ZqLibUsbDiscovery::HandleHotplugEventDeviceArrived(libusb_device* device) {
  if (DeviceExists(device)) {
    ZqPrintMessage("Device (%p) added twice.", static_cast<void*>(device));
    return;
  }
  auto wrapper = std::make_shared<ZqLibUsbDevice>(device, context_);
  devices_.push_back(wrapper);
  eventQueue_.AddDevice(wrapper);
}

void ZqLibUsbDiscovery::HandleHotplugEventDeviceLeft(libusb_device* device) {
  auto found = std::find_if(devices_.begin(), devices_.end(),
                            [device](const auto& known) { return known->GetDevice() == device; });
  if (found == devices_.end()) {
    ZqPrintMessage("ZqLibUsbDiscovery: Device removed, but no existence");
    return;
  }
  std::shared_ptr<ZqLibUsbDevice> wrapper = *found;
  devices_.erase(found);
  wrapper->MarkAsRemoved();
  eventQueue_.RemoveDevice(wrapper);
}

std::vector<std::shared_ptr<ZqLibUsbDevice>> ZqLibUsbDiscovery::ListDevices() {
  return ListDevices(ZqLibUsbApi::Real());
}

std::vector<std::shared_ptr<ZqLibUsbDevice>> ZqLibUsbDiscovery::ListDevices(std::shared_ptr<ZqLibUsbApi> api) {
  auto context = std::make_shared<ZqLibUsbContext>(std::move(api));
  libusb_device** list = nullptr;
  const ssize_t count = context->Api().GetDeviceList(context->Get(), &list);
  if (count < 0) {
    throw std::runtime_error(std::string("Failed to get device list: ") +
                             ZqLibUsbApi::ErrorName(static_cast<int>(count)));
  }
  std::vector<std::shared_ptr<ZqLibUsbDevice>> devices;
  for (ssize_t i = 0; i < count; ++i) devices.push_back(std::make_shared<ZqLibUsbDevice>(list[i], context));
  context->Api().FreeDeviceList(list, 1);
  return devices;
}
