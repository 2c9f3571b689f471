#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_9.h>

#include <zqf/array/usb/driver/MvApiNotSupportedException.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <algorithm>
#include <array>
#include <span>

namespace {

constexpr uint8_t kLogIn = 0xC0;
constexpr uint8_t kLogExtendedStatusRequest = 0xE6;
constexpr uint32_t kLogTimeoutMs = 1000;

constexpr uint8_t kStreamingConfigurationValue = 2;
constexpr uint8_t kStreamingInterface = 1;
constexpr uint8_t kIsoAlternateSetting = 1;
constexpr int32_t kInterfaceNotClaimed = -63;

constexpr uint16_t kRuntimeMaxBufferSize = 4096;
constexpr uint16_t kLogExtendedStatusId = 16;
constexpr uint16_t kFullDebugLogId = 60;
constexpr uint16_t kRecentDebugLogId = 62;
constexpr uint16_t kLogDebugLogBytes = 4096;

constexpr uint16_t kEepromDebugLogLowerAddress = 1024;
constexpr uint16_t kEepromDebugLogUpperAddress = 1536;
constexpr uint32_t kEepromDebugLogBytes = 512;
constexpr uint32_t kEepromDebugLogFirstEntry = 12;
constexpr uint32_t kEepromDebugLogCapacity =
    (kEepromDebugLogBytes - kEepromDebugLogFirstEntry) / MvLogDecoder::kDebugLogEntrySize;  // 41

constexpr uint32_t kErrorEntry = 1;
constexpr uint32_t kInfoEntry = 2;
constexpr uint32_t kWarningEntry = 4;

bool IsKnownEntryType(uint32_t type) { return type == kErrorEntry || type == kInfoEntry || type == kWarningEntry; }

// Decodes one entry as the 1.9 logs describe it: errors and warnings by their error code, tagged
// info entries by their tag, entries of any other type not at all (the endpoint-0 decoding gives
// those their tag text too).
MvDebugLogEntry DecodeEntry(const uint8_t* bytes, const MvDebugLogMasks& masks) {
  MvDebugLogEntry entry = MvLogDecoder::DecodeDebugLogEntry(
      std::span<const uint8_t, MvLogDecoder::kDebugLogEntrySize>(bytes, MvLogDecoder::kDebugLogEntrySize), masks);
  if (!IsKnownEntryType(entry.type)) entry.description.clear();
  return entry;
}

}  // namespace

