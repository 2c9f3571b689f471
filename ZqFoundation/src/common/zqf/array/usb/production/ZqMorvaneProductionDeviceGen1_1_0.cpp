#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>

#include "ZqMorvaneProductionDeviceGen1_1_0_Impl.h"

#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_10.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_12.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_7.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_8.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/usb/access/ZqUsbDevice.h>

#include <exception>

namespace {

// Run by every generation constructor once its parent's constructor has run.
void CheckMorvaneDevice(const ZqMorvaneProductionDevice& productionDevice) {
  const std::shared_ptr<ZqMorvaneDevice> device = productionDevice.GetMorvaneDevice();
  const std::shared_ptr<ZqUsbDevice> usbDevice = device ? device->GetUsbDevice() : nullptr;
  if (!usbDevice || !ZqMorvaneDevice::IsSupportedDevice(usbDevice)) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

}  // namespace

ZqMorvaneProductionDeviceGen1_1_0::ZqMorvaneProductionDeviceGen1_1_0(std::shared_ptr<ZqMorvaneDevice> device)
    : ZqMorvaneProductionDevice(std::move(device)), impl_(new ZqMorvaneProductionDeviceGen1_1_0_Impl()) {
  CheckMorvaneDevice(*this);
}

ZqMorvaneProductionDeviceGen1_1_0::~ZqMorvaneProductionDeviceGen1_1_0() {
  if (impl_ && impl_->streaming) {
    try {
      ZqMorvaneProductionDeviceGen1_1_0::StopRawStreaming();
    } catch (const std::exception& error) {
      ZqPrintWarning("Stopping the raw stream of a closing production device failed: %s", error.what());
    } catch (...) {
      ZqPrintWarning("Stopping the raw stream of a closing production device failed.");
    }
  }
  impl_.reset();
}

ZqMorvaneProductionDeviceGen1_1_4::ZqMorvaneProductionDeviceGen1_1_4(std::shared_ptr<ZqMorvaneDevice> device)
    : ZqMorvaneProductionDeviceGen1_1_0(std::move(device)) {
  CheckMorvaneDevice(*this);
}

ZqMorvaneProductionDeviceGen1_1_7::ZqMorvaneProductionDeviceGen1_1_7(std::shared_ptr<ZqMorvaneDevice> device)
    : ZqMorvaneProductionDeviceGen1_1_4(std::move(device)) {
  CheckMorvaneDevice(*this);
}

ZqMorvaneProductionDeviceGen1_1_8::ZqMorvaneProductionDeviceGen1_1_8(std::shared_ptr<ZqMorvaneDevice> device)
    : ZqMorvaneProductionDeviceGen1_1_7(std::move(device)) {
  CheckMorvaneDevice(*this);
}

ZqMorvaneProductionDeviceGen1_1_10::ZqMorvaneProductionDeviceGen1_1_10(std::shared_ptr<ZqMorvaneDevice> device)
    : ZqMorvaneProductionDeviceGen1_1_8(std::move(device)) {
  CheckMorvaneDevice(*this);
}

ZqMorvaneProductionDeviceGen1_1_12::ZqMorvaneProductionDeviceGen1_1_12(std::shared_ptr<ZqMorvaneDevice> device)
    : ZqMorvaneProductionDeviceGen1_1_10(std::move(device)) {
  CheckMorvaneDevice(*this);
}

// Does nothing from generation 1.4 on: no gate, nothing sent.
void ZqMorvaneProductionDeviceGen1_1_4::SwitchToState(MvControllerState) const {}

bool ZqMorvaneProductionDeviceGen1_1_4::SupportsDeviceMocking() const { return true; }

bool ZqMorvaneProductionDeviceGen1_1_4::SupportsRegisterAccessViaDataEndpoint() const { return true; }

bool ZqMorvaneProductionDeviceGen1_1_4::SupportsFlashAccessViaDataEndpoint() const { return true; }

bool ZqMorvaneProductionDeviceGen1_1_4::SupportsWritingFpgaImageToRam() const { return true; }

bool ZqMorvaneProductionDeviceGen1_1_4::HasDeviceNodeList() const { return true; }

bool ZqMorvaneProductionDeviceGen1_1_10::HasRegisterUpdateLock() const { return true; }

bool ZqMorvaneProductionDeviceGen1_1_10::HasFpgaRegisterList() const { return true; }

bool ZqMorvaneProductionDeviceGen1_1_12::SupportsProtoAutoExposureCalculation() const { return true; }
