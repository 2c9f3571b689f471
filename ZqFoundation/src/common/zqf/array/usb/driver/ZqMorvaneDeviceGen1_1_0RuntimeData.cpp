// The runtime-data exchange of generation 1.1.0 over the bulk endpoints, and the time values
// carried by it.
#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include "ZqMorvaneDeviceGen1_1_0_Impl.h"
#include "ZqMorvaneRuntimeMessage.h"

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace Message = ZqMorvaneRuntimeMessage;

namespace {

constexpr const char* kReadSignature =
    "int32_t ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t, uint32_t, uint8_t*, uint16_t)";

// The byte width of a time value on the wire; 0 for the kinds that carry none.
uint32_t TimeWidth(MvTime kind) {
  switch (kind) {
    case MvTime::NewTime:
    case MvTime::SystemTime:
      return 8;
    case MvTime::PeriodWeight0:
    case MvTime::PeriodWeight1:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

void ZqMorvaneDeviceGen1_1_0::_WriteRuntimeData(uint16_t id, std::shared_ptr<const ZqDataBlock> data) {
  _WriteRuntimeData(id, 0, std::move(data));
}

void ZqMorvaneDeviceGen1_1_0::_WriteRuntimeData(uint16_t id, uint32_t address,
                                                std::shared_ptr<const ZqDataBlock> data) {
  const uint64_t size = data ? data->Size() : 0;
  // The raw form takes a 32-bit length; a larger block is refused here with its real size.
  if (size > UINT32_MAX - Message::kHeaderSize) {
    throw MvException("Writing too much runtime data in one go.", INT32_MAX);
  }
  _WriteRuntimeData(id, address, size ? static_cast<const uint8_t*>(data->Data()) : nullptr,
                    static_cast<uint32_t>(size));
}

void ZqMorvaneDeviceGen1_1_0::_WriteRuntimeData(uint16_t id, uint32_t address, const uint8_t* bytes, uint32_t length) {
  // This generation's header carries no address.
  Message::Send(*GetUsbDevice(), _GetRuntimeMaxBufferSize(), false, id, address, bytes, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t id, uint16_t length) {
  return _ReadRuntimeData(id, 0, length);
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t id, uint32_t address, uint16_t length) {
  auto block = ZqHeapDataBlock::Create(length);
  block->Zero();
  _ReadRuntimeData(id, address, static_cast<uint8_t*>(block->Data()), length);
  return block;
}

int32_t ZqMorvaneDeviceGen1_1_0::_ReadRuntimeData(uint16_t id, uint32_t address, uint8_t* bytes, uint16_t length) {
  ZqMorvaneDeviceGen1_1_0_Impl& impl = _Impl();
  const uint32_t maxSize = _GetRuntimeMaxBufferSize();

  // Drain a reply left in the IN endpoint by an earlier user of the device, once per object.
  // It runs under the runtime-data lock: a drain on one thread must not swallow the reply to a
  // request that another thread has just sent, and the flag is shared between threads.
  {
    std::lock_guard<std::mutex> lock(impl.runtimeDataMutex);
    if (!impl.runtimeEndpointFlushed && !HasDeviceStateReset()) {
      std::vector<uint8_t> scratch(maxSize);
      try {
        int32_t discarded = 0;
        GetUsbDevice()->BulkTransfer(Message::kInEndpoint, scratch.data(), static_cast<int32_t>(scratch.size()),
                                     discarded, Message::kFlushTimeoutMs);
      } catch (const ZqUsbDeviceException& e) {
        if (!e.IsTimeout()) {
          ZqPrintError("%s Failed to clear runtime data endpoint", kReadSignature);
          throw;
        }
      }
      impl.runtimeEndpointFlushed = true;
    }
  }

  if (length > maxSize) throw MvException("Requesting too much data.", -19);
  if (length == 0) throw MvException("Reading zero bytes.", -43);

  std::lock_guard<std::mutex> lock(impl.runtimeDataMutex);
  _WriteRuntimeData(static_cast<uint16_t>(id | Message::kReadFlag), address, nullptr, length);
  int32_t transferred = 0;
  GetUsbDevice()->BulkTransfer(Message::kInEndpoint, bytes, length, transferred, Message::kReadTimeoutMs);
  if (transferred != length) {
    throw MvException("Read runtime data bulk transfer returned an unexpected number of bytes.", transferred);
  }
  return length;
}

int64_t ZqMorvaneDeviceGen1_1_0::GetTime(MvTime kind) {
  _PublicApiGate();
  if (kind == MvTime::Undefined) throw MvException("Undefined time type.", -41);
  const uint32_t width = TimeWidth(kind);
  if (width == 0) return 0;
  auto block = _ReadRuntimeData(static_cast<uint16_t>(kind), static_cast<uint16_t>(width));
  const auto* bytes = static_cast<const uint8_t*>(block->Data());
  // Assembled little-endian; the device keeps the value big-endian and the caller reorders.
  uint64_t value = 0;
  for (uint32_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
  if (width == 2) return static_cast<int16_t>(static_cast<uint16_t>(value));
  return static_cast<int64_t>(value);
}

void ZqMorvaneDeviceGen1_1_0::SetTime(MvTime kind, std::shared_ptr<const ZqDataBlock> data) {
  _PublicApiGate();
  if (kind == MvTime::Undefined) throw MvException("Undefined time type.", -41);
  const uint32_t limit = TimeWidth(kind);
  const uint64_t size = data ? data->Size() : 0;
  if (size > limit) throw MvException("Time too large to fit (" + std::to_string(limit) + " bytes).", -43);
  _WriteRuntimeData(static_cast<uint16_t>(kind), std::move(data));
}
