// The recovery of a generation-1 USB array whose firmware no longer starts.
#include <zqf/array/usb/device/ZqUsbArrayRecovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "ZqUsbLibUsbHotPlug.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// The erase steps through the production driver over the device's protocol driver.
class ProductionDevice : public ZqUsbArrayRecovery::Device {
 public:
  explicit ProductionDevice(const std::shared_ptr<ZqUsbDevice>& usbDevice) {
    usbDevice->Open();
    mDriver = ZqMorvaneDevice::CreateMorvaneDevice(
        usbDevice, [](std::chrono::milliseconds pause) { ZqMonotonicClock::SleepFor(pause); });
    mProduction = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(mDriver);
  }

  void ClearFlashProtection() override { mProduction->ClearFlashProtection(); }
  void EraseFlashChip() override { mProduction->EraseFlashChip(); }
  void EraseEepromChip() override { mProduction->EraseEepromChip(); }
  void UnlockEepromIdPage() override { mProduction->UnlockEepromIdPage(); }
  void WriteToEepromIdPage(uint16_t offset, std::shared_ptr<ZqDataBlock> data) override {
    mProduction->WriteToEepromIdPage(offset, std::move(data));
  }
  void LockEepromIdPage() override { mProduction->LockEepromIdPage(); }
  void Reset() override { mDriver->Reset(); }

 private:
  std::shared_ptr<ZqMorvaneDevice> mDriver;
  std::shared_ptr<ZqMorvaneProductionDevice> mProduction;
};

std::unique_ptr<ZqUsbArrayRecovery::Device> OpenProductionDevice(std::shared_ptr<ZqUsbDevice> usbDevice) {
  return std::make_unique<ProductionDevice>(usbDevice);
}

// The device the hot-plug source hands over to the waiting thread: the first exact match, or
// else the first at the target's place, which is taken only by the look after the one that first
// saw it, so that an exact match delivered along with it wins. Fixed once taken.
class HandOver {
 public:
  explicit HandOver(std::string targetLabel) : mTargetLabel(std::move(targetLabel)) {}

  // On the hot-plug source's workers.
  void Offer(const std::shared_ptr<ZqUsbDevice>& device) {
    if (ZqUsbUtils::IdentifyDeviceClass(device->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) return;
    const ZqUsbArrayRecovery::Match match = ZqUsbArrayRecovery::MatchTarget(mTargetLabel, *device);
    std::lock_guard<std::mutex> lock(mMutex);
    if (match == ZqUsbArrayRecovery::Match::Exact && !mExact) mExact = device;
    if (match == ZqUsbArrayRecovery::Match::SamePlace && !mSamePlace) mSamePlace = device;
  }

  // The device for the recovery, or none yet; the same device on every call once one came.
  std::shared_ptr<ZqUsbDevice> Take() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mTaken) return mTaken;
    if (mExact) {
      mTaken = mExact;
    } else if (mSamePlace && mSamePlaceSeen) {
      mTaken = mSamePlace;
    } else if (mSamePlace) {
      mSamePlaceSeen = true;
    }
    return mTaken;
  }

 private:
  const std::string mTargetLabel;
  std::mutex mMutex;
  std::shared_ptr<ZqUsbDevice> mExact;
  std::shared_ptr<ZqUsbDevice> mSamePlace;
  bool mSamePlaceSeen = false;
  std::shared_ptr<ZqUsbDevice> mTaken;
};

// Waits up to the recovery's wait for a device, looking every poll interval.
std::shared_ptr<ZqUsbDevice> AwaitDevice(HandOver& handOver) {
  const int64_t deadline = ZqMonotonicClock::NowNanoseconds() + ZqUsbArrayRecovery::kWaitNanoseconds;
  while (true) {
    if (std::shared_ptr<ZqUsbDevice> device = handOver.Take()) return device;
    const int64_t remaining = deadline - ZqMonotonicClock::NowNanoseconds();
    if (remaining <= 0) return nullptr;
    ZqMonotonicClock::SleepFor(
        std::chrono::nanoseconds(std::min(remaining, ZqUsbArrayRecovery::kHandOverPollNanoseconds)));
  }
}

