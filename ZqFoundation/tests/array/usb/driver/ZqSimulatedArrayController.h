#pragma once

#include "array/usb/driver/ZqSimulatedArrayDiagnostics.h"
#include "array/usb/driver/ZqSimulatedArrayGen1_2To1_5.h"
#include "array/usb/driver/ZqSimulatedArrayGen1_6To1_8.h"
#include "array/usb/driver/ZqSimulatedArrayGen1_9To1_14.h"
#include "array/usb/driver/ZqSimulatedArrayProduction.h"
#include "array/usb/driver/ZqSimulatedArrayRequests.h"
#include "array/usb/driver/ZqSimulatedArrayRuntimeData.h"
#include "array/usb/driver/ZqSimulatedArrayTasks.h"
#include "usb/access/ZqSimulatedUsbDevice.h"

#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The USB controller of a simulated microphone array: a simulated USB device with an array's
// vendor and product id that answers the array's vendor requests on endpoint 0 and its bulk
// transfers through handlers, one per request code or endpoint. It records every control request
// (with its time-out and OUT data) so that tests compare the requests sent with fixture tables.
// Fault injection is that of ZqSimulatedUsbDevice.
//
// By itself it answers the version request (from `version`), the reset request and a minimal
// status request (from `statusReply`); each protocol area adds its state (the members
// `requests`, `runtime`, `tasks`, `gen1_2To1_5`, `gen1_6To1_8`, `gen1_9To1_14` and `production`, declared in
// the area headers) and its handlers with its Install function (ZqSimulatedArray.h installs every
// area). Handlers may run on several threads.
class ZqSimulatedArrayController : public ZqSimulatedUsbDevice {
 public:
  // One request on endpoint 0 as the device sees it.
  using VendorRequest = ControlRequest;
  // A recorded request: the request and, for OUT requests, the bytes sent.
  struct RecordedRequest {
    VendorRequest request;
    std::vector<uint8_t> data;
  };
  // Both return the bytes moved, or a negative libusb error code.
  using VendorHandler = std::function<int(const VendorRequest& request, unsigned char* data)>;
  using BulkHandler = std::function<int(uint8_t endpoint, unsigned char* data, int32_t length)>;

  // The fields of the version reply.
  struct Version {
    uint8_t controllerMajor = 2, controllerMinor = 3;
    uint16_t controllerBuild = 45;
    uint8_t fpgaMajor = 1, fpgaMinor = 4;
    uint16_t fpgaBuild = 7;
    uint16_t firmwareBuild = 100;
    uint8_t apiMajor = 1, apiMinor = 0;
    uint8_t firmwareMajor = 3, firmwareMinor = 1;
    uint8_t minFirmwareMajor = 3, minFirmwareMinor = 0;
    uint16_t registerMapMajor = 1, registerMapMinor = 2;
    uint8_t configMajor = 1, configMinor = 0;
    uint64_t idNumber = 0x0102030405060708;
    // Written as bytes into their 32-byte fields: shorter texts are NUL-padded, longer ones cut.
    std::string serialNumber = "SN-0001";
    std::string articleNumber = "ART-42";
    std::string revisionNumber = "B";
  };

  static constexpr uint8_t kVersionRequest = 0xAA;
  static constexpr uint8_t kStatusRequest = 0xAB;
  static constexpr uint8_t kResetRequest = 0xE0;
  static constexpr uint16_t kVersionReplySize = 140;
  static constexpr uint16_t kStatusReplySize = 36;

  static Identity ArrayIdentity() {
    Identity identity;
    identity.ids = {0x2E33, 0x0001};
    return identity;
  }

  explicit ZqSimulatedArrayController(Identity identity = ArrayIdentity()) : ZqSimulatedUsbDevice(identity) {
    // One configuration (value 1) with interface 0 and its bulk endpoints 0x05 and 0x85.
    auto interface = std::make_shared<ZqUsbInterface>();
    interface->number = 0;
    interface->alternateSettingCount = 1;
    interface->endpoints = {{ZqUsbEndpoint{0x05, false, 512, 0, 0}, ZqUsbEndpoint{0x85, true, 512, 0, 0}}};
    auto configuration = std::make_shared<ZqUsbConfig>();
    configuration->value = 1;
    configuration->interfaces = {interface};
    SetConfigurations({configuration}, 0);

    statusReply.fill(0);
    SetStatusFlags(true, true, false, true);
    statusReply[15] = 3;  // super speed

    SetControlHandler([this](const ControlRequest& request, unsigned char* data) { return Dispatch(request, data); });
    SetTransferHandler([this](uint8_t endpoint, unsigned char* data, int32_t length) {
      BulkHandler handler;
      {
        std::lock_guard<std::mutex> lock(handlerMutex_);
        auto found = bulkHandlers_.find(endpoint);
        if (found != bulkHandlers_.end()) handler = found->second;
      }
      return handler ? handler(endpoint, data, length) : LIBUSB_ERROR_PIPE;
    });

    OnVendorRequest(kVersionRequest, [this](const VendorRequest& request, unsigned char* data) {
      const auto reply = BuildVersionReply(version);
      const size_t count = std::min<size_t>(request.length, reply.size());
      std::memcpy(data, reply.data(), count);
      return static_cast<int>(count);
    });
    OnVendorRequest(kResetRequest, [this](const VendorRequest&, unsigned char*) {
      ++resetCount;
      return resetResult;
    });
    OnVendorRequest(kStatusRequest, [this](const VendorRequest& request, unsigned char* data) {
      const size_t count = std::min<size_t>(request.length, statusReply.size());
      std::memcpy(data, statusReply.data(), count);
      return static_cast<int>(count);
    });
  }

