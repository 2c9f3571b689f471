#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_5.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kLedRequestTypeIn = 0xC0;
constexpr uint8_t kExtendedStatusRequest = 0xE6;
constexpr uint32_t kLedTimeoutMs = 1000;

constexpr uint16_t kExtendedStatusId = 16;
constexpr uint16_t kBootLogEntriesId = 18;
constexpr uint16_t kBootLogCountId = 20;
constexpr uint16_t kLedId = 22;
constexpr uint16_t kButtonId = 24;
constexpr uint16_t kAudioChannelCountId = 26;

constexpr uint16_t kButtonRecordSize = 23;
constexpr int32_t kDataInterfaceNotClaimed = -63;

// The LED record: 32-bit 0x0100002A (its first 16 bits the record length), 16 zero bytes, then
// on/off, selector, three intensities and the blink rate, then 16 zero bytes.
constexpr size_t kLedRecordSize = 42;
constexpr uint8_t kLedOn = 1;
constexpr uint8_t kLedOff = 2;
constexpr uint8_t kRgbLed = 1;
constexpr uint8_t kSingleLed = 2;

std::array<uint8_t, kLedRecordSize> LedRecord(bool on, uint8_t selector, uint8_t red, uint8_t green, uint8_t blue,
                                              uint8_t blinkRate) {
  std::array<uint8_t, kLedRecordSize> record{};
  record[0] = static_cast<uint8_t>(kLedRecordSize);
  record[3] = 0x01;
  record[20] = on ? kLedOn : kLedOff;
  record[21] = selector;
  record[22] = red;
  record[23] = green;
  record[24] = blue;
  record[25] = blinkRate;
  return record;
}

// The units whose firmware needs the LED and button workaround, built once per process.
const std::vector<std::string>& WorkaroundSerialNumbers() {
  static const std::vector<std::string> serials = [] {
    std::vector<std::string> list;
    for (int unit = 0; unit <= 14; ++unit) {
      char serial[32];
      std::snprintf(serial, sizeof(serial), "QRD-910IP-%05d", unit);
      list.emplace_back(serial);
    }
    return list;
  }();
  return serials;
}

}  // namespace

