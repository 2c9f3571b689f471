#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include "ZqMorvaneDeviceGen1_1_0_Impl.h"

#include <zqf/array/usb/protocol/MvFpgaRegisterNames.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/array/usb/protocol/ZqMorvaneRegisterMap.h>
#include <zqf/array/usb/protocol/ZqMorvaneStorageAccess.h>
#include <zqf/array/usb/protocol/ZqMorvaneStoredData.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

constexpr uint8_t kIn = 0xC0;
constexpr uint8_t kOut = 0x40;

constexpr uint8_t kDeviceStatusRequest = 0xAB;
constexpr uint8_t kEndpointInfoRequest = 0xAC;
constexpr uint8_t kStateSwitchRequest = 0xB0;
constexpr uint8_t kFlashReadRequest = 0xC2;
constexpr uint8_t kEepromWriteRequest = 0xD0;
constexpr uint8_t kEepromReadRequest = 0xD1;
constexpr uint8_t kBootLogLengthRequest = 0xE9;
constexpr uint8_t kBootLogRequest = 0xEA;
constexpr uint8_t kRecentDebugLogRequest = 0xEB;
constexpr uint8_t kFullDebugLogRequest = 0xEC;

constexpr uint32_t kTimeoutMs = 1000;
constexpr uint32_t kEepromTimeoutMs = 2000;

constexpr std::size_t kDeviceStatusBytes = 36;
constexpr std::size_t kEndpointInfoBytes = 64;
constexpr uint8_t kEmptyEndpointSlot = 0x7F;
constexpr uint16_t kDebugLogBytes = 4096;
constexpr uint32_t kChunkBytes = 4096;
constexpr uint64_t kFlashBytes = 0x800000;
constexpr uint64_t kEepromBytes = 0x10000;

constexpr int32_t kInvalidParameter = -43;
constexpr uint32_t kWaitAttemptsAfterEepromWrite = 3;

using MvException = ZqMorvaneDevice::MvException;

void CheckTransferred(int32_t transferred, int64_t expected, const char* message) {
  if (transferred != expected) throw MvException(message, transferred);
}

std::shared_ptr<ZqHeapDataBlock> ZeroedBlock(uint64_t size) {
  auto block = ZqHeapDataBlock::Create(size);
  block->Zero();
  return block;
}

// A flash chunk: at most 4096 bytes and, while more than 16 bytes remain, a whole number of
// 16-byte lines (100 bytes are read as 96 then 4).
uint32_t FlashChunkBytes(uint32_t remaining) {
  uint32_t chunk = std::min(remaining, kChunkBytes);
  if (remaining >= 17 && chunk % 16 != 0) chunk -= chunk % 16;
  return chunk;
}

// Reports the progress of the step that the upgrader has set, if it enabled one.
void ReportFlashProgress(const MvUpgradeProgressHandle& handle, uint32_t done, uint32_t length) {
  const MvUpgradeProgressStep* step = handle.currentStep;
  if (step == nullptr || handle.callback == nullptr || !handle.enabled) return;
  const double span = static_cast<double>(step->end) - step->begin;
  const double progress = step->begin + static_cast<double>(done) * span / length;
  handle.callback(step->text.c_str(), handle.context, static_cast<float>(progress));
}

// The flash and EEPROM access of the stored-data operations, through the driver's own entry
// points so that a later generation's data-endpoint forms serve them too.
class DeviceStorage : public ZqMorvaneStorageAccess {
 public:
  explicit DeviceStorage(ZqMorvaneDevice& device) : device_(device) {}

  std::shared_ptr<ZqDataBlock> ReadFromFlash(uint32_t address, uint32_t length) override {
    return device_._ReadFromFlash(address, length);
  }
  std::shared_ptr<ZqDataBlock> ReadFromEeprom(uint16_t offset, uint32_t length) override {
    return device_._ReadFromEeprom(offset, length);
  }
  void WriteToEepromWithRetries(uint16_t offset, std::shared_ptr<const ZqDataBlock> data, uint8_t attempts) override {
    device_._WriteToEepromWithRetries(offset, std::move(data), attempts);
  }

