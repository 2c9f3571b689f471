#include <zqf/array/usb/protocol/MvExtendedDeviceStatus.h>

#include "ZqMorvaneLittleEndian.h"

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqMorvaneDeviceException.h>

using ZqMorvaneLittleEndian::ReadUint16;
using ZqMorvaneLittleEndian::ReadUint32;

namespace {

// Offsets into the record.
constexpr size_t kFpgaDataForm = 0x002;
constexpr size_t kRuntimeErrorCountTotal = 0x004;
constexpr size_t kRuntimeWarningCountTotal = 0x008;
constexpr size_t kRuntimeErrorCountSinceLast = 0x00C;
constexpr size_t kRuntimeWarningCountSinceLast = 0x00E;
constexpr size_t kUsb3PhyErrorCountTotal = 0x010;
constexpr size_t kUsb3LinkErrorCountTotal = 0x014;
constexpr size_t kUsb3PhyErrorCountSinceLast = 0x018;
constexpr size_t kUsb3LinkErrorCountSinceLast = 0x01A;
constexpr size_t kControllerGpifErrorCountTotal = 0x01C;
constexpr size_t kControllerGpifErrorCountSinceLast = 0x020;
constexpr size_t kDmaStatistics = 0x022;
constexpr size_t kDmaChannelSize = 24;
constexpr size_t kFlashWriteChecksumFailCountTotal = 0x082;
constexpr size_t kFlashWriteChecksumFailCountSinceLast = 0x086;
constexpr size_t kStateBits = 0x088;
constexpr size_t kPresenceBits = 0x08C;
constexpr size_t kUsbSpeed = 0x08D;

// The FPGA data forms and where each lies.
constexpr uint16_t kFormEncoded = 0x0100;
constexpr uint16_t kFormRegisterDump = 0x0200;
constexpr size_t kEncodedOffset = 0x100;
constexpr size_t kEncodedSize = 512;
constexpr size_t kRegisterDumpOffset = 0x200;
constexpr size_t kRegisterDumpSize = 1024;

bool Bit(uint8_t byte, unsigned bit) { return ((byte >> bit) & 1u) != 0; }

}  // namespace

MvExtendedDeviceStatus MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(const void* record,
                                                                                               size_t recordSize) {
  if (!record) throw ZqMorvaneDeviceException("Extended device status record is missing.", -43);
  if (recordSize != kRecordSizeV1 && recordSize != kRecordSizeV2)
    throw ZqMorvaneDeviceException("Extended device status record has an unexpected length.", -43);
  const auto* bytes = static_cast<const uint8_t*>(record);

  MvExtendedDeviceStatus status;
  const uint8_t presence = bytes[kPresenceBits];
  status.isControllerStatusValid = Bit(presence, 0);
  status.isFpgaStatusValid = Bit(presence, 1);
  status.isSensorStatusValid = Bit(presence, 2);

  status.runtimeErrorCountTotal = ReadUint32(bytes + kRuntimeErrorCountTotal);
  status.runtimeErrorCountSinceLast = ReadUint16(bytes + kRuntimeErrorCountSinceLast);
  status.runtimeWarningCountTotal = ReadUint32(bytes + kRuntimeWarningCountTotal);
  status.runtimeWarningCountSinceLast = ReadUint16(bytes + kRuntimeWarningCountSinceLast);
  status.usb3PhyErrorCountTotal = ReadUint32(bytes + kUsb3PhyErrorCountTotal);
  status.usb3PhyErrorCountSinceLast = ReadUint16(bytes + kUsb3PhyErrorCountSinceLast);
  status.usb3LinkErrorCountTotal = ReadUint32(bytes + kUsb3LinkErrorCountTotal);
  status.usb3LinkErrorCountSinceLast = ReadUint16(bytes + kUsb3LinkErrorCountSinceLast);
  status.controllerGpifErrorCountTotal = ReadUint32(bytes + kControllerGpifErrorCountTotal);
  status.controllerGpifErrorCountSinceLast = ReadUint16(bytes + kControllerGpifErrorCountSinceLast);

  for (size_t channel = 0; channel < status.dmaStatistics.size(); ++channel) {
    const uint8_t* entry = bytes + kDmaStatistics + channel * kDmaChannelSize;
    auto& counters = status.dmaStatistics[channel];
    counters.gpifOverflowCount = ReadUint32(entry);
    counters.gpifUnderflowCount = ReadUint32(entry + 4);
    counters.outgoingBufferCount = ReadUint32(entry + 8);
    counters.outgoingBufferAbortCount = ReadUint32(entry + 12);
    counters.outgoingBufferErrorCount = ReadUint32(entry + 16);
    counters.outgoingBufferSuspendCount = ReadUint32(entry + 20);
  }

  status.flashWriteChecksumFailCountTotal = ReadUint32(bytes + kFlashWriteChecksumFailCountTotal);
  status.flashWriteChecksumFailCountSinceLast = ReadUint16(bytes + kFlashWriteChecksumFailCountSinceLast);

  status.usbSpeed = bytes[kUsbSpeed];
  const uint8_t state = bytes[kStateBits];
  status.isFpgaLoaded = Bit(state, 0);
  status.isBootSequenceComplete = Bit(state, 1);
  status.isDeviceUpgrading = Bit(state, 2);
  status.isFpgaUploadEndpointUp = Bit(state, 3);
  status.isDataCommEndpointsUp = Bit(state, 4);
  status.isStreamingEndpointsUp = Bit(state, 5);
  status.isIsoStreamingEndpoints = Bit(state, 6);

  const uint16_t form = ReadUint16(bytes + kFpgaDataForm);
  size_t dataOffset = 0;
  size_t dataSize = 0;
  if (form == kFormRegisterDump) {
    dataOffset = kRegisterDumpOffset;
    dataSize = kRegisterDumpSize;
  } else if (form == kFormEncoded) {
    dataOffset = kEncodedOffset;
    dataSize = kEncodedSize;
  }
  if (dataSize > 0) {
    // A 1024-byte record cannot hold the register dump; refusing it keeps the copy inside the
    // caller's buffer.
    if (dataOffset + dataSize > recordSize)
      throw ZqMorvaneDeviceException("Extended device status record is too short for its FPGA status data.", -38);
    status.fpgaStatusData = ZqHeapDataBlock::CreateByCopyingData(bytes + dataOffset, dataSize);
    status.isDataEncoded = form == kFormEncoded;
    status.isDataRegisterDump = form == kFormRegisterDump;
  }
  return status;
}

MvExtendedDeviceStatus MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(
    const MV_DEVICE_STATUS_V1* record) {
  return _GetExternalDeviceStatusFromInternalData(record, sizeof(MV_DEVICE_STATUS_V1));
}

MvExtendedDeviceStatus MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(
    const MV_DEVICE_STATUS_V2* record) {
  return _GetExternalDeviceStatusFromInternalData(record, sizeof(MV_DEVICE_STATUS_V2));
}

std::vector<MvFpgaStatusEntry> GetDecodedFpgaStatusEntries(const MvExtendedDeviceStatus& status) {
  if (!status.isDataEncoded || !status.fpgaStatusData) return {};
  return GetDecodedFpgaDeviceStatusList(status.fpgaStatusData);
}
