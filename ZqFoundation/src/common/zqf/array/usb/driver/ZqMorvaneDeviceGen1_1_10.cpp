#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_10.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "ZqMorvaneFpgaI2cRecord.h"

#include <array>
#include <cstring>

namespace {

constexpr uint8_t kI2cIn = 0xC0;
constexpr uint8_t kI2cOut = 0x40;
constexpr uint8_t kI2cReadSetUpRequest = 0xDB;
constexpr uint8_t kI2cReadRequest = 0xDC;
constexpr uint8_t kI2cWriteRequest = 0xDD;
constexpr uint32_t kI2cTimeoutMs = 1000;
constexpr uint32_t kI2cReadTimeoutMs = 2000;
constexpr uint32_t kI2cCompletionAttempts = 3;

// Record and data of one request on endpoint 0 stay within the controller's 4096-byte buffer.
constexpr uint32_t kControlBufferBytes = 4096;
constexpr int32_t kI2cInvalidParameter = -43;

constexpr uint16_t kCameraOffOperation = 0x50;
constexpr uint16_t kCameraOnOperation = 0x51;
constexpr uint16_t kNoOperation = 0;

namespace Record = ZqMorvaneFpgaI2cRecord;

}  // namespace

ZqMorvaneDeviceGen1_1_10::ZqMorvaneDeviceGen1_1_10(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_9(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

// Camera toggle.

bool ZqMorvaneDeviceGen1_1_10::HasSupportForMultiCameraToggle() { return true; }

void ZqMorvaneDeviceGen1_1_10::ToggleCameraState(uint16_t part, uint16_t instance, MvToggleState state) {
  _PublicApiGate();
  uint16_t operation = kNoOperation;
  if (state == MvToggleState::Off) operation = kCameraOffOperation;
  if (state == MvToggleState::On) operation = kCameraOnOperation;
  _WriteTaskData(part, instance, operation, nullptr);
}

MvToggleState ZqMorvaneDeviceGen1_1_10::GetCameraToggleState(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  const auto reply = _ReadTaskData(part, instance, kCameraOffOperation, 1);
  return static_cast<const uint8_t*>(reply->Data())[0] == 1 ? MvToggleState::On : MvToggleState::Off;
}

// I2C devices behind the FPGA.

bool ZqMorvaneDeviceGen1_1_10::SupportsFpgaI2cDeviceReadWrite() { return true; }

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_10::ReadFromFpgaI2cDevice(uint16_t part, uint16_t instance,
                                                                             uint16_t address,
                                                                             MvDeviceAddressSize addressSize,
                                                                             uint16_t length) {
  return ReadFromFpgaI2cDevice(part, instance, address, addressSize, MvDeviceBytesPerAddress::One, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_10::ReadFromFpgaI2cDevice(uint16_t part, uint16_t instance,
                                                                             uint16_t address,
                                                                             MvDeviceAddressSize addressSize,
                                                                             MvDeviceBytesPerAddress bytesPerAddress,
                                                                             uint16_t length) {
  _PublicApiGate();
  if (length == 0) throw MvException("Reading zero bytes.", kI2cInvalidParameter);
  // The device answers a fetch with the data of its set-up's number: another thread's set-up must
  // not come between them, and no two reads may share a number.
  std::lock_guard<std::mutex> lock(i2cReadMutex_);
  const uint16_t transaction = ++i2cSequenceNumber_;
  return _ReadFromFpgaI2cDevice(transaction, part, instance, address, addressSize, bytesPerAddress, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_10::_ReadFromFpgaI2cDeviceUsingControlEndpoint(
    uint16_t transaction, uint16_t part, uint16_t instance, uint16_t address, MvDeviceAddressSize addressSize,
    MvDeviceBytesPerAddress bytesPerAddress, uint16_t length) {
  if (length > kControlBufferBytes) throw MvException("Reading too much data.", kI2cInvalidParameter);

  std::array<uint8_t, Record::kSize> record{};
  Record::Write(record.data(), transaction, part, instance, address, addressSize, bytesPerAddress);
  ZqUsbDevice& usb = *GetUsbDevice();
  int32_t transferred = 0;
  usb.ControlTransfer(kI2cOut, kI2cReadSetUpRequest, 0, 0, record.data(), Record::kSize, transferred, kI2cTimeoutMs);
  if (transferred != Record::kSize) {
    throw MvException("Fpga i2c device read setup control request returned an unexpected number of bytes.",
                      transferred);
  }
  _WaitForInternalOperationCompletionWithRetries(kI2cCompletionAttempts);

  auto reply = ZqHeapDataBlock::Create(length);
  reply->Zero();
  usb.ControlTransfer(kI2cIn, kI2cReadRequest, transaction, 0, reply, transferred, kI2cReadTimeoutMs);
  if (transferred < 0 || transferred != length) {
    throw MvException("Fpga i2c device read control request returned an unexpected number of bytes.", transferred);
  }
  return reply;
}

void ZqMorvaneDeviceGen1_1_10::_WriteToFpgaI2cDeviceUsingControlEndpoint(uint16_t part, uint16_t instance,
                                                                         uint16_t address,
                                                                         MvDeviceAddressSize addressSize,
                                                                         MvDeviceBytesPerAddress bytesPerAddress,
                                                                         std::shared_ptr<const ZqDataBlock> data) {
  const uint64_t size = data ? data->Size() : 0;
  if (size > kControlBufferBytes - Record::kSize) throw MvException("Writing too much data.", kI2cInvalidParameter);

  std::array<uint8_t, kControlBufferBytes> request{};
  Record::Write(request.data(), 0, part, instance, address, addressSize, bytesPerAddress);
  if (size > 0) std::memcpy(request.data() + Record::kSize, data->Data(), size);
  const auto requestSize = static_cast<uint16_t>(Record::kSize + size);
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kI2cOut, kI2cWriteRequest, 0, 0, request.data(), requestSize, transferred,
                                  kI2cTimeoutMs);
  if (transferred != requestSize) {
    throw MvException("Fpga i2c device write control request returned an unexpected number of bytes.", transferred);
  }
  _WaitForInternalOperationCompletionWithRetries(kI2cCompletionAttempts);
}