 private:
  ZqMorvaneDevice& device_;
};

// Runs `operation` on the stored data of `device`.
template <typename Operation>
auto OnStoredData(ZqMorvaneDevice& device, Operation operation) {
  DeviceStorage storage(device);
  ZqMorvaneStoredData stored(storage);
  return operation(stored);
}

}  // namespace

MvUsbSpeed ZqMorvaneDeviceGen1_1_0::_GetUsbSpeed() { return GetDeviceStatus().usbSpeed; }

MvDeviceStatus ZqMorvaneDeviceGen1_1_0::_GetDeviceStatusUsingControlEndpoint() {
  std::array<uint8_t, kDeviceStatusBytes> reply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kIn, kDeviceStatusRequest, 0, 0, reply.data(), static_cast<uint16_t>(reply.size()),
                                  transferred, kTimeoutMs);
  CheckTransferred(transferred, reply.size(), "Device status control request returned an unexpected number of bytes.");

  // A flag byte reads true only when it is 1 (an erased 0xFF is false).
  MvDeviceStatus status;
  status.fpgaLoaded = reply[4] == 1;
  status.bootSequenceComplete = reply[5] == 1;
  status.deviceUpgrading = reply[6] == 1;
  status.fpgaUploadEndpointActive = reply[7] == 1;
  status.controllerState = static_cast<MvControllerState>(reply[8]);
  status.statusByte9 = reply[9];
  status.statusByte10 = reply[10];
  status.statusByte11 = reply[11];
  status.usbSpeed = reply[15];
  status.statusWord16 = static_cast<uint32_t>(reply[16]) | (static_cast<uint32_t>(reply[17]) << 8) |
                        (static_cast<uint32_t>(reply[18]) << 16) | (static_cast<uint32_t>(reply[19]) << 24);
  status.statusByte20 = reply[20];
  return status;
}

bool ZqMorvaneDeviceGen1_1_0::IsReadyForStreaming() {
  _PublicApiGate();
  const MvDeviceStatus status = GetDeviceStatus();
  const bool streamingState = status.controllerState == MvControllerState::StreamingStopped ||
                              status.controllerState == MvControllerState::Streaming;
  return status.fpgaLoaded && streamingState && status.fpgaUploadEndpointActive;
}

std::vector<MvEndpointInfo> ZqMorvaneDeviceGen1_1_0::GetEndpoints() {
  _PublicApiGate();
  {
    std::lock_guard<std::mutex> lock(_Impl().endpointMutex);
    if (!_Impl().endpoints.empty()) return _Impl().endpoints;
  }
  // Asked without the lock: a request may take its whole time-out. A device that reports no
  // endpoint leaves the cache empty and is asked again next time.
  std::vector<MvEndpointInfo> endpoints = _GetEndpoints();
  std::lock_guard<std::mutex> lock(_Impl().endpointMutex);
  if (_Impl().endpoints.empty()) _Impl().endpoints = std::move(endpoints);
  return _Impl().endpoints;
}

std::vector<MvEndpointInfo> ZqMorvaneDeviceGen1_1_0::_GetEndpointsUsingControlEndpoint() {
  std::array<uint8_t, kEndpointInfoBytes> reply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kIn, kEndpointInfoRequest, 0, 0, reply.data(), static_cast<uint16_t>(reply.size()),
                                  transferred, kTimeoutMs);
  CheckTransferred(transferred, reply.size(), "Endpoint info control request returned an unexpected number of bytes.");

  std::vector<MvEndpointInfo> endpoints;
  for (std::size_t slot = 0; slot < reply.size(); slot += 2) {
    const uint8_t address = reply[slot];
    const uint8_t kind = reply[slot + 1];
    if (kind == kEmptyEndpointSlot) continue;
    endpoints.push_back({address, kind, (address & 0x80) != 0 ? 1 : 2});
  }
  return endpoints;
}