ZqMorvaneDeviceGen1_1_5::ZqMorvaneDeviceGen1_1_5(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_4(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

MvExtendedDeviceStatus ZqMorvaneDeviceGen1_1_5::_GetExternalDeviceStatusFromInternalData(
    const MV_DEVICE_STATUS_V1* record) {
  return MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(record);
}

MvExtendedDeviceStatus ZqMorvaneDeviceGen1_1_5::_GetExternalDeviceStatusFromInternalData(
    const MV_DEVICE_STATUS_V2* record) {
  return MvExtendedDeviceStatusDecoder::_GetExternalDeviceStatusFromInternalData(record);
}

// Extended device status.

bool ZqMorvaneDeviceGen1_1_5::HasExtendedDeviceStatus() { return true; }

MvExtendedDeviceStatus ZqMorvaneDeviceGen1_1_5::_GetExtendedDeviceStatus() {
  if (_IsDataInterfaceClaimed()) return _GetExtendedDeviceStatusUsingDataEndpoint();
  return _GetExtendedDeviceStatusUsingControlEndpoint();
}

MvExtendedDeviceStatus ZqMorvaneDeviceGen1_1_5::_GetExtendedDeviceStatusUsingControlEndpoint() {
  MV_DEVICE_STATUS_V1 record{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kLedRequestTypeIn, kExtendedStatusRequest, 0, 0, record.bytes,
                                  static_cast<uint16_t>(sizeof(record.bytes)), transferred, kLedTimeoutMs);
  if (transferred != static_cast<int32_t>(sizeof(record.bytes))) {
    throw MvException("Extended device status control request returned an unexpected number of bytes.", transferred);
  }
  return _GetExternalDeviceStatusFromInternalData(&record);
}

MvExtendedDeviceStatus ZqMorvaneDeviceGen1_1_5::_GetExtendedDeviceStatusUsingDataEndpoint() {
  MV_DEVICE_STATUS_V1 record{};
  _ReadRuntimeData(kExtendedStatusId, 0, record.bytes, static_cast<uint16_t>(sizeof(record.bytes)));
  return _GetExternalDeviceStatusFromInternalData(&record);
}

// USB boot log.

std::vector<MvBootLogEntry> ZqMorvaneDeviceGen1_1_5::_GetDeviceUsbBootLog() {
  if (_IsDataInterfaceClaimed()) return _GetDeviceUsbBootLogUsingDataEndpoint();
  return _GetDeviceUsbBootLogUsingControlEndpoint();
}

std::vector<MvBootLogEntry> ZqMorvaneDeviceGen1_1_5::_GetDeviceUsbBootLogUsingDataEndpoint() {
  std::array<uint8_t, 2> countBytes{};
  _ReadRuntimeData(kBootLogCountId, 0, countBytes.data(), static_cast<uint16_t>(countBytes.size()));
  const auto count = static_cast<uint16_t>(countBytes[0] | (countBytes[1] << 8));

  std::vector<MvBootLogEntry> entries;
  if (count == 0) return entries;
  const auto log = _ReadRuntimeData(kBootLogEntriesId, 0, count);
  const auto* codes = static_cast<const uint8_t*>(log->Data());
  entries.reserve(count);
  for (uint16_t i = 0; i < count; ++i) entries.push_back({codes[i], _DecodeFx3BootLogEntry(codes[i])});
  return entries;
}

// LEDs and buttons.

bool ZqMorvaneDeviceGen1_1_5::HasWorkAroundLedAndButtonApi() {
  _PublicApiGate();
  const std::vector<std::string>& serials = WorkaroundSerialNumbers();
  const std::string serial = _GetDeviceVersion(MvVersionRequest::Cached).serialNumber;
  return std::find(serials.begin(), serials.end(), serial) != serials.end();
}

bool ZqMorvaneDeviceGen1_1_5::HasRgbLedSupport() { return true; }

void ZqMorvaneDeviceGen1_1_5::SetRgbLedStatus(bool on, uint8_t red, uint8_t green, uint8_t blue, uint8_t blinkRate) {
  _PublicApiGate();
  if (!_IsDataInterfaceClaimed()) {
    throw MvException("Data interface has to be claimed. Unable to set device RGB LED status.",
                      kDataInterfaceNotClaimed);
  }
  const auto record = LedRecord(on, kRgbLed, red, green, blue, blinkRate);
  _WriteRuntimeData(kLedId, 0, record.data(), static_cast<uint32_t>(record.size()));
}

void ZqMorvaneDeviceGen1_1_5::SetSingleLedStatus(bool on, uint8_t intensity, uint8_t blinkRate) {
  _PublicApiGate();
  if (!_IsDataInterfaceClaimed()) {
    throw MvException("Data interface has to be claimed. Unable to set device single LED status.",
                      kDataInterfaceNotClaimed);
  }
  const auto record = LedRecord(on, kSingleLed, intensity, 0, 0, blinkRate);
  _WriteRuntimeData(kLedId, 0, record.data(), static_cast<uint32_t>(record.size()));
}

MvButtonStatus ZqMorvaneDeviceGen1_1_5::GetButtonStatus() {
  _PublicApiGate();
  if (!_IsDataInterfaceClaimed()) {
    throw MvException("Data interface has to be claimed. Unable to get device button status.",
                      kDataInterfaceNotClaimed);
  }
  std::array<uint8_t, kButtonRecordSize> record{};
  _ReadRuntimeData(kButtonId, 0, record.data(), kButtonRecordSize);
  return MvButtonStatus{record[4], static_cast<uint16_t>(record[5] | (record[6] << 8))};
}

// Audio channel count.

bool ZqMorvaneDeviceGen1_1_5::HasAudioChannelCount() { return IsReadyForStreaming(); }

uint16_t ZqMorvaneDeviceGen1_1_5::GetAudioChannelCount() {
  _PublicApiGate();
  if (!_IsDataInterfaceClaimed()) {
    throw MvException("Data interface has to be claimed. Unable to get device audio channel count.",
                      kDataInterfaceNotClaimed);
  }
  std::array<uint8_t, 2> count{};
  _ReadRuntimeData(kAudioChannelCountId, 0, count.data(), static_cast<uint16_t>(count.size()));
  // The one big-endian value of this protocol.
  return static_cast<uint16_t>((count[0] << 8) | count[1]);
}
