// Writing the controller and FPGA images.

#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/usb/morvane/production/ZqMorvaneProductionDeviceGen1_1_4.h>

#include <zqf/usb/morvane/MvApiNotSupportedException.h>

#include <string>

void ZqMorvaneProductionDeviceGen1_1_0::_WriteFpgaImageToFlash(MvFpgaImage, bool) const {
  throw MvApiNotSupportedException(std::string("_WriteFpgaImageToFlash") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_WriteControllerImageToFlash(std::shared_ptr<ZqDataBlock>, bool) const {
  throw MvApiNotSupportedException(std::string("_WriteControllerImageToFlash") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_0::_InvalidateCurrentControllerBootImage() const {
  throw MvApiNotSupportedException(std::string("_InvalidateCurrentControllerBootImage") + " is not supported");
}

void ZqMorvaneProductionDeviceGen1_1_4::WriteFpgaImageToRam(MvFpgaImage) {
  throw MvApiNotSupportedException(std::string("WriteFpgaImageToRam") + " is not supported");
}
