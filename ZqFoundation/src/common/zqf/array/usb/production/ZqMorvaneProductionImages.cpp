// Writing the controller and FPGA images into flash, invalidating the controller's boot image and
// loading an FPGA image into the FPGA.

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>

#include "ZqMorvaneProductionFlashArea.h"

#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>

using ZqMorvaneProductionFlash::kDynamicRegionMask;
using MvException = ZqMorvaneDevice::MvException;

namespace {

constexpr int32_t kImageInvalidParameter = -43;
constexpr uint32_t kBootHeaderBytes = 4;

// What the controller finds at flash address 0 when it boots from flash.
std::shared_ptr<ZqDataBlock> BootHeader() {
  const uint8_t bytes[kBootHeaderBytes] = {0x43, 0x59, 0x00, 0xB0};
  return ZqHeapDataBlock::CreateByCopyingData(bytes, sizeof(bytes));
}

constexpr uint8_t kRequestOut = 0x40;
constexpr uint8_t kFpgaRamWriteRequest = 0xB1;
constexpr uint32_t kControlTimeoutMs = 1000;
constexpr uint8_t kFpgaImageEndpoint = 0x06;
constexpr uint32_t kFpgaPieceBytes = 4096;
constexpr uint32_t kBulkTimeoutMs = 1000;
constexpr int kFpgaRamWriteFailureBudget = 5;

}  // namespace

void ZqMorvaneProductionDeviceGen1_1_0::_WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock> image,
                                                                     bool skipErase) const {
  if (!image || image->Size() < kBootHeaderBytes) {
    throw MvException("Controller image is shorter than its boot header.", kImageInvalidParameter);
  }
  // The boot header goes in last, so that an interrupted write leaves no bootable image.
  WriteFlashArea({.dynamicSize = &DynamicDataMap::controllerImageSize,
                  .dynamicChecksum = &DynamicDataMap::controllerImageChecksum,
                  .writeStep = "Writing controller image",
                  .verifyStep = "Verifying controller image",
                  .data = std::move(image),
                  .headerBytes = kBootHeaderBytes,
                  .header = BootHeader(),
                  .skipErase = skipErase});
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteFpgaImageToFlash(MvFpgaImage image, bool skipErase) const {
  WriteFlashArea({.dynamicSector = &DynamicDataMap::fpgaImageSector,
                  .dynamicSize = &DynamicDataMap::fpgaImageSize,
                  .dynamicChecksum = &DynamicDataMap::fpgaImageChecksum,
                  .writeStep = "Writing FPGA image",
                  .verifyStep = "Verifying FPGA image",
                  .data = std::move(image.data),
                  .skipErase = skipErase});
}

void ZqMorvaneProductionDeviceGen1_1_0::_InvalidateCurrentControllerBootImage() const {
  _FlashWritableCheck(&kDynamicRegionMask);
  // Zeros over the header only: the rest of the image and the dynamic map stay.
  auto zeros = ZqHeapDataBlock::Create(kBootHeaderBytes);
  zeros->Zero();
  _WriteToFlash(0, zeros);
}

void ZqMorvaneProductionDeviceGen1_1_4::WriteFpgaImageToRam(MvFpgaImage image) {
  _PublicApiGate();
  if (!image.data) throw std::invalid_argument("WriteFpgaImageToRam needs an image");
  const auto device = GetMorvaneDevice();
  const auto usb = device->GetUsbDevice();
  const uint64_t size = image.data->Size();

  uint8_t announced[4];
  for (int i = 0; i < 4; ++i) announced[i] = static_cast<uint8_t>(size >> (8 * i));
  int32_t transferred = 0;
  usb->ControlTransfer(kRequestOut, kFpgaRamWriteRequest, 0, 0, announced, sizeof(announced), transferred,
                       kControlTimeoutMs);
  if (transferred != static_cast<int32_t>(sizeof(announced))) {
    throw MvException("FPGA image RAM write control request returned an unexpected number of bytes.", transferred);
  }
  // The reconfigured FPGA reports other versions.
  device->_InvalidateCurrentDeviceVersion();
  ZqMonotonicClock::SleepFor(std::chrono::seconds(1));

  auto* bytes = static_cast<unsigned char*>(image.data->Data());
  int budget = kFpgaRamWriteFailureBudget;
  uint64_t offset = 0;
  while (offset < size) {
    const auto piece = static_cast<int32_t>(std::min<uint64_t>(size - offset, kFpgaPieceBytes));
    int32_t moved = 0;
    try {
      usb->BulkTransfer(kFpgaImageEndpoint, bytes + offset, piece, moved, kBulkTimeoutMs);
    } catch (const ZqUsbDeviceException&) {
      if (budget == 0) throw;
      moved = -1;
    }
    if (moved == piece) {
      offset += static_cast<uint64_t>(piece);
      continue;
    }
    if (budget == 0) {
      throw MvException("FPGA RAM write bulk transfer returned an unexpected number of bytes.", moved);
    }
    // The failed piece is sent again: the FPGA takes only the whole bitstream.
    --budget;
    ZqMonotonicClock::SleepFor(std::chrono::seconds(1));
  }
  ZqMonotonicClock::SleepFor(std::chrono::milliseconds(200));
}
