#include <zqf/usb/access/ZqLibUsbDevice.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqLibUsbContext.h>
#include <zqf/usb/access/internal/ZqLibUsbApi.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr int kNoDevice = LIBUSB_ERROR_NO_DEVICE;

ZqLibUsbContext& UsbContextOf(const ZqUsbDevice::ZqUsbIsoContext& context) {
  return *static_cast<ZqLibUsbContext*>(context.implementation.get());
}

using IsoEvent = ZqUsbDevice::ZqUsbIsoEvent;

// Tells the context's events what became of the transfer; the caller holds the context's mutex.
// What the events throw is logged.
void TellLocked(ZqUsbDevice::ZqUsbIsoContext& context, IsoEvent event) {
  if (!context.events) return;
  event.transfer = context.transfer;
  try {
    context.events(event);
  } catch (const std::exception& e) {
    ZqPrintError("ZqLibUsbDevice: iso transfer events (%p) failed: %s", static_cast<void*>(context.transfer), e.what());
  }
}

void Tell(ZqUsbDevice::ZqUsbIsoContext& context, IsoEvent event) {
  std::lock_guard<std::mutex> lock(context.mutex);
  TellLocked(context, std::move(event));
}

// A returned transfer's status and, when it completed, its packets.
IsoEvent Returned(const libusb_transfer& transfer) {
  IsoEvent event;
  event.kind = transfer.status == LIBUSB_TRANSFER_CANCELLED ? IsoEvent::Kind::Cancelled : IsoEvent::Kind::Completed;
  event.status = static_cast<int32_t>(transfer.status);
  if (transfer.status == LIBUSB_TRANSFER_COMPLETED) {
    for (int i = 0; i < transfer.num_iso_packets; ++i) {
      const libusb_iso_packet_descriptor& packet = transfer.iso_packet_desc[i];
      event.packets.push_back({static_cast<int32_t>(packet.status), packet.length, packet.actual_length});
    }
  }
  return event;
}

// Marks the context finished and wakes a waiting teardown.
void FinishIso(ZqUsbDevice::ZqUsbIsoContext& context) {
  std::lock_guard<std::mutex> lock(context.mutex);
  context.done = true;
  context.condition.notify_all();
}

std::shared_ptr<ZqDataBlock> GatherPackets(const libusb_transfer& transfer, int32_t bufferSize) {
  auto block = std::make_shared<ZqHeapDataBlock>(static_cast<unsigned long>(bufferSize), std::nullopt);
  const int stride = transfer.num_iso_packets > 0 ? static_cast<int>(transfer.iso_packet_desc[0].length) : 0;
  unsigned long gathered = 0;
  for (int i = 0; i < transfer.num_iso_packets; ++i) {
    const libusb_iso_packet_descriptor& packet = transfer.iso_packet_desc[i];
    if (packet.status != 0 || packet.actual_length == 0) continue;
    unsigned long length = packet.actual_length;
    // A packet never reports more than its slot holds; guard the copy all the same.
    if (gathered + length > block->Size()) length = block->Size() - gathered;
    std::memcpy(static_cast<unsigned char*>(block->Data()) + gathered, transfer.buffer + static_cast<long>(i) * stride,
                length);
    gathered += length;
  }
  if (gathered == 0) return nullptr;
  return ZqDataSubBlock::GetSubBlockOf(block, 0, gathered);
}

constexpr char kOnIsoTransferCompleted[] = "void ZqLibUsbDevice::OnIsoTransferCompleted(libusb_transfer*)";

// Hands the gathered packets to the callback; false when teardown has begun (the context is then
// done). A failing delivery is logged and streaming goes on.
bool DeliverIso(libusb_transfer& transfer, ZqUsbDevice::ZqUsbIsoContext& context) {
  try {
    std::shared_ptr<ZqDataBlock> delivered = GatherPackets(transfer, context.bufferSize);
    std::lock_guard<std::mutex> lock(context.mutex);
    if (!context.callback) {
      context.done = true;
      context.condition.notify_all();
      return false;
    }
    context.callback(std::move(delivered));
  } catch (const std::exception& e) {
    ZqPrintError("%s: Got error from iso callback (%p): %s", kOnIsoTransferCompleted, static_cast<void*>(&transfer),
                 e.what());
  }
  return true;
}

