#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_6.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <stdexcept>
#include <vector>

namespace {

constexpr uint8_t kRpmRequestIn = 0xC0;
constexpr uint8_t kRpmRequestOut = 0x40;
constexpr uint8_t kTestTriggerRequest = 0xED;
constexpr uint8_t kTestReadRequest = 0xEE;
constexpr uint8_t kTestWriteRequest = 0xEF;
constexpr uint32_t kRpmTimeoutMs = 1000;
constexpr uint16_t kTestReadBytes = 4096;
constexpr uint64_t kMaxControlBytes = 0xFFFF;
constexpr int32_t kRpmPayloadTooLarge = -19;

constexpr uint16_t kRpmInputOff = 0x120;
constexpr uint16_t kRpmInputOn = 0x121;

// The firmware serves two RPM inputs, on instances 0 and 1.
void CheckRpmInstance(uint16_t instance) {
  if (instance > 1) {
    throw ZqException(
        "This implementation only supports instance IDs 0 and 1. Static config might be wrong or you're trying to "
        "extend this API and haven't quite gotten there yet.");
  }
}

}  // namespace

ZqMorvaneDeviceGen1_1_6::ZqMorvaneDeviceGen1_1_6(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_5(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_6::HasRpmInputSupport() { return true; }

void ZqMorvaneDeviceGen1_1_6::EnableRpmInput(uint16_t part, uint16_t instance, uint8_t input) {
  _PublicApiGate();
  CheckRpmInstance(instance);
  _WriteTaskData(part, instance, kRpmInputOn, ZqHeapDataBlock::CreateByCopyingData(&input, 1));
}

void ZqMorvaneDeviceGen1_1_6::DisableRpmInput(uint16_t part, uint16_t instance) {
  _PublicApiGate();
  _WriteTaskData(part, instance, kRpmInputOff, nullptr);
}

bool ZqMorvaneDeviceGen1_1_6::IsRpmInputEnabled(uint16_t part, uint16_t instance, uint8_t* input) {
  _PublicApiGate();
  CheckRpmInstance(instance);
  const uint8_t state = *static_cast<const uint8_t*>(_ReadTaskData(part, instance, kRpmInputOff, 1)->Data());
  if (input != nullptr) *input = state;
  return state != 0;
}

bool ZqMorvaneDeviceGen1_1_6::HasTestPointsApi() { return true; }

void ZqMorvaneDeviceGen1_1_6::TestTrigger() {
  _PublicApiGate();
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRpmRequestOut, kTestTriggerRequest, 0, 0, nullptr, 0, transferred, kRpmTimeoutMs);
  if (transferred != 0) {
    throw MvException("Test trigger control request returned an unexpected number of bytes.", transferred);
  }
}

std::shared_ptr<ZqDataBlock> ZqMorvaneDeviceGen1_1_6::TestRead() {
  _PublicApiGate();
  auto block = ZqHeapDataBlock::Create(kTestReadBytes);
  block->Zero();
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRpmRequestIn, kTestReadRequest, 0, 0, block, transferred, kRpmTimeoutMs);
  return ZqDataSubBlock::GetSubBlockOf(block, 0, static_cast<std::size_t>(transferred));
}

void ZqMorvaneDeviceGen1_1_6::TestWrite(std::shared_ptr<const ZqDataBlock> data) {
  _PublicApiGate();
  if (!data) throw std::invalid_argument("TestWrite needs a data block");
  const uint64_t size = data->Size();
  // The request's length field has 16 bits; a larger block would go out cut.
  if (size > kMaxControlBytes) throw MvException("Requested payload size is too large.", kRpmPayloadTooLarge);
  // The transfer takes a writable buffer; the caller's block stays untouched.
  const auto* bytes = static_cast<const unsigned char*>(data->Data());
  std::vector<unsigned char> copy(bytes, bytes + size);
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kRpmRequestOut, kTestWriteRequest, 0, 0, copy.data(), static_cast<uint16_t>(size),
                                  transferred, kRpmTimeoutMs);
  if (transferred < 0 || static_cast<uint64_t>(transferred) != size) {
    throw MvException("Test write control request returned an unexpected number of bytes.", transferred);
  }
}
