#pragma once

#include <zqf/array/usb/protocol/MvDmaBufferConfig.h>
#include <zqf/array/usb/protocol/MvFpgaDeviceStatus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ZqDataBlock;

// The extended device status record as the array's controller sends it, little-endian and
// packed. Version 1 (1024 bytes) may carry encoded FPGA status data at 0x100; version 2 (1536
// bytes) may carry either that or a 1024-byte FPGA register dump at 0x200. Readers fill a
// zero-initialised record with exactly its length and hand it to
// MvExtendedDeviceStatusDecoder.
struct MV_DEVICE_STATUS_V1 {
  uint8_t bytes[1024];
};
struct MV_DEVICE_STATUS_V2 {
  uint8_t bytes[1536];
};
static_assert(sizeof(MV_DEVICE_STATUS_V1) == 1024 && sizeof(MV_DEVICE_STATUS_V2) == 1536);

// The counters of one DMA channel of the controller, as the record holds them.
struct MvDmaChannelStatistics {
  uint32_t gpifOverflowCount = 0;
  uint32_t gpifUnderflowCount = 0;
  uint32_t outgoingBufferCount = 0;
  uint32_t outgoingBufferAbortCount = 0;
  uint32_t outgoingBufferErrorCount = 0;
  uint32_t outgoingBufferSuspendCount = 0;

  bool operator==(const MvDmaChannelStatistics&) const = default;
};

// The positions of the channels in MvExtendedDeviceStatus::dmaStatistics.
enum MvDmaChannel : size_t {
  MvDmaChannelAudio = 0,
  MvDmaChannelVideo = 1,
  MvDmaChannelSensor = 2,
  MvDmaChannelOther = 3,
};

// The decoded extended device status of an array. Counters are unsigned, "SinceLast" counters
// count since the previous status read. Copies share the FPGA status data block, which is
// never written after decoding.
struct MvExtendedDeviceStatus {
  // The presence bits: which parts of the record the controller filled in. The third bit names
  // a "sensor" part that this record carries no fields for.
  bool isControllerStatusValid = false;
  bool isFpgaStatusValid = false;
  bool isSensorStatusValid = false;

  uint32_t runtimeErrorCountTotal = 0;
  uint16_t runtimeErrorCountSinceLast = 0;
  uint32_t runtimeWarningCountTotal = 0;
  uint16_t runtimeWarningCountSinceLast = 0;
  uint32_t usb3PhyErrorCountTotal = 0;
  uint16_t usb3PhyErrorCountSinceLast = 0;
  uint32_t usb3LinkErrorCountTotal = 0;
  uint16_t usb3LinkErrorCountSinceLast = 0;
  uint32_t controllerGpifErrorCountTotal = 0;
  uint16_t controllerGpifErrorCountSinceLast = 0;

  // Indexed by MvDmaChannel: audio, video, sensor, other.
  std::array<MvDmaChannelStatistics, 4> dmaStatistics{};

  uint32_t flashWriteChecksumFailCountTotal = 0;
  uint16_t flashWriteChecksumFailCountSinceLast = 0;

  // The controller's speed code (MvUsbSpeedHigh, MvUsbSpeedSuper, ...).
  MvUsbSpeed usbSpeed = 0;

  bool isFpgaLoaded = false;
  bool isBootSequenceComplete = false;
  bool isDeviceUpgrading = false;
  bool isFpgaUploadEndpointUp = false;
  bool isDataCommEndpointsUp = false;
  bool isStreamingEndpointsUp = false;
  bool isIsoStreamingEndpoints = false;

  // A copy of the FPGA status bytes: 512 bytes of encoded data (isDataEncoded), 1024 bytes of
  // register dump (isDataRegisterDump), or null with both flags clear.
  std::shared_ptr<ZqDataBlock> fpgaStatusData;
  bool isDataEncoded = false;
  bool isDataRegisterDump = false;
};

// Decodes extended device status records. Keeps no state; any thread may call it.
class MvExtendedDeviceStatusDecoder {
 public:
  // The two record lengths the controller sends.
  static constexpr size_t kRecordSizeV1 = sizeof(MV_DEVICE_STATUS_V1);
  static constexpr size_t kRecordSizeV2 = sizeof(MV_DEVICE_STATUS_V2);

  // Decodes a record of `recordSize` bytes, which must be kRecordSizeV1 or kRecordSizeV2; no
  // byte past the record is read. Talks to no device.
  // Throws ZqMorvaneDeviceException (ZqMorvaneDevice::MvException):
  //   "Extended device status record is missing." (-43) for a null record;
  //   "Extended device status record has an unexpected length." (-43) for any other length;
  //   "Extended device status record is too short for its FPGA status data." (-38) when the form
  //   word names FPGA data that would end past the record (a register dump in a 1024-byte
  //   record);
  // and std::bad_alloc when the copy of the FPGA data cannot be made.
  static MvExtendedDeviceStatus _GetExternalDeviceStatusFromInternalData(const void* record, size_t recordSize);
  static MvExtendedDeviceStatus _GetExternalDeviceStatusFromInternalData(const MV_DEVICE_STATUS_V1* record);
  static MvExtendedDeviceStatus _GetExternalDeviceStatusFromInternalData(const MV_DEVICE_STATUS_V2* record);
};

// The named registers of encoded FPGA status data (GetDecodedFpgaDeviceStatusList); an empty
// list when the status holds a register dump or no FPGA data. Throws what that decoder throws.
std::vector<MvFpgaStatusEntry> GetDecodedFpgaStatusEntries(const MvExtendedDeviceStatus& status);
