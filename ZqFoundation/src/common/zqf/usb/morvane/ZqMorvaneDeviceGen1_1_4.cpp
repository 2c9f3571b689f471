#include <zqf/usb/morvane/ZqMorvaneDeviceGen1_1_4.h>

#include <zqf/error/ZqException.h>
#include <zqf/input/usb/ZqUsbDevice.h>
#include <zqf/input/usb/ZqUsbUtils.h>

#include "ZqMorvaneRuntimeMessage.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace Message = ZqMorvaneRuntimeMessage;

ZqMorvaneDeviceGen1_1_4::ZqMorvaneDeviceGen1_1_4(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_3(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

void ZqMorvaneDeviceGen1_1_4::_WriteRuntimeData(uint16_t id, uint32_t address, const uint8_t* bytes,
                                                uint32_t length) {
  const uint32_t maxSize = _GetRuntimeMaxBufferSize();
  const uint64_t messageSize = Message::IsReadRequest(id) ? Message::V2::kHeaderSize
                                                          : uint64_t{Message::V2::kHeaderSize} + length;
  if (messageSize > maxSize) {
    throw MvException("Writing too much runtime data in one go.",
                      static_cast<int32_t>(std::min<uint64_t>(messageSize, INT32_MAX)));
  }
  std::vector<uint8_t> message(maxSize, 0);
  Message::V2::WriteHeader(message.data(), id, static_cast<uint16_t>(length), address);
  if (!Message::IsReadRequest(id) && length > 0) {
    std::memcpy(message.data() + Message::V2::kHeaderSize, bytes, length);
  }

  int32_t transferred = 0;
  GetUsbDevice()->BulkTransfer(Message::kOutEndpoint, message.data(), static_cast<int32_t>(messageSize),
                               transferred, Message::kWriteTimeoutMs);
  if (transferred < 0 || static_cast<uint64_t>(transferred) != messageSize) {
    throw MvException("Write runtime data bulk transfer returned an unexpected number of bytes.", transferred);
  }
}
