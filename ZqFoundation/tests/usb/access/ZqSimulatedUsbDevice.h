#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <libusb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// A simulated USB device for the tests of code that drives a ZqUsbDevice (an array controller,
// a boot loader). It keeps the device interface's contract (checks, error texts and codes,
// statistics) and answers transfers through handlers that a test, or a richer simulation built
// on it, installs. Faults are injected per transfer: short transfers, time-outs, stalls and the
// device leaving the bus. Isochronous data is pushed by the test with DeliverIso, on its own
// thread, as the USB event thread would. Every control request that reaches the device is
// logged with its OUT data bytes, so tests can compare the requests with fixtures.
class ZqSimulatedUsbDevice : public ZqUsbDevice {
 public:
  struct ControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint32_t timeoutMs = 0;

    bool operator==(const ControlRequest&) const = default;
  };
  // A control request as it reached the device, with what it moved.
  struct LoggedControlRequest {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    uint32_t timeoutMs = 0;
    std::vector<uint8_t> data;  // the bytes the host sent (host-to-device requests)
    int result = 0;             // bytes moved, or the negative libusb code raised
  };
  // Both return the bytes moved, or a negative libusb error code.
  using ControlHandler = std::function<int(const ControlRequest&, unsigned char* data)>;
  using TransferHandler = std::function<int(uint8_t endpoint, unsigned char* data, int32_t length)>;

  enum class FaultKind { ShortTransfer, Timeout, Stall, Removed };
  struct Fault {
    FaultKind kind;
    int endpoint = -1;  // -1: the next transfer on any endpoint; control transfers are 0x00 and 0x80
    int32_t bytes = 0;  // ShortTransfer: bytes moved at most; Timeout: bytes moved before it
    int32_t skip = 0;   // matching transfers let through before the one it hits
  };

  struct Identity {
    uint8_t bus = 1, port = 1, address = 1;
    Speed speed = Speed::High;
    DeviceVendorAndProductId ids{0x2E33, 0x0001};
  };

  ZqSimulatedUsbDevice() : ZqSimulatedUsbDevice(Identity()) {}
  explicit ZqSimulatedUsbDevice(Identity identity) : identity_(identity) {}

  // Set-up by the test.
  void SetControlHandler(ControlHandler handler) { control_ = std::move(handler); }
  void SetTransferHandler(TransferHandler handler) { transfer_ = std::move(handler); }
  // The configurations the device offers and the value it reports active (0: unconfigured).
  void SetConfigurations(std::vector<std::shared_ptr<ZqUsbConfig>> configs, int activeValue) {
    offered_ = std::move(configs);
    deviceActiveValue_ = activeValue;
  }
  void SetMaxIsoPacketSize(int size) { maxIsoPacketSize_ = size; }
  void InjectFault(Fault fault) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(fault);
  }
  // The device leaves the bus, as the discovery reports it.
  void Unplug() { removed_ = true; }
  // Completes one transfer of every in-flight isochronous context of the endpoint with the
  // given data (empty pointer: no packet data); returns how many callbacks ran.
  int DeliverIso(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data) {
    int delivered = 0;
    for (auto& context : IsoContextsOf(endpoint)) {
      std::lock_guard<std::mutex> lock(context->mutex);
      if (!context->callback || !context->submitted || removed_) continue;
      context->callback(data);
      ++delivered;
    }
    return delivered;
  }
  // Tells every in-flight isochronous context of the endpoint the event, as a USB layer tells
  // what became of a transfer (the context stands for the transfer); returns how many were told.
  int DeliverIsoEvent(uint8_t endpoint, ZqUsbIsoEvent event) {
    int told = 0;
    for (auto& context : IsoContextsOf(endpoint)) {
      std::lock_guard<std::mutex> lock(context->mutex);
      if (!context->events || !context->submitted) continue;
      event.transfer = context.get();
      context->events(event);
      ++told;
    }
    return told;
  }
  // The isochronous contexts of the endpoint, as they are now.
  std::vector<std::shared_ptr<ZqUsbIsoContext>> IsoContextsOf(uint8_t endpoint) {
    std::vector<std::shared_ptr<ZqUsbIsoContext>> contexts;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [context, address] : isoContexts_) {
      if (address == endpoint) contexts.push_back(context);
    }
    return contexts;
  }
  int SetActiveConfigCalls() const { return setConfigurationCalls_; }
  // Every control request that reached the device (opened, not removed), in order.
  std::vector<LoggedControlRequest> ControlRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return controlLog_;
  }
  void ClearControlRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    controlLog_.clear();
  }

  // ZqUsbDevice
  uint8_t GetBusNumber() override { return identity_.bus; }
  uint8_t GetPortNumber() override { return identity_.port; }
  uint8_t GetDeviceAddress() override { return identity_.address; }
  Speed GetDeviceSpeed() override { return identity_.speed; }
  DeviceVendorAndProductId GetDeviceDescriptor() override { return identity_.ids; }
  uint16_t GetVendorId() override { return identity_.ids.vendorId; }
  uint16_t GetProductId() override { return identity_.ids.productId; }

  void Open() override {
    CheckRemoved();
    open_ = true;
  }
  bool IsOpen() override { return open_; }
  void Close() override { open_ = false; }
  bool IsDisconnected() override { return removed_; }

  std::vector<std::shared_ptr<ZqUsbConfig>> GetAvailableConfigurations(ReadOption option) override {
    CheckRemoved();
    CheckOpen();
    if (option == ReadOption::Cached && !cache_.empty()) return cache_;
    active_.reset();
    cache_.clear();
    for (const auto& offered : offered_) {
      // Fresh objects per read, as descriptors are read anew.
      auto config = std::make_shared<ZqUsbConfig>();
      config->value = offered->value;
      for (const auto& interface : offered->interfaces) {
        auto copy = std::make_shared<ZqUsbInterface>(*interface);
        copy->alternateSetting = 0;
        copy->claimed = false;
        config->interfaces.push_back(copy);
      }
      if (config->value == deviceActiveValue_) active_ = config;
      cache_.push_back(config);
    }
    return cache_;
  }
  bool HasConfigurationWithValue(int32_t value) override {
    CheckRemoved();
    if (cache_.empty()) GetAvailableConfigurations(ReadOption::Reread);
    return std::any_of(cache_.begin(), cache_.end(), [&](const auto& c) { return c->value == value; });
  }
  std::shared_ptr<ZqUsbConfig> GetConfigurationWithValue(int32_t value) override {
    CheckRemoved();
    for (const auto& config : cache_) {
      if (config->value == value) return config;
    }
    throw ZqException("No matching configuration found");
  }
  uint8_t GetConfigurationCount() override {
    CheckRemoved();
    return static_cast<uint8_t>(offered_.size());
  }
  std::shared_ptr<ZqUsbConfig> GetActiveConfig() override {
    CheckRemoved();
    if (!active_) throw ZqException("No active configuration. Please set one.");
    return active_;
  }
  void SetActiveConfig(std::shared_ptr<ZqUsbConfig> config) override {
    CheckRemoved();
    CheckOpen();
    if (!active_ || active_->value != config->value) {
      ++setConfigurationCalls_;
      deviceActiveValue_ = config->value;
    }
    active_ = std::move(config);
  }
  std::vector<std::shared_ptr<ZqUsbInterface>> ListInterfaces() override { return GetActiveConfig()->interfaces; }
  std::shared_ptr<ZqUsbInterface> GetInterface(uint8_t number) override {
    for (const auto& interface : ListInterfaces()) {
      if (interface->number == number) return interface;
    }
    throw ZqException("Interface not found");
  }
  void ClaimInterface(std::shared_ptr<ZqUsbInterface> interface) override {
    CheckRemoved();
    CheckOpen();
    interface->claimed = true;
  }
  void ReleaseInterface(std::shared_ptr<ZqUsbInterface> interface) override {
    CheckRemoved();
    CheckOpen();
    if (!interface->claimed) throw ZqException("Interface not previously claimed");
    interface->claimed = false;
    interface->alternateSetting = 0;
  }
  void SetAlternateInterface(std::shared_ptr<ZqUsbInterface> interface, uint8_t setting) override {
    CheckRemoved();
    CheckOpen();
    if (!interface->claimed) throw ZqException("Interface not previously claimed");
    if (setting >= interface->alternateSettingCount) Raise(LIBUSB_ERROR_NOT_FOUND);
    interface->alternateSetting = setting;
  }
  void ClearEndpointHalt(uint8_t endpointAddress) override {
    CheckRemoved();
    CheckOpen();
    std::lock_guard<std::mutex> lock(mutex_);
    halted_.erase(endpointAddress);
  }
  void ClearInterfaceHalts(int32_t interfaceNumber) override {
    CheckOpen();
    auto interface = GetInterface(static_cast<uint8_t>(interfaceNumber));
    if (!interface->claimed) throw ZqException("Interface not previously claimed");
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& endpoint : interface->endpoints.at(interface->alternateSetting)) halted_.erase(endpoint.address);
  }
  // A stalled endpoint stays halted until its halt is cleared.
  bool IsHalted(uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    return halted_.count(endpoint) != 0;
  }

  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char* data,
                       uint16_t wLength, int32_t& transferred, uint32_t timeoutMs) override {
    CheckRemoved();
    CheckOpen();
    const uint8_t address = bmRequestType & 0x80;
    ZqUsbEndpointStatistics& statistics = Statistics(address);
    LoggedControlRequest logged{bmRequestType, bRequest, wValue, wIndex, wLength, timeoutMs, {}, 0};
    if (address == 0x00 && data != nullptr) logged.data.assign(data, data + wLength);
    int result = ApplyFault(address, [&] {
      return control_ ? control_({bmRequestType, bRequest, wValue, wIndex, wLength, timeoutMs}, data)
                      : LIBUSB_ERROR_PIPE;
    });
    if (result == kPartial) result = LIBUSB_ERROR_TIMEOUT;  // control transfers report no partial count
    logged.result = result;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      controlLog_.push_back(std::move(logged));
    }
    transferred = result;
    if (result < 0) {
      statistics.errorCount.fetch_add(1);
      Raise(result);
    }
    statistics.transferCount.fetch_add(1);
    statistics.byteCount.fetch_add(static_cast<uint64_t>(result));
  }
  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                       std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) override {
    ControlTransfer(bmRequestType, bRequest, wValue, wIndex, static_cast<unsigned char*>(data->Data()),
                    static_cast<uint16_t>(data->Size()), transferred, timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data, int32_t& transferred,
                    uint32_t timeoutMs) override {
    BulkTransfer(endpoint, static_cast<unsigned char*>(data->Data()), static_cast<int32_t>(data->Size()), transferred,
                 timeoutMs);
  }
  void BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred, uint32_t) override {
    SyncTransfer(endpoint, data, length, transferred);
  }
  void InterruptTransfer(uint8_t endpoint, ZqDataBlock& data, int32_t& transferred, uint32_t timeoutMs) override {
    InterruptTransfer(endpoint, static_cast<unsigned char*>(data.Data()), static_cast<int32_t>(data.Size()),
                      transferred, timeoutMs);
  }
  void InterruptTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                         uint32_t) override {
    SyncTransfer(endpoint, data, length, transferred);
  }

  std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t endpoint, ZqUsbIsoEndpointConfig config, uint32_t,
                                                    IsoCallback callback) override {
    const uint16_t packetSize = GetMaxIsoPacketSize(endpoint);
    auto context = std::make_shared<ZqUsbIsoContext>();
    context->callback = std::move(callback);
    context->bufferSize = packetSize * config.microFrames * config.frameCount;
    std::lock_guard<std::mutex> lock(mutex_);
    isoContexts_[context] = endpoint;
    return context;
  }
  void TeardownIsoTransfer(ZqUsbIsoContext& context) override {
    {
      std::lock_guard<std::mutex> lock(context.mutex);
      context.callback = nullptr;
      context.done = true;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = isoContexts_.begin(); it != isoContexts_.end(); ++it) {
      if (it->first.get() == &context) {
        isoContexts_.erase(it);
        break;
      }
    }
  }
  void IsoTransfer(ZqUsbIsoContext& context) override {
    if (removed_) Raise(LIBUSB_ERROR_NO_DEVICE);
    std::lock_guard<std::mutex> lock(context.mutex);
    context.submitted = true;
  }
  uint16_t GetMaxIsoPacketSize(uint8_t) override {
    if (maxIsoPacketSize_ < 0) Raise(maxIsoPacketSize_);
    return static_cast<uint16_t>(maxIsoPacketSize_);
  }
  size_t IsoContextCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return isoContexts_.size();
  }

  std::vector<ZqUsbEndpointStatistics> GetEndpointStatistics() override {
    std::vector<ZqUsbEndpointStatistics> snapshot;
    for (const auto& slot : statistics_) {
      if (slot) snapshot.push_back(*slot);
    }
    return snapshot;
  }
  libusb_device* GetDevice() override { return nullptr; }
  libusb_device_handle* GetDeviceHandle() override { return nullptr; }

 private:
  static constexpr int kPartial = 1 << 30;

  void CheckRemoved() const {
    if (removed_) throw ZqLibUsbDeviceException("Device removed", LIBUSB_ERROR_NO_DEVICE);
  }
  void CheckOpen() const {
    if (!open_) throw ZqException("Not opened");
  }
  [[noreturn]] void Raise(int code) {
    if (code == LIBUSB_ERROR_NO_DEVICE) removed_ = true;
    throw ZqLibUsbDeviceException(libusb_error_name(code), code);
  }
  ZqUsbEndpointStatistics& Statistics(uint8_t address) {
    auto& slot = statistics_[16 * ((address >> 7) & 1) + (address & 0x0F)];
    if (!slot) slot = std::make_shared<ZqUsbEndpointStatistics>(address);
    return *slot;
  }
  // The result of the transfer with the first matching fault applied; kPartial marks a time-out
  // after `partialBytes_` bytes.
  template <typename F>
  int ApplyFault(uint8_t address, F&& run) {
    std::optional<Fault> fault;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (halted_.count(address)) return LIBUSB_ERROR_PIPE;
      // The first due fault hits; the matching ones still skipping count this transfer.
      for (auto it = faults_.begin(); it != faults_.end();) {
        if (it->endpoint >= 0 && it->endpoint != address) {
          ++it;
        } else if (it->skip > 0) {
          --it->skip;
          ++it;
        } else if (!fault) {
          fault = *it;
          it = faults_.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!fault) return run();
    switch (fault->kind) {
      case FaultKind::ShortTransfer: {
        const int result = run();
        return result < 0 ? result : std::min(result, fault->bytes);
      }
      case FaultKind::Timeout:
        partialBytes_ = fault->bytes;
        return fault->bytes > 0 ? kPartial : LIBUSB_ERROR_TIMEOUT;
      case FaultKind::Stall: {
        std::lock_guard<std::mutex> lock(mutex_);
        if (address != 0x00 && address != 0x80) halted_.insert(address);
        return LIBUSB_ERROR_PIPE;
      }
      case FaultKind::Removed:
        return LIBUSB_ERROR_NO_DEVICE;
    }
    return LIBUSB_ERROR_OTHER;
  }
  void SyncTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred) {
    CheckRemoved();
    CheckOpen();
    ZqUsbEndpointStatistics& statistics = Statistics(endpoint);
    const int result = ApplyFault(endpoint, [&] { return transfer_ ? transfer_(endpoint, data, length) : length; });
    int actual = result;
    if (result == kPartial) {
      actual = partialBytes_;
    } else if (result < 0) {
      statistics.errorCount.fetch_add(1);
      Raise(result);
    }
    statistics.transferCount.fetch_add(1);
    statistics.byteCount.fetch_add(static_cast<uint64_t>(actual));
    transferred = actual;
  }

  Identity identity_;
  std::atomic<bool> removed_{false};
  bool open_ = false;
  ControlHandler control_;
  TransferHandler transfer_;
  std::vector<std::shared_ptr<ZqUsbConfig>> offered_;
  std::vector<std::shared_ptr<ZqUsbConfig>> cache_;
  std::shared_ptr<ZqUsbConfig> active_;
  int deviceActiveValue_ = 0;
  int setConfigurationCalls_ = 0;
  int maxIsoPacketSize_ = 1024;
  int32_t partialBytes_ = 0;
  mutable std::mutex mutex_;
  std::deque<Fault> faults_;
  std::vector<LoggedControlRequest> controlLog_;
  std::set<uint8_t> halted_;
  std::map<std::shared_ptr<ZqUsbIsoContext>, uint8_t> isoContexts_;
  std::array<std::shared_ptr<ZqUsbEndpointStatistics>, 32> statistics_;
};
