#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_11.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "ZqMorvaneFpgaI2cRecord.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr uint16_t kI2cReadSetUpId = 64;
constexpr uint16_t kI2cDataId = 66;
constexpr int32_t kFpgaI2cInvalidParameter = -43;

namespace Record = ZqMorvaneFpgaI2cRecord;

}  // namespace

ZqMorvaneDeviceGen1_1_11::ZqMorvaneDeviceGen1_1_11(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_10(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_11::_ReadFromFpgaI2cDevice(uint16_t transaction, uint16_t part,
                                                                              uint16_t instance, uint16_t address,
                                                                              MvDeviceAddressSize addressSize,
                                                                              MvDeviceBytesPerAddress bytesPerAddress,
                                                                              uint16_t length) {
  if (_IsDataInterfaceClaimed()) {
    return _ReadFromFpgaI2cDeviceUsingDataEndpoint(transaction, part, instance, address, addressSize, bytesPerAddress,
                                                   length);
  }
  return _ReadFromFpgaI2cDeviceUsingControlEndpoint(transaction, part, instance, address, addressSize, bytesPerAddress,
                                                    length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_11::_ReadFromFpgaI2cDeviceUsingDataEndpoint(
    uint16_t transaction, uint16_t part, uint16_t instance, uint16_t address, MvDeviceAddressSize addressSize,
    MvDeviceBytesPerAddress bytesPerAddress, uint16_t length) {
  if (length > _GetRuntimeMaxBufferSize()) throw MvException("Reading too much data.", kFpgaI2cInvalidParameter);

  std::array<uint8_t, Record::kSize> record{};
  Record::Write(record.data(), transaction, part, instance, address, addressSize, bytesPerAddress);
  _WriteRuntimeData(kI2cReadSetUpId, 0, record.data(), Record::kSize);
  // The reply to the read carries the data; the device needs no separate wait here.
  return _ReadRuntimeData(kI2cDataId, transaction, length);
}

void ZqMorvaneDeviceGen1_1_11::WriteToFpgaI2cDevice(uint16_t part, uint16_t instance, uint16_t address,
                                                    MvDeviceAddressSize addressSize,
                                                    MvDeviceBytesPerAddress bytesPerAddress,
                                                    std::shared_ptr<const ZqDataBlock> data) {
  _PublicApiGate();
  if (_IsDataInterfaceClaimed()) {
    _WriteToFpgaI2cDeviceUsingDataEndpoint(part, instance, address, addressSize, bytesPerAddress, std::move(data));
  } else {
    _WriteToFpgaI2cDeviceUsingControlEndpoint(part, instance, address, addressSize, bytesPerAddress, std::move(data));
  }
}

void ZqMorvaneDeviceGen1_1_11::_WriteToFpgaI2cDeviceUsingDataEndpoint(uint16_t part, uint16_t instance,
                                                                      uint16_t address, MvDeviceAddressSize addressSize,
                                                                      MvDeviceBytesPerAddress bytesPerAddress,
                                                                      std::shared_ptr<const ZqDataBlock> data) {
  const uint32_t bufferSize = _GetRuntimeMaxBufferSize();
  const uint64_t size = data ? data->Size() : 0;
  // Only the record is counted here; the runtime-data write refuses what its header makes too long.
  if (size > bufferSize - Record::kSize) throw MvException("Writing too much data.", kFpgaI2cInvalidParameter);

  std::vector<uint8_t> request(bufferSize, 0);
  Record::Write(request.data(), 0, part, instance, address, addressSize, bytesPerAddress);
  if (size > 0) std::memcpy(request.data() + Record::kSize, data->Data(), size);
  _WriteRuntimeData(kI2cDataId, 0, request.data(), static_cast<uint32_t>(Record::kSize + size));
}