// Submits the transfer again until it is in flight, the device is gone or teardown has begun,
// waiting 1 ms more after each refusal, up to 500 ms.
void ResubmitIso(libusb_transfer& transfer, ZqUsbDevice::ZqUsbIsoContext& context) {
  ZqLibUsbApi& api = UsbContextOf(context).Api();
  int delayMs = 1;
  bool first = true;
  for (;;) {
    {
      // Submitting under the lock: a teardown either cleared the callback before (no
      // resubmission) or finds the transfer in flight and can cancel it.
      std::lock_guard<std::mutex> lock(context.mutex);
      if (!context.callback) {
        context.done = true;
        context.condition.notify_all();
        return;
      }
      const int result = api.SubmitTransfer(&transfer);
      if (result == 0) return;
      IsoEvent failed;
      failed.kind = IsoEvent::Kind::ResubmitFailed;
      failed.status = static_cast<int32_t>(transfer.status);
      failed.error = result;
      failed.firstFailure = first;
      TellLocked(context, failed);
      first = false;
      if (result == kNoDevice) {
        failed.kind = IsoEvent::Kind::DeviceGone;
        TellLocked(context, failed);
        context.done = true;
        context.condition.notify_all();
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (delayMs < 500) ++delayMs;
  }
}

}  // namespace

ZqLibUsbDevice::ZqLibUsbDevice(libusb_device* device, std::shared_ptr<ZqLibUsbContext> context)
    : context_(std::move(context)), device_(device) {
  context_->Api().RefDevice(device_);
}

ZqLibUsbDevice::~ZqLibUsbDevice() {
  if (handle_ != nullptr) context_->Api().Close(handle_);
  handle_ = nullptr;
  context_->Api().UnrefDevice(device_);
  activeConfig_.reset();
  configCache_.clear();
}

void ZqLibUsbDevice::MarkAsRemoved() { removed_.store(true); }

void ZqLibUsbDevice::CheckRemoved() const {
  if (removed_.load()) throw ZqLibUsbDeviceException("Device removed", kNoDevice);
}

void ZqLibUsbDevice::CheckOpen() const {
  if (handle_ == nullptr) throw ZqException("Not opened");
}

void ZqLibUsbDevice::RaiseError(int result, const ErrorOption& option) {
  if (result == kNoDevice) removed_.store(true);
  if (option.onError) option.onError(result);
  if (option.raise) throw ZqLibUsbDeviceException(ZqLibUsbApi::ErrorName(result), result);
}

void ZqLibUsbDevice::CheckStatus(int result) { CheckStatus(result, ErrorOption()); }

void ZqLibUsbDevice::CheckStatus(int result, const ErrorOption& option) {
  if (result != 0) RaiseError(result, option);
}

void ZqLibUsbDevice::CheckCount(int result) {
  if (result < 0) RaiseError(result, ErrorOption());
}

uint8_t ZqLibUsbDevice::GetBusNumber() { return context_->Api().GetBusNumber(device_); }
uint8_t ZqLibUsbDevice::GetPortNumber() { return context_->Api().GetPortNumber(device_); }
uint8_t ZqLibUsbDevice::GetDeviceAddress() { return context_->Api().GetDeviceAddress(device_); }

ZqUsbDevice::Speed ZqLibUsbDevice::GetDeviceSpeed() {
  switch (context_->Api().GetDeviceSpeed(device_)) {
    case LIBUSB_SPEED_LOW:
      return Speed::Low;
    case LIBUSB_SPEED_FULL:
      return Speed::Full;
    case LIBUSB_SPEED_HIGH:
      return Speed::High;
    case LIBUSB_SPEED_SUPER:
      return Speed::Super;
    case LIBUSB_SPEED_SUPER_PLUS:
      return Speed::SuperPlus;
    default:
      return Speed::Unknown;
  }
}

DeviceVendorAndProductId ZqLibUsbDevice::GetDeviceDescriptor() {
  libusb_device_descriptor descriptor{};
  context_->Api().GetDeviceDescriptor(device_, &descriptor);
  return {descriptor.idVendor, descriptor.idProduct};
}

uint16_t ZqLibUsbDevice::GetVendorId() { return GetDeviceDescriptor().vendorId; }
uint16_t ZqLibUsbDevice::GetProductId() { return GetDeviceDescriptor().productId; }

void ZqLibUsbDevice::Open() {
  CheckRemoved();
  libusb_device_handle* handle = nullptr;
  CheckStatus(context_->Api().Open(device_, &handle));
  handle_ = handle;
  // Kernel drivers (usbfs claims by other drivers) are detached on claim and reattached on
  // release; platforms without the feature answer LIBUSB_ERROR_NOT_SUPPORTED, which is harmless.
  context_->Api().SetAutoDetachKernelDriver(handle_, 1);
}

bool ZqLibUsbDevice::IsOpen() { return handle_ != nullptr; }

void ZqLibUsbDevice::Close() {
  if (handle_ != nullptr) context_->Api().Close(handle_);
  handle_ = nullptr;
}

bool ZqLibUsbDevice::IsDisconnected() { return removed_.load(); }

std::vector<std::shared_ptr<ZqUsbConfig>> ZqLibUsbDevice::GetAvailableConfigurations(ReadOption option) {
  CheckRemoved();
  CheckOpen();
  if (option == ReadOption::Cached && !configCache_.empty()) return configCache_;
  const uint8_t count = GetConfigurationCount();
  int activeValue = -1;
  CheckStatus(context_->Api().GetConfiguration(handle_, &activeValue));
  activeConfig_.reset();
  std::vector<std::shared_ptr<ZqUsbConfig>> configs;
  for (uint8_t index = 0; index < count; ++index) {
    libusb_config_descriptor* descriptor = nullptr;
    CheckStatus(context_->Api().GetConfigDescriptor(device_, index, &descriptor));
    auto config = std::make_shared<ZqUsbConfig>();
    config->value = descriptor->bConfigurationValue;
    try {
      ConstructConfig(config, *descriptor);
    } catch (...) {
      context_->Api().FreeConfigDescriptor(descriptor);
      throw;
    }
    if (config->value == activeValue) activeConfig_ = config;
    configs.push_back(config);
    context_->Api().FreeConfigDescriptor(descriptor);
  }
  configCache_ = configs;
  return configs;
}

std::shared_ptr<ZqUsbConfig> ZqLibUsbDevice::ConstructConfig(std::shared_ptr<ZqUsbConfig> config,
                                                             const libusb_config_descriptor& descriptor) {
  CheckRemoved();
  for (int i = 0; i < descriptor.bNumInterfaces; ++i) {
    const libusb_interface& source = descriptor.interface[i];
    auto interface = std::make_shared<ZqUsbInterface>();
    interface->number = static_cast<uint8_t>(i);
    interface->alternateSettingCount = static_cast<uint8_t>(source.num_altsetting);
    for (int a = 0; a < source.num_altsetting; ++a) {
      const libusb_interface_descriptor& setting = source.altsetting[a];
      std::vector<ZqUsbEndpoint> endpoints;
      for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        endpoints.push_back({endpoint.bEndpointAddress, (endpoint.bEndpointAddress & 0x80) != 0,
                             endpoint.wMaxPacketSize, endpoint.bInterval, endpoint.extra_length});
      }
      interface->endpoints.push_back(std::move(endpoints));
    }
    config->interfaces.push_back(interface);
  }
  return config;
}

