#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include "ZqMorvaneDeviceGen1_1_0_Impl.h"

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

ZqMorvaneDeviceGen1_1_0::ZqMorvaneDeviceGen1_1_0(std::shared_ptr<ZqUsbDevice> usbDevice)
    : ZqMorvaneDevice(usbDevice), impl_(std::make_unique<ZqMorvaneDeviceGen1_1_0_Impl>()) {
  if (ZqUsbUtils::IdentifyDeviceClass(usbDevice->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw ZqException("This implementation should only be run with a Morvane USB device");
  }
}

ZqMorvaneDeviceGen1_1_0::~ZqMorvaneDeviceGen1_1_0() = default;

void ZqMorvaneDeviceGen1_1_0::_PublicApiGate() {
  if (impl_->upgradeInProgress.load()) throw MvException("Firmware upgrade in progress.", -1);
}

void ZqMorvaneDeviceGen1_1_0::_SetUpgradeInProgress(bool inProgress) { impl_->upgradeInProgress.store(inProgress); }

bool ZqMorvaneDeviceGen1_1_0::_ApiAvailabilityCheck(const char* operationName) {
  if (impl_->loadedState.load() == MvLoadedState::FullyLoaded) return true;
  ZqPrintWarning("Device is not fully loaded. '%s' not supported at this time.", operationName);
  return false;
}

MvUpgradeProgressHandle* ZqMorvaneDeviceGen1_1_0::_GetHandle() { return &impl_->progressHandle; }

MvLoadedState ZqMorvaneDeviceGen1_1_0::_GetLoadedState() { return impl_->loadedState.load(); }

void ZqMorvaneDeviceGen1_1_0::_SetLoadedState(MvLoadedState state) { impl_->loadedState.store(state); }

bool ZqMorvaneDeviceGen1_1_0::HasAudioStream() { return true; }

bool ZqMorvaneDeviceGen1_1_0::HasVideoStream() { return true; }
