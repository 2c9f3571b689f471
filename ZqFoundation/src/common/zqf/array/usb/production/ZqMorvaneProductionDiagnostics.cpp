// Tasks, boot sequences, USB speed, raw streaming, debug status and device diagnostics.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_10.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_12.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>

#include "ZqMorvaneProductionControl.h"
#include "ZqMorvaneProductionDeviceGen1_1_0_Impl.h"

#include <zqf/array/usb/driver/MvApiNotSupportedException.h>
#include <zqf/array/usb/protocol/MvLogDecoder.h>
#include <zqf/array/usb/stream/ZqMorvaneStream.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/version/ZqVersion.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using zq_morvane_production::Control;
using zq_morvane_production::kIn;
using zq_morvane_production::kInvalidParameter;
using zq_morvane_production::kOut;
using zq_morvane_production::kTimeoutMs;
using zq_morvane_production::ZeroedBlock;

namespace {

using MvException = ZqMorvaneDevice::MvException;

constexpr uint8_t kTriggerBootSequenceRequest = 0x94;
constexpr uint8_t kTaskDataCountRequest = 0x98;
constexpr uint8_t kTaskDataListRequest = 0x99;
constexpr uint8_t kTaskDataRequest = 0x9A;
constexpr uint8_t kFpgaRegisterListRequest = 0xA9;
constexpr uint8_t kDeviceNodeRequest = 0xAE;
constexpr uint8_t kRegisterUpdateLockRequest = 0xB7;
constexpr uint8_t kRegisterUpdateUnlockRequest = 0xB8;
constexpr uint8_t kHighSpeedRequest = 0xE2;
constexpr uint8_t kSuperSpeedRequest = 0xE3;
constexpr uint8_t kBootSequenceRetryRequest = 0xE5;
constexpr uint8_t kDebugStatusRequest = 0xE8;

constexpr uint16_t kDebugStatusBytes = 188;
constexpr uint16_t kTaskDataBytes = 9;
constexpr uint16_t kMaxTaskDataEntries = 2048;
constexpr uint16_t kDeviceNodeBytes = 12;
constexpr uint16_t kFpgaRegisterListBytes = 4096;
constexpr uint16_t kFpgaRegisterListHeaderBytes = 20;
constexpr uint16_t kFpgaRegisterListEntryBytes = 7;

uint16_t Le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }
uint32_t Le32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A control IN request whose reply may be shorter than the buffer: the count moved, checked by
// the caller.
int32_t ControlIn(ZqMorvaneDevice& device, uint8_t request, std::vector<uint8_t>& buffer) {
  int32_t transferred = 0;
  device.GetUsbDevice()->ControlTransfer(kIn, request, 0, 0, buffer.empty() ? nullptr : buffer.data(),
                                         static_cast<uint16_t>(buffer.size()), transferred, kTimeoutMs);
  return transferred;
}

}  // namespace

void ZqMorvaneProductionDeviceGen1_1_0::SetUsbSpeed(MvUsbSpeed speed) const {
  _PublicApiGate();
  uint8_t request = 0;
  if (speed == MvUsbSpeedHigh) {
    request = kHighSpeedRequest;
  } else if (speed == MvUsbSpeedSuper) {
    request = kSuperSpeedRequest;
  } else {
    throw MvException("Unsupported USB speed.", kInvalidParameter);
  }
  Control(*GetMorvaneDevice(), kOut, request, 0, 0, nullptr, 0,
          "Set USB speed control request returned an unexpected number of bytes.");
}

