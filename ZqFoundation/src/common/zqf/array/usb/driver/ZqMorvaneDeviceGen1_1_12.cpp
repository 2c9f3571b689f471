#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_12.h>

#include <zqf/error/ZqException.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include <array>

namespace {

constexpr uint8_t kSamplesetIn = 0xC0;
constexpr uint8_t kSamplesetOut = 0x40;
constexpr uint8_t kSamplesetReadRequest = 0xBB;
constexpr uint8_t kSamplesetWriteRequest = 0xBC;
constexpr uint32_t kSamplesetTimeoutMs = 1000;
constexpr uint32_t kSamplesetCompletionAttempts = 3;

bool IsKnownCount(int32_t value) {
  return value == static_cast<int32_t>(MvAudioFrameSamplesetCount::Two) ||
         value == static_cast<int32_t>(MvAudioFrameSamplesetCount::Four);
}

}  // namespace

ZqMorvaneDeviceGen1_1_12::ZqMorvaneDeviceGen1_1_12(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDeviceGen1_1_11(usbDevice) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

bool ZqMorvaneDeviceGen1_1_12::SupportsAudioFrameSamplesetCount() { return true; }

void ZqMorvaneDeviceGen1_1_12::SetAudioFrameSamplesetCount(MvAudioFrameSamplesetCount count) {
  const auto value = static_cast<int32_t>(count);
  if (!IsKnownCount(value)) throw MvException("Unrecognized sampleset value.", value);
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kSamplesetOut, kSamplesetWriteRequest, static_cast<uint16_t>(value), 0, nullptr, 0,
                                  transferred, kSamplesetTimeoutMs);
  if (transferred != 0) {
    throw MvException("Fpga audio frame sampleset write control request returned an unexpected number of bytes.",
                      transferred);
  }
  _WaitForInternalOperationCompletionWithRetries(kSamplesetCompletionAttempts);
}

MvAudioFrameSamplesetCount ZqMorvaneDeviceGen1_1_12::GetAudioFrameSamplesetCount() {
  std::array<uint8_t, 2> reply{};
  int32_t transferred = 0;
  GetUsbDevice()->ControlTransfer(kSamplesetIn, kSamplesetReadRequest, 0, 0, reply.data(),
                                  static_cast<uint16_t>(reply.size()), transferred, kSamplesetTimeoutMs);
  if (transferred != static_cast<int32_t>(reply.size())) {
    throw MvException("Fpga audio frame sampleset read control request returned an unexpected number of bytes.",
                      transferred);
  }
  const int32_t value = reply[0] | (reply[1] << 8);
  if (!IsKnownCount(value)) throw MvException("Unrecognized sampleset value.", value);
  return static_cast<MvAudioFrameSamplesetCount>(value);
}