std::vector<MvBootLogEntry> ZqMorvaneDeviceGen1_1_0::_GetDeviceUsbBootLogUsingControlEndpoint() {
  std::array<uint8_t, 2> lengthReply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kIn, kBootLogLengthRequest, 0, 0, lengthReply.data(),
                                  static_cast<uint16_t>(lengthReply.size()), transferred, kTimeoutMs);
  CheckTransferred(transferred, lengthReply.size(),
                   "USB boot log index control request returned an unexpected number of bytes.");
  const uint16_t length = static_cast<uint16_t>(lengthReply[0] | (lengthReply[1] << 8));

  auto log = ZeroedBlock(length);
  GetUsbDevice()->ControlTransfer(kIn, kBootLogRequest, 0, 0, log, transferred, kTimeoutMs);
  CheckTransferred(transferred, length, "USB boot log control request returned an unexpected number of bytes.");

  std::vector<MvBootLogEntry> entries;
  entries.reserve(length);
  const auto* codes = static_cast<const uint8_t*>(log->Data());
  for (uint16_t i = 0; i < length; ++i) entries.push_back(MvLogDecoder::DecodeBootLogEntry(codes[i]));
  return entries;
}

std::vector<MvDebugLogEntry> ZqMorvaneDeviceGen1_1_0::_GetDebugLogUsingControlEndpoint(bool full) {
  auto log = ZeroedBlock(kDebugLogBytes);
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kIn, full ? kFullDebugLogRequest : kRecentDebugLogRequest, 0, 0, log, transferred,
                                  kTimeoutMs);
  // Any whole number of entries is accepted; a negative count would decode nothing sensible.
  if (transferred < 0 || transferred % static_cast<int32_t>(MvLogDecoder::kDebugLogEntrySize) != 0 ||
      transferred > kDebugLogBytes) {
    throw MvException("Debug log control request returned an unexpected number of bytes.", transferred);
  }

  std::vector<MvDebugLogEntry> entries;
  const auto* bytes = static_cast<const uint8_t*>(log->Data());
  for (int32_t at = 0; at < transferred; at += MvLogDecoder::kDebugLogEntrySize) {
    entries.push_back(MvLogDecoder::DecodeDebugLogEntry(
        std::span<const uint8_t, MvLogDecoder::kDebugLogEntrySize>(bytes + at, MvLogDecoder::kDebugLogEntrySize),
        _GetDebugLogMasks()));
  }
  return entries;
}

std::string ZqMorvaneDeviceGen1_1_0::_DecodeFx3BootLogEntry(uint8_t code) {
  return MvLogDecoder::_DecodeFx3BootLogEntry(code);
}

std::string ZqMorvaneDeviceGen1_1_0::_DecodeDebugFileNumber(uint8_t number) {
  return MvLogDecoder::_DecodeDebugFileNumber(number);
}

std::string ZqMorvaneDeviceGen1_1_0::_DecodeDebugErrorCode(int32_t code) {
  return MvLogDecoder::_DecodeDebugErrorCode(code);
}

