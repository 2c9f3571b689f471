#include <zqf/usb/boot/ZqCypressDevice.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/usb/access/ZqUsbUtils.h>
#include <zqf/usb/boot/ZqCypressBootImage.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace {

constexpr uint8_t kVendorHostToDevice = 0x40;
constexpr uint8_t kRamWriteRequest = 0xA0;
constexpr uint32_t kRequestTimeoutMs = 1000;
constexpr uint32_t kMaxPieceBytes = 2048;

std::string DecimalText(int32_t number) { return ZqValue(number).ConvertToString(); }

}  // namespace

class ZqCypressDeviceImpl {
 public:
  explicit ZqCypressDeviceImpl(std::shared_ptr<ZqUsbDevice> device) : device(std::move(device)) {}

  // One RAM write request; USB failures come back as runtime errors headed by `errorHead`.
  int32_t SendRamWrite(uint32_t target, unsigned char* data, uint16_t length, const char* errorHead) const {
    int32_t transferred = 0;
    try {
      device->ControlTransfer(kVendorHostToDevice, kRamWriteRequest, static_cast<uint16_t>(target & 0xFFFF),
                              static_cast<uint16_t>(target >> 16), data, length, transferred, kRequestTimeoutMs);
    } catch (const ZqUsbDeviceException& e) {
      throw ZqException(std::string(errorHead) + " (" + DecimalText(e.GetErrorCode()) + ": " + e.what() + ").");
    }
    return transferred;
  }

  std::shared_ptr<ZqUsbDevice> device;
};

ZqCypressDevice::ZqCypressDevice(std::shared_ptr<ZqUsbDevice> device) {
  if (!IsCypressFx3Device(device)) {
    throw ZqException("This implementation should only be run with a Cypress FX3 USB device");
  }
  impl_ = std::make_shared<ZqCypressDeviceImpl>(std::move(device));
}

bool ZqCypressDevice::IsCypressFx3Device(const std::shared_ptr<ZqUsbDevice>& device) {
  if (!device) return false;
  return ZqUsbUtils::IdentifyDeviceClass(device->GetDeviceDescriptor()) == ZqUsbUtils::CypressFx3BootLoader;
}

std::shared_ptr<ZqUsbDevice> ZqCypressDevice::GetUsbDevice() const { return impl_->device; }

std::shared_ptr<ZqDataBlock> ZqCypressDevice::GetControllerBinaryImage(ZqInputStream& stream) {
  return ZqCypressBootImage::ReadImage(stream);
}

void ZqCypressDevice::WriteControllerImageToRam(ZqInputStream& stream) const {
  // The whole image is checked before the first request: a controller must never be left
  // holding part of a damaged image.
  const ZqCypressBootImage image(GetControllerBinaryImage(stream));

  std::array<unsigned char, kMaxPieceBytes> piece{};
  for (const auto& record : image.GetRecords()) {
    const uint8_t* data = image.GetRecordData(record);
    const uint64_t recordBytes = 4 * static_cast<uint64_t>(record.wordCount);
    for (uint64_t sent = 0; sent < recordBytes;) {
      const auto length = static_cast<uint16_t>(std::min<uint64_t>(kMaxPieceBytes, recordBytes - sent));
      // A copy: the transfer takes a writable buffer, the image is shared read-only.
      std::memcpy(piece.data(), data + sent, length);
      const int32_t transferred = impl_->SendRamWrite(record.address + static_cast<uint32_t>(sent), piece.data(),
                                                      length, "FX3 RAM write control request libusb error");
      if (transferred != length) {
        throw ZqException("FX3 RAM write control request returned an unexpected number of bytes (" +
                          DecimalText(transferred) + ").");
      }
      sent += length;
    }
  }
  const int32_t transferred =
      impl_->SendRamWrite(image.GetEntryAddress(), nullptr, 0, "Final write to FX3 RAM control request libusb error");
  if (transferred != 0) {
    throw ZqException("Final write to FX3 RAM returned an unexpected number of bytes (" + DecimalText(transferred) +
                      ").");
  }
}