bool ZqLibUsbDevice::HasConfigurationWithValue(int32_t value) {
  CheckRemoved();
  if (configCache_.empty()) GetAvailableConfigurations(ReadOption::Reread);
  for (const auto& config : configCache_) {
    if (config->value == value) return true;
  }
  return false;
}

std::shared_ptr<ZqUsbConfig> ZqLibUsbDevice::GetConfigurationWithValue(int32_t value) {
  CheckRemoved();
  for (const auto& config : configCache_) {
    if (config->value == value) return config;
  }
  throw ZqException("No matching configuration found");
}

uint8_t ZqLibUsbDevice::GetConfigurationCount() {
  CheckRemoved();
  libusb_device_descriptor descriptor{};
  context_->Api().GetDeviceDescriptor(device_, &descriptor);
  return descriptor.bNumConfigurations;
}

std::shared_ptr<ZqUsbConfig> ZqLibUsbDevice::GetActiveConfig() {
  CheckRemoved();
  if (!activeConfig_) throw ZqException("No active configuration. Please set one.");
  return activeConfig_;
}

void ZqLibUsbDevice::SetActiveConfig(std::shared_ptr<ZqUsbConfig> config) {
  CheckRemoved();
  CheckOpen();
  if (!activeConfig_ || activeConfig_->value != config->value) {
    CheckStatus(context_->Api().SetConfiguration(handle_, config->value));
  }
  activeConfig_ = std::move(config);
}

