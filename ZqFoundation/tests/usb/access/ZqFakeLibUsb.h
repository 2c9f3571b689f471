/*
 * Answers the USB layer's libusb calls from memory, so a test decides what each call returns and
 * when events happen. A typical call records its name, often with its arguments, and takes its
 * result from the script kept under the bare name. An accepted transfer stays in flight until a
 * test reports it through Completing or CancelTransfer ends it. Posted events wait in a queue
 * until HandleEventsTimeout or RunEvents runs them. One mutex guards the queues and records, and
 * it is released before events run because they may call back into the fake.
 */
#pragma once

#include <zqf/usb/access/internal/ZqLibUsbApi.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <vector>

// A libusb stand-in for the USB layer's tests: devices are plain records, every call is
// recorded by name, and each call's result can be scripted. Hot-plug events and isochronous
// completions are queued and run by HandleEventsTimeout, on the thread that handles events.
class ZqFakeLibUsb : public ZqLibUsbApi {
 public:
  struct Device {
    uint8_t bus = 1, port = 2, address = 3;
    int speed = LIBUSB_SPEED_HIGH;
    uint16_t vendorId = 0x2E33, productId = 0x0001;
    // The descriptors stay the test's own: FreeConfigDescriptor only records the call.
    std::vector<libusb_config_descriptor*> configs;
    int activeConfig = 1;
    int maxIsoPacketSize = 1024;
    // RefDevice calls less UnrefDevice calls; back at its starting value when the code under test
    // has released what it took.
    int references = 0;
  };

  ~ZqFakeLibUsb() override {}