ZqMorvaneDeviceGen1_1_9::ZqMorvaneDeviceGen1_1_9(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_8(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

// Streaming interface.

bool ZqMorvaneDeviceGen1_1_9::HasDedicatedStreamingInterface() {
  return GetUsbDevice()->GetActiveConfig()->value == kStreamingConfigurationValue;
}

bool ZqMorvaneDeviceGen1_1_9::HasDedicatedExtraInterface() {
  return GetUsbDevice()->GetActiveConfig()->value == kStreamingConfigurationValue;
}

bool ZqMorvaneDeviceGen1_1_9::HasIsoInterface() {
  return GetUsbDevice()->GetActiveConfig()->value == kStreamingConfigurationValue;
}

void ZqMorvaneDeviceGen1_1_9::SwitchToIsoInterface() {
  _PublicApiGate();
  ZqUsbDevice& usb = *GetUsbDevice();
  auto interface = usb.GetInterface(kStreamingInterface);
  if (!interface->claimed) {
    throw MvException("Streaming interface has to be claimed prior to switching to alternate.", kInterfaceNotClaimed);
  }
  usb.SetAlternateInterface(interface, kIsoAlternateSetting);
}

MvStreamingInterfaceType ZqMorvaneDeviceGen1_1_9::GetCurrentStreamingInterfaceType() {
  if (!HasIsoInterface()) return MvStreamingInterfaceType::Bulk;
  return GetUsbDevice()->GetInterface(kStreamingInterface)->alternateSetting == kIsoAlternateSetting
             ? MvStreamingInterfaceType::Iso
             : MvStreamingInterfaceType::Bulk;
}

bool ZqMorvaneDeviceGen1_1_9::IsStreamingOverIso() {
  return GetCurrentStreamingInterfaceType() == MvStreamingInterfaceType::Iso;
}

bool ZqMorvaneDeviceGen1_1_9::SupportsIsoThroughput() {
  _PublicApiGate();
  const MvAudioSampleRate rate = _GetCachedSampleRate();
  const std::vector<MvAudioSampleRate> isoRates = _GetAvailableSampleRatesForIso();
  return std::find(isoRates.begin(), isoRates.end(), rate) != isoRates.end();
}

// DMA buffer configuration.

bool ZqMorvaneDeviceGen1_1_9::HasDmaBufferConfig() { return false; }

MvDmaBufferConfig ZqMorvaneDeviceGen1_1_9::GetDmaBufferConfig() {
  throw MvApiNotSupportedException("GetDmaBufferConfig");
}

void ZqMorvaneDeviceGen1_1_9::SetDmaBufferConfig(MvDmaBufferConfig) {
  throw MvApiNotSupportedException("SetDmaBufferConfig");
}

// Debug logs.

bool ZqMorvaneDeviceGen1_1_9::_SupportsDebugLogUsingDataEndpoint() { return true; }

std::vector<MvDebugLogEntry> ZqMorvaneDeviceGen1_1_9::_GetDebugLog(bool full) {
  if (_IsDataInterfaceClaimed()) return _GetDebugLogUsingDataEndpoint(full);
  return _GetDebugLogUsingControlEndpoint(full);
}

std::vector<MvDebugLogEntry> ZqMorvaneDeviceGen1_1_9::_GetDebugLogUsingDataEndpoint(bool full) {
  static_assert(kLogDebugLogBytes <= kRuntimeMaxBufferSize);
  std::array<uint8_t, kLogDebugLogBytes> log{};
  _ReadRuntimeData(full ? kFullDebugLogId : kRecentDebugLogId, 0, log.data(), kLogDebugLogBytes);

  // The device fills the log from the start; the first entry out of sequence, of a type it does
  // not write or from a file it does not have marks where its content ends.
  std::vector<MvDebugLogEntry> entries;
  constexpr std::size_t kEntries = kLogDebugLogBytes / MvLogDecoder::kDebugLogEntrySize;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const MvDebugLogEntry entry = DecodeEntry(log.data() + i * MvLogDecoder::kDebugLogEntrySize, _GetDebugLogMasks());
    if (i > 0 && entry.index != entries.back().index + 1) break;
    if (!IsKnownEntryType(entry.type)) break;
    if (entry.filename.starts_with("<")) break;
    entries.push_back(entry);
  }
  return entries;
}

bool ZqMorvaneDeviceGen1_1_9::SupportsEepromDebugLog() { return true; }

std::vector<MvDebugLogEntry> ZqMorvaneDeviceGen1_1_9::GetEepromDebugLog() {
  _PublicApiGate();
  const auto map = _GetEepromDataMap();
  // The log is placed by the first byte of the map's 16-bit field at offset 26 (idleTimeout).
  const uint16_t address = (map->idleTimeout & 0xFF) != 0 ? kEepromDebugLogUpperAddress : kEepromDebugLogLowerAddress;
  const auto area = _ReadFromEeprom(address, kEepromDebugLogBytes);
  const auto* bytes = static_cast<const uint8_t*>(area->Data());

  const uint32_t stored = static_cast<uint32_t>(bytes[0] | (bytes[1] << 8));
  uint32_t count = stored;
  if (count > kEepromDebugLogCapacity) {
    ZqPrintWarning("EEPROM debug log reports %u entries, its area at %u holds %u; reading %u.", stored, address,
                   kEepromDebugLogCapacity, kEepromDebugLogCapacity);
    count = kEepromDebugLogCapacity;
  }
  std::vector<MvDebugLogEntry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    entries.push_back(
        DecodeEntry(bytes + kEepromDebugLogFirstEntry + i * MvLogDecoder::kDebugLogEntrySize, _GetDebugLogMasks()));
  }
  return entries;
}

// Runtime data and extended status.

uint16_t ZqMorvaneDeviceGen1_1_9::_GetRuntimeMaxBufferSize() { return kRuntimeMaxBufferSize; }

MvExtendedDeviceStatus ZqMorvaneDeviceGen1_1_9::_GetExtendedDeviceStatusUsingControlEndpoint() {
  MV_DEVICE_STATUS_V2 record{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kLogIn, kLogExtendedStatusRequest, 0, 0, record.bytes,
                                  static_cast<uint16_t>(sizeof(record.bytes)), transferred, kLogTimeoutMs);
  if (transferred != static_cast<int32_t>(sizeof(record.bytes))) {
    throw MvException("Extended device status control request returned an unexpected number of bytes.", transferred);
  }
  return MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(&record);
}

MvExtendedDeviceStatus ZqMorvaneDeviceGen1_1_9::_GetExtendedDeviceStatusUsingDataEndpoint() {
  static_assert(sizeof(MV_DEVICE_STATUS_V2) <= kRuntimeMaxBufferSize);
  MV_DEVICE_STATUS_V2 record{};
  _ReadRuntimeData(kLogExtendedStatusId, 0, record.bytes, static_cast<uint16_t>(sizeof(record.bytes)));
  return MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(&record);
}