std::vector<std::shared_ptr<ZqUsbInterface>> ZqLibUsbDevice::ListInterfaces() { return GetActiveConfig()->interfaces; }

std::shared_ptr<ZqUsbInterface> ZqLibUsbDevice::GetInterface(uint8_t number) {
  for (const auto& interface : ListInterfaces()) {
    if (interface->number == number) return interface;
  }
  throw ZqException("Interface not found");
}

void ZqLibUsbDevice::ClaimInterface(std::shared_ptr<ZqUsbInterface> interface) {
  CheckRemoved();
  CheckOpen();
  const int result = context_->Api().ClaimInterface(handle_, interface->number);
  if (result != 0) {
    ZqPrintError("Failed to claim interface %d (%s)", interface->number, ZqLibUsbApi::ErrorName(result));
    RaiseError(result, ErrorOption());
  }
  interface->claimed = true;
}

void ZqLibUsbDevice::ReleaseInterface(std::shared_ptr<ZqUsbInterface> interface) {
  CheckRemoved();
  CheckOpen();
  if (!interface->claimed) throw ZqException("Interface not previously claimed");
  CheckStatus(context_->Api().ReleaseInterface(handle_, interface->number));
  interface->claimed = false;
  interface->alternateSetting = 0;
}

void ZqLibUsbDevice::SetAlternateInterface(std::shared_ptr<ZqUsbInterface> interface, uint8_t setting) {
  CheckRemoved();
  CheckOpen();
  if (!interface->claimed) throw ZqException("Interface not previously claimed");
  CheckStatus(context_->Api().SetInterfaceAltSetting(handle_, interface->number, setting));
  interface->alternateSetting = setting;
}

void ZqLibUsbDevice::ClearEndpointHalt(uint8_t endpointAddress) {
  CheckRemoved();
  CheckOpen();
  const int result = context_->Api().ClearHalt(handle_, endpointAddress);
  if (result == LIBUSB_ERROR_ACCESS) throw ZqException("Interface not previously claimed");
  CheckStatus(result);
}

void ZqLibUsbDevice::ClearInterfaceHalts(int32_t interfaceNumber) {
  CheckOpen();
  auto interface = GetInterface(static_cast<uint8_t>(interfaceNumber));
  if (!interface->claimed) throw ZqException("Interface not previously claimed");
  if (interface->alternateSetting >= interface->endpoints.size()) return;
  for (const ZqUsbEndpoint& endpoint : interface->endpoints[interface->alternateSetting]) {
    CheckStatus(context_->Api().ClearHalt(handle_, endpoint.address));
  }
}

ZqUsbEndpointStatistics& ZqLibUsbDevice::GetStatisticsObjectForEndpointWithAddress(uint8_t address) {
  const size_t slot = 16 * ((address >> 7) & 1) + (address & 0x0F);
  if (!statistics_[slot]) statistics_[slot] = std::make_shared<ZqUsbEndpointStatistics>(address);
  return *statistics_[slot];
}

void ZqLibUsbDevice::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                     unsigned char* data, uint16_t wLength, int32_t& transferred, uint32_t timeoutMs) {
  CheckRemoved();
  CheckOpen();
  ZqUsbEndpointStatistics& statistics = GetStatisticsObjectForEndpointWithAddress(bmRequestType & 0x80);
  const int result =
      context_->Api().ControlTransfer(handle_, bmRequestType, bRequest, wValue, wIndex, data, wLength, timeoutMs);
  transferred = result;
  if (result < 0) {
    statistics.errorCount.fetch_add(1);
    RaiseError(result, ErrorOption());
  }
  statistics.transferCount.fetch_add(1);
  statistics.byteCount.fetch_add(static_cast<uint64_t>(result));
}