std::vector<uint16_t> ZqMorvaneProductionDeviceGen1_1_0::GetTaskDataList() const {
  _PublicApiGate();
  ZqMorvaneDevice& device = *GetMorvaneDevice();
  uint8_t countBytes[2] = {0, 0};
  Control(device, kIn, kTaskDataCountRequest, 0, 0, countBytes, sizeof(countBytes),
          "Task data count control request returned an unexpected number of bytes.");
  const uint16_t count = std::min(Le16(countBytes), kMaxTaskDataEntries);
  std::vector<uint8_t> buffer(2u * count, 0);
  const int32_t transferred = ControlIn(device, kTaskDataListRequest, buffer);
  if (transferred < 0 || static_cast<size_t>(transferred) != buffer.size()) {
    throw MvException("Task data list control request returned an unexpected number of bytes.", transferred);
  }
  std::vector<uint16_t> entries(count);
  for (uint16_t i = 0; i < count; ++i) entries[i] = Le16(&buffer[2u * i]);
  return entries;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_0::GetTaskData(uint16_t taskId) const {
  _PublicApiGate();
  auto block = ZeroedBlock(kTaskDataBytes);
  Control(*GetMorvaneDevice(), kIn, kTaskDataRequest, 0, taskId, block->Data(), kTaskDataBytes,
          "Task data control request returned an unexpected number of bytes.");
  return block;
}

void ZqMorvaneProductionDeviceGen1_1_0::TriggerBootSequence() const {
  _PublicApiGate();
  Control(*GetMorvaneDevice(), kOut, kTriggerBootSequenceRequest, 0, 0, nullptr, 0,
          "Trigger boot sequence control request returned an unexpected number of bytes.");
}

// Neither raw-stream operation passes the gate: a capture only reads an endpoint.
void ZqMorvaneProductionDeviceGen1_1_0::StartRawStreaming(uint8_t endpoint, bool isochronous, std::string path,
                                                          std::function<void(std::string)> messageCallback,
                                                          uint8_t messageFlags) {
  const std::shared_ptr<ZqMorvaneDevice> device = GetMorvaneDevice();
  if (!device->IsReadyForStreaming()) throw ZqException("Device is not ready for streaming");
  ZqMorvaneProductionDeviceGen1_1_0_Impl& state = GetGen1PrivatePart();
  if (state.streaming) {
    throw ZqException("Already streaming. Please stop current stream before starting a new one.");
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  auto handle = std::make_shared<ZqMorvaneStream::MvStreamHandle>();
  handle->endpoint = endpoint;
  handle->isIso = isochronous;
  handle->outputStream = std::make_shared<ZqFileIoStream>(path, ZqStream::WriteTruncate);
  handle->ringBufferSize = 0x1000000;
  handle->usbDevice = device->GetUsbDevice();
  handle->messageSink = std::move(messageCallback);
  handle->reportErrors = (messageFlags & 1) != 0;
  handle->reportTransferStatistics = (messageFlags & 2) != 0;
  handle->reportProgress = (messageFlags & 4) != 0;
  try {
    ZqMorvaneStream::LaunchStreamingThread(handle);
  } catch (...) {
    // Nothing runs: the device stays idle and the file is closed with the handle.
    handle->outputStream->Close();
    throw;
  }
  state.rawStreamHandle = handle;
  state.streaming = true;
}

void ZqMorvaneProductionDeviceGen1_1_0::StopRawStreaming() {
  ZqMorvaneProductionDeviceGen1_1_0_Impl& state = GetGen1PrivatePart();
  if (!state.streaming) throw ZqException("Not currently streaming.");
  const auto handle = std::static_pointer_cast<ZqMorvaneStream::MvStreamHandle>(state.rawStreamHandle);
  ZqMorvaneStream::TerminateStreamingThread(handle);
  state.streaming = false;
  state.rawStreamHandle.reset();
  // With the writer ended the file is closed here, so that a failed flush is reported; a writer
  // still draining keeps the file until it lets go of the handle.
  if (!handle->writerRunning) handle->outputStream->Close();
}

ZqMorvaneProductionDevice::MvDeviceUsbBootStatistics ZqMorvaneProductionDeviceGen1_1_0::GetDeviceUsbBootLogStatistics()
    const {
  _PublicApiGate();
  MvDeviceUsbBootStatistics statistics;
  for (const MvBootLogEntry& entry : GetMorvaneDevice()->_GetDeviceUsbBootLog()) {
    switch (entry.code) {
      case 6:
        ++statistics.usb3PhyOnCount;
        break;
      case 18:
        ++statistics.usb3RxTerminationCount;
        break;
      case 37:
        ++statistics.portCapHandshakeCount;
        break;
      case 38:
        ++statistics.portCfgHandshakeCount;
        break;
      case 16:
        ++statistics.usb3LinkDisabledCount;
        break;
      case 4:
        ++statistics.usb3PhyOffCount;
        break;
      case 5:
        ++statistics.usb2PhyOnCount;
        break;
      case 64:
        ++statistics.usb2SuspendCount;
        break;
      case 65:
        ++statistics.usb2BusResetCount;
        break;
      case 66:
        ++statistics.highSpeedHandshakeCount;
        break;
      case 81:
        ++statistics.usb3ConnectionRetryCount;
        break;
      default:
        ++statistics.otherEventCount;
        break;
    }
    ++statistics.totalEventCount;
  }
  return statistics;
}

ZqMorvaneProductionDevice::MvDebugStatus ZqMorvaneProductionDeviceGen1_1_0::_GetDebugStatus() const {
  ZqMorvaneDevice& device = *GetMorvaneDevice();
  std::vector<uint8_t> reply(kDebugStatusBytes, 0);
  const int32_t transferred = ControlIn(device, kDebugStatusRequest, reply);
  if (transferred != kDebugStatusBytes) {
    throw MvException("Debug status control request returned an unexpected number of bytes.", transferred);
  }
  const uint8_t* r = reply.data();
  MvDebugStatus status;
  status.runtimeErrorCountTotal = Le32(r + 4);
  status.usb3PhyErrorCountTotal = static_cast<uint32_t>(Le16(r + 8)) | (static_cast<uint32_t>(Le16(r + 144)) << 16);
  status.usb3LinkErrorCountTotal = Le16(r + 10);
  status.gpifErrorCountTotal = Le32(r + 12);
  for (size_t i = 0; i < status.dmaBuffers.size(); ++i) {
    const uint8_t* buffer = r + 16 + 24 * i;
    MvDmaBufferStatus& dma = status.dmaBuffers[i];
    dma.gpifOverflowCount = Le32(buffer);
    dma.gpifUnderflowCount = Le32(buffer + 4);
    dma.outgoingBufferCount = Le32(buffer + 8);
    dma.outgoingBufferAbortCount = Le32(buffer + 12);
    dma.outgoingBufferErrorCount = Le32(buffer + 16);
    dma.outgoingBufferSuspendCount = Le32(buffer + 20);
  }
  status.totalDebugLogEntryCount = Le32(r + 112);
  status.nodeCount = Le16(r + 116);
  status.dataReferenceCount = Le16(r + 118);
  status.taskCount = Le16(r + 120);
  status.bootSequenceCount = Le16(r + 122);
  status.runtimeWarningCountTotal = Le32(r + 124);
  status.sysCallLockWaitCount = Le32(r + 128);
  status.sysCallLockTakenCount = Le32(r + 132);
  status.flashWriteChecksumFailCountTotal = Le32(r + 136);
  status.runtimeErrorCountSinceLast = Le16(r + 140);
  status.runtimeWarningCountSinceLast = Le16(r + 142);
  status.usb3PhyErrorCountSinceLast = Le16(r + 148);
  status.usb3LinkErrorCountSinceLast = Le16(r + 150);
  status.gpifErrorCountSinceLast = Le16(r + 152);
  status.flashWriteChecksumFailCountSinceLast = Le16(r + 154);
  status.sysCallLockTimeoutCount = Le32(r + 156);
  status.microphoneCount = Le16(r + 160);
  return status;
}

void ZqMorvaneProductionDeviceGen1_1_4::TriggerControllerBootSequenceRetry() const {
  _PublicApiGate();
  // The controller may restart before it acknowledges: the count is not checked.
  int32_t transferred = 0;
  GetMorvaneDevice()->GetUsbDevice()->ControlTransfer(kOut, kBootSequenceRetryRequest, 0, 0, nullptr, 0, transferred,
                                                      kTimeoutMs);
}

std::vector<ZqMorvaneProductionDevice::MvDeviceNode> ZqMorvaneProductionDeviceGen1_1_4::GetDeviceNodeList() const {
  _PublicApiGate();
  const uint16_t count = _GetDebugStatus().nodeCount;
  std::vector<uint8_t> reply(static_cast<size_t>(count) * kDeviceNodeBytes, 0);
  if (reply.size() > 0xFFFF) {
    throw MvException("Device node control request returned an unexpected number of bytes.", 0);
  }
  const int32_t transferred = ControlIn(*GetMorvaneDevice(), kDeviceNodeRequest, reply);
  if (transferred < 0 || static_cast<size_t>(transferred) != reply.size()) {
    throw MvException("Device node control request returned an unexpected number of bytes.", transferred);
  }
  std::vector<MvDeviceNode> nodes(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* record = &reply[static_cast<size_t>(i) * kDeviceNodeBytes];
    MvDeviceNode& node = nodes[i];
    node.first = Le16(record);
    node.second = Le16(record + 2);
    node.third = Le32(record + 4);
    node.fourth = record[8];
    node.fifth = record[9];
    node.sixth = record[10];
    node.seventh = record[11] != 0;
  }
  return nodes;
}

void ZqMorvaneProductionDeviceGen1_1_10::RegisterUpdateLock() const {
  _PublicApiGate();
  Control(*GetMorvaneDevice(), kOut, kRegisterUpdateLockRequest, 0, 0, nullptr, 0,
          "Lock FPGA register updates control request returned an unexpected number of bytes.");
}

void ZqMorvaneProductionDeviceGen1_1_10::RegisterUpdateUnlock() const {
  _PublicApiGate();
  Control(*GetMorvaneDevice(), kOut, kRegisterUpdateUnlockRequest, 0, 0, nullptr, 0,
          "Unlock FPGA register updates control request returned an unexpected number of bytes.");
}

ZqMorvaneProductionDevice::MvFpgaRegisterList ZqMorvaneProductionDeviceGen1_1_10::GetFpgaRegisterList() const {
  _PublicApiGate();
  std::vector<uint8_t> reply(kFpgaRegisterListBytes, 0);
  const int32_t transferred = ControlIn(*GetMorvaneDevice(), kFpgaRegisterListRequest, reply);
  if (transferred < kFpgaRegisterListHeaderBytes) {
    throw MvException("FPGA register list control request didn't return enough bytes.", transferred);
  }
  const uint16_t count = Le16(&reply[4]);
  if (transferred != kFpgaRegisterListHeaderBytes + kFpgaRegisterListEntryBytes * count) {
    throw MvException("FPGA register list control request returned an unexpected number of bytes.", transferred);
  }
  MvFpgaRegisterList list;
  list.version = ZqVersion(Le16(&reply[0]), Le16(&reply[2]), 0, "");
  list.entryCount = count;
  list.entries.resize(count);
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = &reply[kFpgaRegisterListHeaderBytes + static_cast<size_t>(i) * kFpgaRegisterListEntryBytes];
    MvFpgaRegisterListEntry& out = list.entries[i];
    out.index = i;
    out.first = Le32(entry);
    out.third = (entry[4] & 1) != 0;
    out.second = Le16(entry + 5);
  }
  return list;
}

std::shared_ptr<ZqDataBlock> ZqMorvaneProductionDeviceGen1_1_12::GetProtoAutoExposureCalculations() const {
  // Three bytes of brightness statistics for each of the two camera instances.
  return ReadRegister(640, 6);
}