std::string ZqMorvaneDeviceGen1_1_0::_DecodeDebugTag(MvDebugLogInfoTag tag) {
  return MvLogDecoder::_DecodeDebugTag(tag);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadFromFlashUsingControlEndpoint(uint32_t address,
                                                                                         uint32_t length) {
  // A 64-bit sum: an address near the top of the 32-bit range must not wrap into the flash.
  if (static_cast<uint64_t>(address) + length > kFlashBytes) {
    throw MvException("Flash read out of bounds.", kInvalidParameter);
  }
  if (length == 0) throw MvException("Reading zero bytes.", kInvalidParameter);

  auto block = ZeroedBlock(length);
  auto* bytes = static_cast<unsigned char*>(block->Data());
  const MvUpgradeProgressHandle& handle = _Impl().progressHandle;
  uint32_t done = 0;
  while (done < length) {
    const uint32_t chunk = FlashChunkBytes(length - done);
    ReportFlashProgress(handle, done, length);
    const uint32_t at = address + done;
    int32_t transferred = 0;
    GetUsbDevice()->ControlTransfer(kIn, kFlashReadRequest, static_cast<uint16_t>(at & 0xFFFF),
                                    static_cast<uint16_t>(at >> 16), bytes + done, static_cast<uint16_t>(chunk),
                                    transferred, kTimeoutMs);
    CheckTransferred(transferred, chunk, "Flash read control request returned an unexpected number of bytes.");
    done += chunk;
  }
  return block;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadFromEepromUsingControlEndpoint(uint16_t offset,
                                                                                          uint32_t length) {
  if (static_cast<uint64_t>(offset) + length > kEepromBytes) {
    throw MvException("EEPROM read out of bounds.", kInvalidParameter);
  }
  if (length == 0) throw MvException("Reading zero bytes.", kInvalidParameter);

  auto block = ZeroedBlock(length);
  auto* bytes = static_cast<unsigned char*>(block->Data());
  uint32_t done = 0;
  while (done < length) {
    const uint32_t chunk = std::min(length - done, kChunkBytes);
    int32_t transferred = 0;
    GetUsbDevice()->ControlTransfer(kIn, kEepromReadRequest, static_cast<uint16_t>(offset + done), 0, bytes + done,
                                    static_cast<uint16_t>(chunk), transferred, kEepromTimeoutMs);
    CheckTransferred(transferred, chunk, "EEPROM read control request returned an unexpected number of bytes.");
    done += chunk;
  }
  return block;
}

void ZqMorvaneDeviceGen1_1_0::_WriteToEepromUsingControlEndpoint(uint16_t offset,
                                                                 std::shared_ptr<const ZqDataBlock> data) {
  if (!data) throw std::invalid_argument("_WriteToEepromUsingControlEndpoint needs a data block");
  const uint64_t size = data->Size();
  if (offset + size > kEepromBytes) throw MvException("EEPROM write out of bounds.", kInvalidParameter);

  const auto* source = static_cast<const uint8_t*>(data->Data());
  // The transfer takes a writable buffer; the caller's block stays untouched.
  std::array<unsigned char, kChunkBytes> chunkBytes{};
  uint64_t done = 0;
  while (done < size) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(size - done, kChunkBytes));
    std::memcpy(chunkBytes.data(), source + done, chunk);
    int32_t transferred = 0;
    GetUsbDevice()->ControlTransfer(kOut, kEepromWriteRequest, static_cast<uint16_t>(offset + done), 0,
                                    chunkBytes.data(), static_cast<uint16_t>(chunk), transferred, kEepromTimeoutMs);
    CheckTransferred(transferred, chunk, "EEPROM write control request returned an unexpected number of bytes.");
    _WaitForInternalOperationCompletionWithRetries(kWaitAttemptsAfterEepromWrite);
    done += chunk;
  }
}

void ZqMorvaneDeviceGen1_1_0::_WriteToEepromWithRetries(uint16_t offset, std::shared_ptr<const ZqDataBlock> data,
                                                        uint8_t attempts) {
  for (uint8_t attempt = 1; attempt <= attempts; ++attempt) {
    try {
      _WriteToEeprom(offset, data);
      return;
    } catch (const MvException&) {
      if (attempt == attempts) throw;
    }
  }
}

int32_t ZqMorvaneDeviceGen1_1_0::_WaitForInternalOperationCompletion() {
  // This firmware cannot be asked; its EEPROM writes are done within this time.
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  return 0;
}

int32_t ZqMorvaneDeviceGen1_1_0::_WaitForInternalOperationCompletionWithRetries(uint32_t attempts) {
  int32_t lastResult = 0;
  for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
    try {
      const int32_t result = _WaitForInternalOperationCompletion();
      if (result == 0) return 0;
      lastResult = result;
    } catch (const MvException&) {
      // A refused request counts as one more failed wait.
    }
  }
  throw MvException("Failed to wait for operation completion with retries.", lastResult);
}