void ZqLibUsbDevice::ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex,
                                     std::shared_ptr<ZqDataBlock> data, int32_t& transferred, uint32_t timeoutMs) {
  ControlTransfer(bmRequestType, bRequest, wValue, wIndex, static_cast<unsigned char*>(data->Data()),
                  static_cast<uint16_t>(data->Size()), transferred, timeoutMs);
}

void ZqLibUsbDevice::BulkTransfer(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data, int32_t& transferred,
                                  uint32_t timeoutMs) {
  BulkTransfer(endpoint, static_cast<unsigned char*>(data->Data()), static_cast<int32_t>(data->Size()), transferred,
               timeoutMs);
}

void ZqLibUsbDevice::BulkTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                                  uint32_t timeoutMs) {
  SyncTransfer(false, endpoint, data, length, transferred, timeoutMs);
}

void ZqLibUsbDevice::InterruptTransfer(uint8_t endpoint, ZqDataBlock& data, int32_t& transferred, uint32_t timeoutMs) {
  InterruptTransfer(endpoint, static_cast<unsigned char*>(data.Data()), static_cast<int32_t>(data.Size()), transferred,
                    timeoutMs);
}

void ZqLibUsbDevice::InterruptTransfer(uint8_t endpoint, unsigned char* data, int32_t length, int32_t& transferred,
                                       uint32_t timeoutMs) {
  SyncTransfer(true, endpoint, data, length, transferred, timeoutMs);
}

void ZqLibUsbDevice::SyncTransfer(bool interrupt, uint8_t endpoint, unsigned char* data, int32_t length,
                                  int32_t& transferred, uint32_t timeoutMs) {
  CheckRemoved();
  CheckOpen();
  ZqUsbEndpointStatistics& statistics = GetStatisticsObjectForEndpointWithAddress(endpoint);
  int actual = -1;
  const int result = interrupt ? context_->Api().InterruptTransfer(handle_, endpoint, data, length, &actual, timeoutMs)
                               : context_->Api().BulkTransfer(handle_, endpoint, data, length, &actual, timeoutMs);
  if (result < 0) {
    if (result == kNoDevice) removed_.store(true);
    const bool partial = result == LIBUSB_ERROR_TIMEOUT && actual > 0;
    if (!partial) {
      statistics.errorCount.fetch_add(1);
      RaiseError(result, ErrorOption());
    }
  }
  // libusb leaves the length untouched only on failures that moved nothing.
  if (actual < 0) actual = 0;
  statistics.transferCount.fetch_add(1);
  statistics.byteCount.fetch_add(static_cast<uint64_t>(actual));
  transferred = actual;
}

uint16_t ZqLibUsbDevice::GetMaxIsoPacketSize(uint8_t endpointAddress) {
  const int size = context_->Api().GetMaxIsoPacketSize(device_, endpointAddress);
  if (size < 0) throw ZqLibUsbDeviceException(ZqLibUsbApi::ErrorName(size), size);
  if (size >= 65536) throw std::runtime_error("libusb: max ISO packet size too large for uint16_t");
  return static_cast<uint16_t>(size);
}

std::shared_ptr<ZqUsbDevice::ZqUsbIsoContext> ZqLibUsbDevice::SetupIsoTransfer(uint8_t endpoint,
                                                                               ZqUsbIsoEndpointConfig config,
                                                                               uint32_t timeoutMs,
                                                                               IsoCallback callback) {
  const int packetSize = context_->Api().GetMaxIsoPacketSize(device_, endpoint);
  if (packetSize < 0) throw ZqLibUsbDeviceException(ZqLibUsbApi::ErrorName(packetSize), packetSize);
  const int packets = config.microFrames * config.frameCount;
  const int32_t bufferSize = packetSize * packets;
  auto* buffer = static_cast<unsigned char*>(std::malloc(bufferSize > 0 ? bufferSize : 1));
  if (buffer == nullptr) {
    throw ZqException("Failed to allocate " + std::to_string(bufferSize) + " bytes for read buffer.");
  }
  libusb_transfer* transfer = context_->Api().AllocTransfer(packets);
  if (transfer == nullptr) {
    std::free(buffer);
    throw ZqException("Failed to allocate libusb transfer.");
  }
  transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER;

  auto context = std::make_shared<ZqUsbIsoContext>();
  context->transfer = transfer;
  context->callback = std::move(callback);
  context->bufferSize = bufferSize;
  context->implementation = context_;

  transfer->dev_handle = handle_;
  transfer->endpoint = endpoint;
  transfer->type = LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
  transfer->timeout = timeoutMs;
  transfer->buffer = buffer;
  transfer->length = bufferSize;
  transfer->num_iso_packets = packets;
  for (int i = 0; i < packets; ++i) transfer->iso_packet_desc[i].length = static_cast<unsigned int>(packetSize);
  transfer->user_data = context.get();
  transfer->callback = &ZqLibUsbDevice::OnIsoTransferCompleted;
  return context;
}