  libusb_device* AddDevice() { return AddDevice(Device()); }
  libusb_device* AddDevice(Device data) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The handles are made-up addresses, 0x1000, 0x2000 and so on, that serve only as map keys and
    // must not be dereferenced. They stay distinct because no device is ever removed.
    auto* handle = reinterpret_cast<libusb_device*>(static_cast<uintptr_t>(0x1000 * (devices_.size() + 1)));
    devices_[handle] = data;
    return handle;
  }
  // The reference stays valid when more devices are added, as map entries do not move. A handle
  // that AddDevice did not return throws std::out_of_range.
  Device& DeviceData(libusb_device* device) { return devices_.at(device); }

  // Results scripted by call name: the next results first, then the default (0).
  void Script(const std::string& call, std::vector<int> results) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Results are appended to those still waiting: Script("open", {-3, 0}) makes the first open
    // fail with -3 and the second succeed, and later ones return 0.
    for (int r : results) scripted_[call].push_back(r);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t CallCount(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    // Compares the whole recorded text, arguments included: claiming interface 1 counts under
    // "claim 1" and not under "claim", although its result is scripted as "claim".
    for (auto& c : calls_) n += c == call;
    return n;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  // Bytes (and result) of the next synchronous bulk or interrupt transfer.
  struct SyncResult {
    int result = 0;
    // A negative value leaves the caller's count untouched.
    int actual = 0;
  };
  void ScriptTransfer(SyncResult r) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bulk and interrupt transfers draw from this one queue in the order they are made.
    transfers_.push_back(r);
  }

  // Runs on the next HandleEventsTimeout.
  void PostEvent(std::function<void()> event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(event));
    }
    // Notified after the lock is released, so the woken thread can take it at once.
    eventPosted_.notify_all();
  }
  void Arrive(libusb_device* device) { SendHotplug(device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED); }
  void Leave(libusb_device* device) { SendHotplug(device, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT); }
  // As in libusb, a callback that returns non-zero is deregistered and hears no more events.
  void SendHotplug(libusb_device* device, int event) {
    PostEvent([this, device, event] {
      // The callback is looked up when the event runs, not when it is posted, so events still
      // queued when a callback ends its registration are dropped.
      if (callback_ == nullptr) return;
      if (callback_(context(), device, static_cast<libusb_hotplug_event>(event), userData_) != 0) callback_ = nullptr;
    });
  }
  // Attached before registration: reported during it (enumeration).
  std::vector<libusb_device*> attached;

  // Allocated and not yet freed; an empty set at the end shows that no transfer leaked.
  std::set<libusb_transfer*> liveTransfers;
  // Accepted submissions in order, with a transfer listed again when it is resubmitted. Entries
  // stay after the transfer is freed, so check liveTransfers before using an old pointer.
  std::vector<libusb_transfer*> submitted;
  int references(libusb_device* device) { return devices_.at(device).references; }
  bool deregistered = false;

  // ZqLibUsbApi
  int Init(libusb_context** context) override {
    Record("init");
    *context = this->context();
    // The context is filled in even when a failure is scripted.
    return Next("init");
  }
  void Exit(libusb_context*) override { Record("exit"); }
  uint8_t GetBusNumber(libusb_device* d) override { return devices_.at(d).bus; }
  uint8_t GetPortNumber(libusb_device* d) override { return devices_.at(d).port; }
  uint8_t GetDeviceAddress(libusb_device* d) override { return devices_.at(d).address; }
  int GetDeviceSpeed(libusb_device* d) override { return devices_.at(d).speed; }
  int GetDeviceDescriptor(libusb_device* d, libusb_device_descriptor* descriptor) override {
    const Device& data = devices_.at(d);
    *descriptor = {};
    descriptor->idVendor = data.vendorId;
    descriptor->idProduct = data.productId;
    descriptor->bNumConfigurations = static_cast<uint8_t>(data.configs.size());
    return 0;
  }
  // A non-zero "ref_device" result stands for the allocation failing while a device is wrapped.
  libusb_device* RefDevice(libusb_device* d) override {
    // Next takes the mutex itself, so it has to run before the lock below; the mutex is not
    // recursive.
    if (Next("ref_device") != 0) throw std::bad_alloc();
    std::lock_guard<std::mutex> lock(mutex_);
    ++devices_.at(d).references;
    return d;
  }
  void UnrefDevice(libusb_device* d) override {
    std::lock_guard<std::mutex> lock(mutex_);
    --devices_.at(d).references;
  }
  ssize_t GetDeviceList(libusb_context*, libusb_device*** list) override {
    const int result = Next("get_device_list");
    if (result < 0) return result;
    // One zeroed slot more than there are devices gives the null end mark at which FreeDeviceList
    // stops.
    auto** out = static_cast<libusb_device**>(std::calloc(attached.size() + 1, sizeof(libusb_device*)));
    for (size_t i = 0; i < attached.size(); ++i) {
      out[i] = attached[i];
      // Each listed device carries a reference, as in libusb, until the list is freed with `unref`
      // set. These calls also use up results scripted for "ref_device".
      RefDevice(attached[i]);
    }
    *list = out;
    return static_cast<ssize_t>(attached.size());
  }
  void FreeDeviceList(libusb_device** list, int unref) override {
    for (size_t i = 0; unref && list[i] != nullptr; ++i) UnrefDevice(list[i]);
    std::free(list);
  }
  int Open(libusb_device*, libusb_device_handle** handle) override {
    Record("open");
    const int result = Next("open");
    // Any non-null value will do, since the fake never looks at the handle. A failed open leaves
    // the caller's pointer as it was.
    if (result == 0) *handle = reinterpret_cast<libusb_device_handle*>(static_cast<uintptr_t>(0x77));
    return result;
  }
  void Close(libusb_device_handle*) override { Record("close"); }
  int SetAutoDetachKernelDriver(libusb_device_handle*, int enable) override {
    Record("auto_detach_" + std::to_string(enable));
    return 0;
  }
  int GetConfiguration(libusb_device_handle*, int* value) override {
    Record("get_configuration");
    const int result = Next("get_configuration");
    if (result == 0) *value = activeConfiguration;
    return result;
  }
  // Reported by GetConfiguration. SetConfiguration only records its value and does not change
  // this, so a test sets it by hand.
  int activeConfiguration = 1;
  libusb_device* configDevice = nullptr;
  int GetConfigDescriptor(libusb_device* d, uint8_t index, libusb_config_descriptor** config) override {
    Record("get_config_descriptor");
    const int result = Next("get_config_descriptor");
    // An index past the device's configurations throws std::out_of_range.
    if (result == 0) *config = devices_.at(d).configs.at(index);
    return result;
  }
  void FreeConfigDescriptor(libusb_config_descriptor*) override { Record("free_config_descriptor"); }
  int SetConfiguration(libusb_device_handle*, int value) override {
    Record("set_configuration " + std::to_string(value));
    return Next("set_configuration");
  }
  int ClaimInterface(libusb_device_handle*, int number) override {
    Record("claim " + std::to_string(number));
    return Next("claim");
  }
  int ReleaseInterface(libusb_device_handle*, int number) override {
    Record("release " + std::to_string(number));
    return Next("release");
  }
  int SetInterfaceAltSetting(libusb_device_handle*, int number, int setting) override {
    Record("alt " + std::to_string(number) + " " + std::to_string(setting));
    return Next("alt");
  }
  int ClearHalt(libusb_device_handle*, unsigned char endpoint) override {
    Record("clear_halt " + std::to_string(endpoint));
    return Next("clear_halt");
  }
  int ControlTransfer(libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t length,
                      unsigned int) override {
    Record("control");
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = scripted_["control"];
    // With nothing scripted the whole length counts as transferred. Next would return 0 here,
    // which means an empty transfer, so the queue is read directly.
    if (queue.empty()) return length;
    const int r = queue.front();
    queue.pop_front();
    return r;
  }
  int BulkTransfer(libusb_device_handle*, unsigned char, unsigned char*, int length, int* transferred,
                   unsigned int) override {
    Record("bulk");
    return Sync(length, transferred);
  }
  int InterruptTransfer(libusb_device_handle*, unsigned char, unsigned char*, int length, int* transferred,
                        unsigned int) override {
    Record("interrupt");
    return Sync(length, transferred);
  }
  int GetMaxIsoPacketSize(libusb_device* d, unsigned char) override { return devices_.at(d).maxIsoPacketSize; }
  libusb_transfer* AllocTransfer(int packets) override {
    Record("alloc_transfer");
    if (Next("alloc_transfer") != 0) return nullptr;
    // The packet descriptors follow the transfer in the same block, as libusb lays them out, so
    // `packets` fixes how many may be used. Zeroing leaves flags and buffer empty until they are
    // filled in.
    auto* transfer = static_cast<libusb_transfer*>(
        std::calloc(1, sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * packets));
    std::lock_guard<std::mutex> lock(mutex_);
    liveTransfers.insert(transfer);
    return transfer;
  }
  void FreeTransfer(libusb_transfer* transfer) override {
    Record("free_transfer");
    // The flag hands the buffer over to the transfer, as in libusb, so the buffer must come from
    // malloc. It is freed first, while the transfer can still be read.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER) std::free(transfer->buffer);
    std::lock_guard<std::mutex> lock(mutex_);
    liveTransfers.erase(transfer);
    std::free(transfer);
  }
  int SubmitTransfer(libusb_transfer* transfer) override {
    Record("submit");
    const int result = Next("submit");
    // A refused submission is not in flight, so cancelling it gives LIBUSB_ERROR_NOT_FOUND.
    if (result == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      submitted.push_back(transfer);
      inFlight_.insert(transfer);
    }
    return result;
  }
  // Cancellation completes the transfer as cancelled on the event thread, as libusb does.
  bool confirmCancel = true;
  int CancelTransfer(libusb_transfer* transfer) override {
    Record("cancel");
    int result = Next("cancel");
    {
      // Only a transfer in flight can be cancelled, as in libusb.
      std::lock_guard<std::mutex> lock(mutex_);
      // A scripted failure is tested first and leaves the transfer in flight. A second cancel
      // after a successful one finds nothing to erase.
      if (result == 0 && inFlight_.erase(transfer) == 0) result = LIBUSB_ERROR_NOT_FOUND;
    }
    // With confirmCancel false the cancel succeeds but its callback never comes, which lets a test
    // play out a wait for the confirmation.
    if (result == 0 && confirmCancel) {
      // The callback is queued and not called here, so it runs after this call has returned. The
      // transfer has to stay allocated until then.
      PostEvent([transfer] {
        transfer->status = LIBUSB_TRANSFER_CANCELLED;
        transfer->callback(transfer);
      });
    }
    return result;
  }
  int HotplugRegisterCallback(libusb_context* context, int, int flags, int, int, int,
                              libusb_hotplug_callback_fn callback, void* userData,
                              libusb_hotplug_callback_handle* handle) override {
    Record("hotplug_register");
    callback_ = callback;
    userData_ = userData;
    *handle = 42;
    // These callbacks run on the registering thread before the call returns, so `userData` must be
    // ready for use by then.
    if (flags & LIBUSB_HOTPLUG_ENUMERATE) {
      for (auto* device : attached) callback(context, device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, userData);
    }
    return Next("hotplug_register");
  }
  void HotplugDeregisterCallback(libusb_context*, libusb_hotplug_callback_handle handle) override {
    Record("hotplug_deregister " + std::to_string(handle));
    deregistered = true;
  }
  int HandleEventsTimeout(libusb_context*, timeval*) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // A short wait keeps the discovery's shut-down quick in tests.
    eventPosted_.wait_for(lock, std::chrono::milliseconds(20), [this] { return !events_.empty(); });
    std::deque<std::function<void()>> events;
    // Takes the whole batch at once. An event posted by one of these events waits for the next
    // call, which keeps a callback that resubmits from holding this call forever.
    events.swap(events_);
    // Events call back into the fake, which locks the same mutex; keeping it here would deadlock.
    lock.unlock();
    for (auto& event : events) event();
    return Next("handle_events");
  }
  // The transfer completes: it is no longer in flight.
  void Completing(libusb_transfer* transfer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the bookkeeping changes: the caller sets the status and runs the transfer's callback
    // itself. A cancel after this gives LIBUSB_ERROR_NOT_FOUND.
    inFlight_.erase(transfer);
  }
  // Runs the queued events on the calling thread (when no discovery runs them).
  void RunEvents() {
    timeval tv{0, 0};
    // The time value is ignored; with an empty queue the call returns after about 20 ms. Only one
    // batch runs, so events posted meanwhile need another call.
    HandleEventsTimeout(nullptr, &tv);
  }

 private:
  // The fake's own address serves as a non-null context that differs between fakes; it must not be
  // used as a real one.
  libusb_context* context() { return reinterpret_cast<libusb_context*>(this); }
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  int Next(const std::string& call) {
    // Callers must not hold the mutex. A name that was never scripted gets an empty queue and so
    // returns 0.
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = scripted_[call];
    if (queue.empty()) return 0;
    const int r = queue.front();
    queue.pop_front();
    return r;
  }
  int Sync(int length, int* transferred) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unscripted transfers succeed in full: a request for 512 bytes reports 512.
    if (transfers_.empty()) {
      *transferred = length;
      return 0;
    }
    const SyncResult r = transfers_.front();
    transfers_.pop_front();
    if (r.actual >= 0) *transferred = r.actual;
    return r.result;
  }

  std::mutex mutex_;
  std::condition_variable eventPosted_;
  std::map<libusb_device*, Device> devices_;
  std::map<std::string, std::deque<int>> scripted_;
  std::vector<std::string> calls_;
  std::deque<SyncResult> transfers_;
  std::deque<std::function<void()>> events_;
  // Submitted and neither completed nor cancelled; this decides whether a cancel can succeed.
  std::set<libusb_transfer*> inFlight_;
  libusb_hotplug_callback_fn callback_ = nullptr;
  void* userData_ = nullptr;
};