void ZqMorvaneDeviceGen1_1_0::_SwitchToState(MvControllerState state) {
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kOut, kStateSwitchRequest, 0, static_cast<uint8_t>(state), nullptr, 0, transferred,
                                  kTimeoutMs);
  CheckTransferred(transferred, 0, "State switch control request returned an unexpected number of bytes.");
}

void ZqMorvaneDeviceGen1_1_0::SetUpgradeProgressCallback(MvUpgradeProgressCallback callback) {
  _PublicApiGate();
  if (!callback) throw std::runtime_error("Invalid progress callback function");
  _Impl().progressCallback = std::move(callback);
  MvUpgradeProgressHandle& handle = _Impl().progressHandle;
  // The upgrader calls the entry with this object as context; the entry hands the step on to the
  // caller's function with a string and a double.
  handle.callback = [](const char* step, void* context, float progress) {
    auto* device = static_cast<ZqMorvaneDeviceGen1_1_0*>(context);
    const MvUpgradeProgressCallback& relayed = device->_Impl().progressCallback;
    if (relayed) relayed(static_cast<double>(progress), step != nullptr ? std::string(step) : std::string());
  };
  handle.context = this;
}

void ZqMorvaneDeviceGen1_1_0::ClearUpgradeProgressCallback() {
  _PublicApiGate();
  MvUpgradeProgressHandle& handle = _Impl().progressHandle;
  handle.callback = nullptr;
  handle.context = nullptr;
  _Impl().progressCallback = nullptr;
}

bool ZqMorvaneDeviceGen1_1_0::HasDeviceConfig() {
  _PublicApiGate();
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.HasDeviceConfig(); });
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::GetDeviceConfig() {
  _PublicApiGate();
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetDeviceConfig(); });
}

bool ZqMorvaneDeviceGen1_1_0::HasRegisterMap() {
  _PublicApiGate();
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.HasRegisterMap(); });
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_GetRegisterMap() {
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetRegisterMap(); });
}

ZqKeyValueList ZqMorvaneDeviceGen1_1_0::GetRegisterMapAsKeyValueList() {
  _PublicApiGate();
  return ZqMorvaneRegisterMap(*_GetRegisterMap())
      .AsKeyValueList(MvFpgaRegisterNames::GetTable(), MvFpgaRegisterNames::GetSecondTable());
}

bool ZqMorvaneDeviceGen1_1_0::HasHostContext() {
  _PublicApiGate();
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.HasHostContext(); });
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::GetHostContext() {
  _PublicApiGate();
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetHostContext(); });
}

void ZqMorvaneDeviceGen1_1_0::SetHostContext(std::shared_ptr<const ZqDataBlock> data) {
  _PublicApiGate();
  OnStoredData(*this, [&](ZqMorvaneStoredData& stored) {
    stored.SetHostContext(std::move(data));
    return 0;
  });
}

std::shared_ptr<const StaticDataMap> ZqMorvaneDeviceGen1_1_0::_GetStaticDataMap() {
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetStaticDataMap(); });
}

std::shared_ptr<const StaticDataMap> ZqMorvaneDeviceGen1_1_0::_GetRawStaticDataMap() {
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetRawStaticDataMap(); });
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneDeviceGen1_1_0::_GetDynamicDataMap() {
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetDynamicDataMap(); });
}

std::shared_ptr<const DynamicDataMap> ZqMorvaneDeviceGen1_1_0::_GetRawDynamicDataMap() {
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetRawDynamicDataMap(); });
}

std::shared_ptr<const EepromDataMap> ZqMorvaneDeviceGen1_1_0::_GetEepromDataMap() {
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetEepromDataMap(); });
}

std::shared_ptr<const EepromDataMap> ZqMorvaneDeviceGen1_1_0::_GetRawEepromDataMap() {
  return OnStoredData(*this, [](ZqMorvaneStoredData& stored) { return stored.GetRawEepromDataMap(); });
}