void ZqLibUsbDevice::IsoTransfer(ZqUsbIsoContext& context) {
  std::lock_guard<std::mutex> lock(context.mutex);
  CheckStatus(context_->Api().SubmitTransfer(context.transfer));
  context.submitted = true;
}

void ZqLibUsbDevice::OnIsoTransferCompleted(libusb_transfer* transfer) {
  auto& context = *static_cast<ZqUsbIsoContext*>(transfer->user_data);
  // libusb calls this from C: nothing may unwind through it.
  try {
    Tell(context, Returned(*transfer));
    if (transfer->status == LIBUSB_TRANSFER_CANCELLED) return FinishIso(context);
    {
      std::lock_guard<std::mutex> lock(context.mutex);
      if (!context.callback) {
        context.done = true;
        context.condition.notify_all();
        return;
      }
    }
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED && !DeliverIso(*transfer, context)) return;
    ResubmitIso(*transfer, context);
  } catch (const std::exception& e) {
    ZqPrintError("%s: Iso transfer (%p) stopped by error: %s", kOnIsoTransferCompleted, static_cast<void*>(transfer),
                 e.what());
    FinishIso(context);
  }
}

void ZqLibUsbDevice::TeardownIsoTransfer(ZqUsbIsoContext& context) {
  static constexpr char kFunction[] = "void ZqLibUsbDevice::TeardownIsoTransfer(ZqUsbDevice::ZqUsbIsoContext&)";
  std::unique_lock<std::mutex> lock(context.mutex);
  context.callback = nullptr;
  ZqLibUsbApi& api = UsbContextOf(context).Api();
  if (!context.submitted) {
    // Never handed to libusb: no completion can come, so free it now.
    context.events = nullptr;
    lock.unlock();
    api.FreeTransfer(context.transfer);
    context.transfer = nullptr;
    return;
  }
  const int result = api.CancelTransfer(context.transfer);
  if (result != 0) {
    IsoEvent cancel;
    cancel.kind = result == LIBUSB_ERROR_NOT_FOUND ? IsoEvent::Kind::CancelNotFound : IsoEvent::Kind::CancelFailed;
    cancel.error = result;
    TellLocked(context, cancel);
  }
  if (result != 0 && result != LIBUSB_ERROR_NOT_FOUND) {
    ZqPrintError("%s: Failed to cancel iso transfer (%p) (error %d).", kFunction, static_cast<void*>(context.transfer),
                 result);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const bool done = context.condition.wait_until(lock, deadline, [&] { return context.done; });
  // The caller's events end with the teardown.
  context.events = nullptr;
  if (done) {
    lock.unlock();
    api.FreeTransfer(context.transfer);
    context.transfer = nullptr;
    return;
  }
  ZqPrintError("%s: Timed out waiting for iso transfer (%p) cancellation.", kFunction,
               static_cast<void*>(context.transfer));
  ZqPrintWarning("%s: Leaking transfer due to not getting cancel signal (%p)", kFunction,
                 static_cast<void*>(context.transfer));
  // The completion may still run later; it reaches the context through the transfer.
  context.keepAlive = context.shared_from_this();
}

std::vector<ZqUsbEndpointStatistics> ZqLibUsbDevice::GetEndpointStatistics() {
  std::vector<ZqUsbEndpointStatistics> snapshot;
  for (const auto& slot : statistics_) {
    if (slot) snapshot.push_back(*slot);
  }
  return snapshot;
}
