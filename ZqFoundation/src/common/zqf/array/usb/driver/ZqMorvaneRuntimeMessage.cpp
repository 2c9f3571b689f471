#include "ZqMorvaneRuntimeMessage.h"

#include <zqf/usb/access/ZqMorvaneDeviceException.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <algorithm>
#include <climits>
#include <vector>

void ZqMorvaneRuntimeMessage::Send(ZqUsbDevice& device, uint32_t maxSize, bool withOffset, uint16_t id,
                                   uint32_t address, const uint8_t* bytes, uint32_t length) {
  const uint32_t headerSize = withOffset ? V2::kHeaderSize : kHeaderSize;
  const uint64_t messageSize = IsReadRequest(id) ? headerSize : uint64_t{headerSize} + length;
  if (messageSize > maxSize) {
    throw ZqMorvaneDeviceException("Writing too much runtime data in one go.",
                                   static_cast<int32_t>(std::min<uint64_t>(messageSize, INT32_MAX)));
  }
  // The message size fits the maximum, so a write's length fits the 16-bit field; a read
  // request's length is the reply size the caller checked against the same maximum.
  std::vector<uint8_t> message(maxSize, 0);
  if (withOffset) {
    V2::WriteHeader(message.data(), id, static_cast<uint16_t>(length), address);
  } else {
    WriteHeader(message.data(), id, static_cast<uint16_t>(length));
  }
  if (!IsReadRequest(id) && length > 0) std::memcpy(message.data() + headerSize, bytes, length);

  int32_t transferred = 0;
  device.BulkTransfer(kOutEndpoint, message.data(), static_cast<int32_t>(messageSize), transferred, kWriteTimeoutMs);
  if (transferred < 0 || static_cast<uint64_t>(transferred) != messageSize) {
    throw ZqMorvaneDeviceException("Write runtime data bulk transfer returned an unexpected number of bytes.",
                                   transferred);
  }
}