  // Replaces the handler of a request code on endpoint 0 (an unknown code stalls).
  void OnVendorRequest(uint8_t request, VendorHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    vendorHandlers_[request] = std::move(handler);
  }
  // Replaces the handler of a bulk or interrupt endpoint (an unknown endpoint stalls).
  void OnBulk(uint8_t endpoint, BulkHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    bulkHandlers_[endpoint] = std::move(handler);
  }

  // The control requests received so far, in order (also those that failed).
  std::vector<RecordedRequest> Requests() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return recorded_;
  }
  // The recorded requests with the given code.
  std::vector<RecordedRequest> Requests(uint8_t request) const {
    std::vector<RecordedRequest> matching;
    for (auto& recorded : Requests()) {
      if (recorded.request.request == request) matching.push_back(recorded);
    }
    return matching;
  }
  void ClearRequests() {
    std::lock_guard<std::mutex> lock(recordMutex_);
    recorded_.clear();
  }

  // The 140-byte version reply for the given fields.
  static std::array<uint8_t, kVersionReplySize> BuildVersionReply(const Version& fields) {
    std::array<uint8_t, kVersionReplySize> reply{};
    auto put16 = [&](size_t offset, uint16_t value) {
      reply[offset] = static_cast<uint8_t>(value);
      reply[offset + 1] = static_cast<uint8_t>(value >> 8);
    };
    auto putText = [&](size_t offset, const std::string& text) {
      std::memcpy(&reply[offset], text.data(), std::min<size_t>(text.size(), 32));
    };
    reply[4] = fields.controllerMajor;
    reply[5] = fields.controllerMinor;
    put16(6, fields.controllerBuild);
    reply[8] = fields.fpgaMajor;
    reply[9] = fields.fpgaMinor;
    put16(10, fields.fpgaBuild);
    put16(12, fields.firmwareBuild);
    reply[14] = fields.apiMajor;
    reply[15] = fields.apiMinor;
    reply[16] = fields.firmwareMajor;
    reply[17] = fields.firmwareMinor;
    reply[18] = fields.minFirmwareMajor;
    reply[19] = fields.minFirmwareMinor;
    put16(20, fields.registerMapMajor);
    put16(22, fields.registerMapMinor);
    reply[24] = fields.configMajor;
    reply[25] = fields.configMinor;
    for (int i = 0; i < 8; ++i) reply[36 + i] = static_cast<uint8_t>(fields.idNumber >> (8 * i));
    putText(44, fields.serialNumber);
    putText(76, fields.articleNumber);
    putText(108, fields.revisionNumber);
    return reply;
  }

  // Sets the four flags of the status reply that decide the loaded state.
  void SetStatusFlags(bool fpgaLoaded, bool bootSequenceComplete, bool deviceUpgrading, bool fpgaUploadEndpointActive) {
    statusReply[4] = fpgaLoaded ? 1 : 0;
    statusReply[5] = bootSequenceComplete ? 1 : 0;
    statusReply[6] = deviceUpgrading ? 1 : 0;
    statusReply[7] = fpgaUploadEndpointActive ? 1 : 0;
  }

  // ZqUsbDevice: the time-out is kept for the record.
  void ControlTransfer(uint8_t bmRequestType, uint8_t bRequest, uint16_t wValue, uint16_t wIndex, unsigned char* data,
                       uint16_t wLength, int32_t& transferred, uint32_t timeoutMs) override {
    currentTimeoutMs_ = timeoutMs;
    std::vector<uint8_t> sent;
    if ((bmRequestType & 0x80) == 0 && data != nullptr) sent.assign(data, data + wLength);
    {
      std::lock_guard<std::mutex> lock(recordMutex_);
      recorded_.push_back({{bmRequestType, bRequest, wValue, wIndex, wLength, timeoutMs}, std::move(sent)});
    }
    ZqSimulatedUsbDevice::ControlTransfer(bmRequestType, bRequest, wValue, wIndex, data, wLength, transferred,
                                          timeoutMs);
  }
  using ZqSimulatedUsbDevice::ControlTransfer;
  // Halts are cleared as the simulated device clears them; the endpoints are kept in order.
  void ClearEndpointHalt(uint8_t endpointAddress) override {
    {
      std::lock_guard<std::mutex> lock(recordMutex_);
      clearedHalts_.push_back(endpointAddress);
    }
    ZqSimulatedUsbDevice::ClearEndpointHalt(endpointAddress);
  }
  // Isochronous transfers are remembered in the order they were set up, so that a delivery can
  // complete one transfer at a time, round robin, as the USB stack completes them.
  std::shared_ptr<ZqUsbIsoContext> SetupIsoTransfer(uint8_t endpoint, ZqUsbIsoEndpointConfig config, uint32_t timeoutMs,
                                                    IsoCallback callback) override {
    auto context = ZqSimulatedUsbDevice::SetupIsoTransfer(endpoint, config, timeoutMs, std::move(callback));
    std::lock_guard<std::mutex> lock(recordMutex_);
    isoOrder_.push_back({endpoint, context});
    return context;
  }
  // Completes the next in-flight transfer of the endpoint with the packets' data (empty pointer:
  // none arrived); false when none is in flight.
  bool DeliverIsoToNext(uint8_t endpoint, std::shared_ptr<ZqDataBlock> data) {
    std::vector<std::shared_ptr<ZqUsbIsoContext>> candidates;
    {
      std::lock_guard<std::mutex> lock(recordMutex_);
      for (auto it = isoOrder_.begin(); it != isoOrder_.end();) {
        auto context = it->second.lock();
        if (!context) {
          it = isoOrder_.erase(it);
          continue;
        }
        if (it->first == endpoint) candidates.push_back(context);
        ++it;
      }
    }
    if (candidates.empty() || IsDisconnected()) return false;
    const auto& context = candidates[nextIso_++ % candidates.size()];
    std::lock_guard<std::mutex> lock(context->mutex);
    if (!context->callback || !context->submitted) return false;
    context->callback(std::move(data));
    return true;
  }
  std::vector<uint8_t> ClearedHalts() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return clearedHalts_;
  }
  // The descriptor and the product id report `reportedProductId` once it is set: a test that sets
  // it after creating the driver reaches the driver's answers for ids its class check refuses.
  // The same for `reportedVendorId` and the vendor id.
  DeviceVendorAndProductId GetDeviceDescriptor() override {
    DeviceVendorAndProductId ids = ZqSimulatedUsbDevice::GetDeviceDescriptor();
    if (reportedProductId) ids.productId = *reportedProductId;
    if (reportedVendorId) ids.vendorId = *reportedVendorId;
    return ids;
  }
  uint16_t GetProductId() override { return GetDeviceDescriptor().productId; }
  uint16_t GetVendorId() override { return GetDeviceDescriptor().vendorId; }

  // The array's state; tests change it between calls.
  Version version;
  std::array<uint8_t, kStatusReplySize> statusReply{};
  std::optional<uint16_t> reportedProductId;
  std::optional<uint16_t> reportedVendorId;
  int resetResult = 0;  // what the reset request reports: bytes moved or a libusb error
  int resetCount = 0;
  SimulatedArrayGen1_2To1_5State gen1_2To1_5;
  SimulatedArrayRequestsState requests;
  SimulatedArrayRuntimeState runtime;
  SimulatedArrayTasksState tasks;
  SimulatedArrayGen1_9To1_14State gen1_9To1_14;
  SimulatedArrayGen1_6To1_8State gen1_6To1_8;
  SimulatedArrayProductionState production;
  SimulatedArrayDiagnosticsState diagnostics;

 private:
  int Dispatch(const ControlRequest& control, unsigned char* data) {
    VendorHandler handler;
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      auto found = vendorHandlers_.find(control.request);
      if (found != vendorHandlers_.end()) handler = found->second;
    }
    if (!handler) return LIBUSB_ERROR_PIPE;
    return handler(
        {control.requestType, control.request, control.value, control.index, control.length, currentTimeoutMs_}, data);
  }

  static inline thread_local uint32_t currentTimeoutMs_ = 0;
  mutable std::mutex handlerMutex_;
  std::map<uint8_t, VendorHandler> vendorHandlers_;
  std::map<uint8_t, BulkHandler> bulkHandlers_;
  mutable std::mutex recordMutex_;
  std::vector<RecordedRequest> recorded_;
  std::vector<uint8_t> clearedHalts_;
  std::vector<std::pair<uint8_t, std::weak_ptr<ZqUsbIsoContext>>> isoOrder_;
  std::size_t nextIso_ = 0;
};

// The areas' handlers for the controller itself are compiled once, in ZqSimulatedArray.cpp (a test
// helper library that every test program which may include this header links).
extern template void InstallRequests<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
extern template void InstallRuntimeData<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
extern template void InstallTasks<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
extern template void InstallGen1_2To1_5<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
extern template void InstallGen1_6To1_8<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
extern template void InstallGen1_9To1_14<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
extern template void InstallProduction<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
extern template void InstallDiagnostics<ZqSimulatedArrayController>(ZqSimulatedArrayController&);