// Asks the array discovery to let go of the array it holds for the device.
void MarkListedArrayForRemoval(const std::vector<std::shared_ptr<ZqMicrophoneArray>>& arrays,
                               const std::string& label) {
  const auto listed = std::find_if(arrays.begin(), arrays.end(), [&](const std::shared_ptr<ZqMicrophoneArray>& array) {
    return array && array->GetArrayIdentifier() == label;
  });
  if (listed == arrays.end()) return;
  if (auto* usbArray = dynamic_cast<ZqUsbMicrophoneArrayGen1*>(listed->get())) usbArray->MarkArrayForRemoval();
}

}  // namespace

ZqUsbArrayRecovery::Match ZqUsbArrayRecovery::MatchTarget(const std::string& targetLabel, ZqUsbDevice& device) {
  if (targetLabel.empty() || MakeUsbDeviceLabel(device) == targetLabel) return Match::Exact;
  const std::optional<ZqUsbDevicePlace> place = ParseUsbDeviceLabel(targetLabel);
  if (!place) return Match::None;
  const DeviceVendorAndProductId ids = device.GetDeviceDescriptor();
  const bool samePlace = device.GetBusNumber() == place->bus && device.GetPortNumber() == place->port &&
                         ids.vendorId == place->vendorId && ids.productId == place->productId;
  return samePlace ? Match::SamePlace : Match::None;
}

void ZqUsbArrayRecovery::Run(const Progress& progress, const std::string& targetLabel, Environment environment) {
  if (!environment.hotPlug) {
    environment.hotPlug = &ZqUsbLibUsbHotPlug::Start;
  }
  if (!environment.arrays) {
    environment.arrays = [] {
      return ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true)->GetMicrophoneArrays();
    };
  }
  if (!environment.openDevice) environment.openDevice = &OpenProductionDevice;

  progress(0.0, "Discovering array...");

  // The source goes last, after the device that came through it; the hand-over outlives both.
  const auto handOver = std::make_shared<HandOver>(targetLabel);
  const std::unique_ptr<ZqUsbMicrophoneArrayDiscovery::HotPlugSource> source =
      environment.hotPlug([handOver](std::shared_ptr<ZqUsbDevice> device) { handOver->Offer(device); },
                          [](std::shared_ptr<ZqUsbDevice>) {}, 4);

  const std::shared_ptr<ZqUsbDevice> usbDevice = AwaitDevice(*handOver);
  if (!usbDevice) {
    progress(0.0, "ERROR: no usb array was found");
    throw ZqException(ZqErrorKind::NotFound, "No usb array was found");
  }

  progress(0.3, "Found array. Erasing...");
  MarkListedArrayForRemoval(environment.arrays(), MakeUsbDeviceLabel(*usbDevice));
  ZqMonotonicClock::SleepFor(std::chrono::nanoseconds(kReleasePauseNanoseconds));

  progress(0.4, "Opening device...");
  const std::unique_ptr<Device> device = environment.openDevice(usbDevice);

  progress(0.5, "Erasing flash chip...");
  device->ClearFlashProtection();
  device->EraseFlashChip();

  progress(0.6, "Erasing EEPROM chip...");
  device->EraseEepromChip();

  progress(0.7, "Unlocking EEPROM ID page...");
  device->UnlockEepromIdPage();

  progress(0.8, "Erasing EEPROM ID page...");
  auto zeros = std::make_shared<ZqHeapDataBlock>(kIdPageBytes, std::nullopt);
  zeros->Zero();
  device->WriteToEepromIdPage(0, std::move(zeros));
  device->LockEepromIdPage();

  progress(0.9, "Rebooting device...");
  device->Reset();

  progress(1.0, "Done");
}

void ZqUsbMicrophoneArrayGen1::ZombieVitalize(std::function<void(double, std::string)> progress,
                                              const std::string& targetLabel) {
  ZqUsbArrayRecovery::Run(progress, targetLabel);
}
