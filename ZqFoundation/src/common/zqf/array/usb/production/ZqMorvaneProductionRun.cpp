#include "ZqMorvaneProductionRun.h"

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/log/ZqLog.h>

#include <exception>
#include <utility>

ZqMorvaneBusyDeviceGuard::ZqMorvaneBusyDeviceGuard(std::shared_ptr<ZqMorvaneDevice> device)
    : device_(std::move(device)) {
  // A run already holding the flag keeps it: its gate refuses this one before anything is set.
  device_->_PublicApiGate();
  device_->_SetUpgradeInProgress(true);
}

ZqMorvaneBusyDeviceGuard::~ZqMorvaneBusyDeviceGuard() {
  try {
    device_->_SetUpgradeInProgress(false);
  } catch (const std::exception& e) {
    // The generations set the flag with a plain store; a device that refused it here would
    // already have refused it in the constructor.
    ZqPrintError("Could not clear the upgrade-in-progress flag: %s", e.what());
  }
}

ZqMorvaneRunProgress::ZqMorvaneRunProgress(MvUpgradeProgressHandle& handle) : handle_(handle) {
  handle_.currentStep = nullptr;
}

ZqMorvaneRunProgress::~ZqMorvaneRunProgress() {
  handle_.enabled = false;
  handle_.currentStep = nullptr;
}

void ZqMorvaneRunProgress::Install() { handle_.currentStep = &step_; }

void ZqMorvaneRunProgress::SetRange(float begin, float end, const std::string& text) {
  step_.begin = begin;
  step_.end = end;
  step_.text = text;
}

void ZqMorvaneRunProgress::Report(const std::string& text, float fraction) const {
  if (handle_.callback != nullptr) handle_.callback(text.c_str(), handle_.context, fraction);
}
