// Construction, identity, information, static data, reboot and the companions of a generation-1
// USB array.
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/usb/device/ZqUsbDebugMicArrayGen1.h>
#include <zqf/array/usb/device/ZqUsbInternalVideoCameraGen1.h>
#include <zqf/array/usb/device/ZqUsbProductionMicArrayGen1.h>
#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/lens/CameraLensBugfix.h>
#include <zqf/camera/video/ZqMipiVideoCameraDiscovery.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/usb/access/ZqUsbDevice.h>
#include <zqf/usb/access/ZqUsbUtils.h>

#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kFamily = "usb-gen1";

}  // namespace

ZqUsbMicrophoneArrayGen1::ZqUsbMicrophoneArrayGen1(std::shared_ptr<ZqMorvaneDevice> device,
                                                   ZqMipiVideoCameraDiscovery& cameras)
    : ZqUsbMicrophoneArray(device),
      mImpl(std::make_shared<ZqUsbMicrophoneArrayGen1_Impl>(device, cameras, MakeRemovalMarker())) {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  const std::shared_ptr<ZqUsbDevice> usb = device->GetUsbDevice();
  if (ZqUsbUtils::IdentifyDeviceClass(usb->GetDeviceDescriptor()) != ZqUsbUtils::MorvaneArray) {
    throw std::runtime_error("Unsupported Vendor ID. Not a morvane device");
  }

  const std::shared_ptr<ZqUsbInterface> data = usb->GetInterface(0);
  usb->ClaimInterface(data);
  usb->ClearInterfaceHalts(data->number);

  try {
    const std::shared_ptr<ZqDataBlock> block = OverriddenDeviceConfigPath.empty()
                                                   ? device->GetDeviceConfig()
                                                   : ZqIoUtils::GetFileContentAsDatablock(OverriddenDeviceConfigPath);
    if (block) {
      const std::string serial = GetArrayInformation().serialNumber;
      impl.description = ArrayDescription(block, serial, impl.LookUpAudioCalibration());
    }
  } catch (const std::exception& e) {
    ZqPrintMessage("Failed to load device config: %s", e.what());
  }
  if (!impl.description.Good()) {
    const ArrayInformation information = GetArrayInformation();
    impl.description = ArrayDescription("NN", information.firmwareVersion, information.serialNumber,
                                        information.articleNumber, nullptr);
  }

  const std::string serial = GetArrayInformation().serialNumber;
  if (serial.starts_with("FNU-7-")) {
    const std::vector<std::shared_ptr<const CameraLens>> lenses = {impl.LookUpCameraCalibration(0, serial),
                                                                   impl.LookUpCameraCalibration(1, serial)};
    for (std::shared_ptr<ZqVideoCamera>& camera : impl.mipiCameras.GetVideoCameras(lenses)) {
      impl.cameras.push_back(std::move(camera));
    }
  } else {
    std::vector<ArrayDescription::Component> components =
        impl.description.GetComponents(ArrayDescription::Component::Camera);
    std::stable_sort(components.begin(), components.end(),
                     [](const auto& a, const auto& b) { return a.instanceId < b.instanceId; });
    for (std::size_t i = 0; i < components.size(); ++i) {
      const ArrayDescription::Component& component = components[i];
      impl.cameras.push_back(std::make_shared<ZqUsbInternalVideoCameraGen1>(
          serial + " - " + component.partName + "(" + component.name + ")", device, component,
          impl.LookUpCameraCalibration(i, serial), impl.MakeRingBufferErrorCallback()));
    }
  }

  // Units whose lenses were stored with the sensor offset reversed are repaired once; writing
  // the lenses reboots the array.
  const std::string repairSerial = GetArrayInformation().serialNumber;
  if (CameraLensBugfix::IsFlaggedForSensorOffsetReversedFix(repairSerial)) {
    ZqUsbProductionMicArrayGen1 production(this);
    const std::vector<std::shared_ptr<const CameraLens>> lenses = production.GetCameraCalibration();
    const bool unrepaired = std::any_of(lenses.begin(), lenses.end(), [](const auto& lens) {
      return !lens->HasBugfix(CameraLensErrata::SensorOffsetReversed);
    });
    if (unrepaired) {
      std::vector<std::shared_ptr<const CameraLens>> repaired;
      for (const auto& lens : lenses) {
        repaired.push_back(std::make_shared<const CameraLens>(CameraLensBugfix::FixSensorOffsetReversed(lens->AsList()),
                                                              repairSerial));
      }
      production.WriteCameraCalibration(std::move(repaired));
    }
  }
}

ZqUsbMicrophoneArrayGen1::~ZqUsbMicrophoneArrayGen1() {
  try {
    const std::shared_ptr<ZqUsbDevice> usb = GetMorvaneDevice()->GetUsbDevice();
    if (!usb->IsDisconnected()) {
      const std::shared_ptr<ZqUsbInterface> data = usb->GetInterface(0);
      if (data->claimed) usb->ReleaseInterface(data);
    }
  } catch (const std::exception& e) {
    ZqPrintWarning("%s: Unable to release data interface at teardown: %s",
                   "virtual ZqUsbMicrophoneArrayGen1::~ZqUsbMicrophoneArrayGen1()", e.what());
  }
}

std::string ZqUsbMicrophoneArrayGen1::GetArrayIdentifier() const { return mImpl->GetLabel(); }

ZqMicrophoneArray::ArrayInformation ZqUsbMicrophoneArrayGen1::GetArrayInformation() const {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  {
    std::lock_guard<std::mutex> lock(impl.cacheMutex);
    if (!impl.information.family.empty()) return impl.information;
  }
  const MvVersion version = impl.device->GetDeviceVersion();
  ArrayInformation information;
  information.identifier = GetArrayIdentifier();
  information.family = kFamily;
  information.serialNumber = version.serialNumber;
  information.articleNumber = version.articleNumber;
  information.revisionNumber = version.revisionNumber;
  information.firmwareVersion = version.firmware;
  information.staticConfigurationVersion = version.config;
  {
    std::lock_guard<std::mutex> lock(impl.cacheMutex);
    impl.minimumFirmwareVersion = version.minFirmware;
  }
  if (impl.device->GetDeviceStatus().deviceUpgrading) information.firmwareVersion = ZqVersion(0, 0, 0, "");
  std::lock_guard<std::mutex> lock(impl.cacheMutex);
  impl.information = information;
  return information;
}

ZqMicrophoneArray::ArrayRuntimeInformation ZqUsbMicrophoneArrayGen1::GetArrayRuntimeInformation() const {
  std::lock_guard<std::mutex> lock(mImpl->cacheMutex);
  if (mImpl->runtimeIdentifier.empty()) mImpl->runtimeIdentifier = GetArrayIdentifier();
  return ArrayRuntimeInformation{mImpl->runtimeIdentifier};
}

const ArrayDescription& ZqUsbMicrophoneArrayGen1::GetArrayDescription() const { return mImpl->description; }

std::pair<bool, std::string> ZqUsbMicrophoneArrayGen1::MissingStaticFields() const {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  MvDeviceStatus status;
  try {
    status = impl.device->GetDeviceStatus();
  } catch (const ZqMorvaneDevice::MvException&) {
    return {true, "Missing device status from firmware"};
  }
  if (!status.fpgaLoaded) return {true, "FPGA not finished loading"};
  if (OverriddenDeviceConfigPath.empty()) {
    bool hasConfig = false;
    try {
      hasConfig = impl.device->HasDeviceConfig();
    } catch (const ZqMorvaneDevice::MvException&) {
      return {true, "Failed to retrieve data from the array"};
    }
    if (!hasConfig) return {true, "No product static data found"};
  }
  if (!impl.description.Good()) return {true, "Product static data is invalid"};
  if (HasVideoCameraStream() && !impl.LookUpCameraCalibration(0, "")) {
    ZqPrintWarning("no camera calibration, even though the array has camera");
    return {false, "Missing camera calibration"};
  }
  if (HasArraySensorStream() && impl.LookUpSensorCalibration().GetList().IsEmpty()) {
    ZqPrintWarning("no sensor calibration, even though the array has sensors");
    return {false, "Missing sensor calibration"};
  }
  return {false, ""};
}

bool ZqUsbMicrophoneArrayGen1::FullRebootSupported() const { return true; }

void ZqUsbMicrophoneArrayGen1::Reboot() { mImpl->device->Reset(); }

bool ZqUsbMicrophoneArrayGen1::SupportsFirmwareUpgrade() const { return true; }

bool ZqUsbMicrophoneArrayGen1::FirmwareUpgradeInProgress() const { return mImpl->upgradeInProgress.load(); }

bool ZqUsbMicrophoneArrayGen1::RequiresSingleArrayFirmwareUpgrade() const { return false; }

std::shared_ptr<ZqProductionMicrophoneArray> ZqUsbMicrophoneArrayGen1::GetProductionMicrophoneArray() {
  return std::make_shared<ZqUsbProductionMicArrayGen1>(this);
}

std::shared_ptr<ZqDebugMicrophoneArray> ZqUsbMicrophoneArrayGen1::GetDebugMicrophoneArray() {
  return std::make_shared<ZqUsbDebugMicArrayGen1>(this);
}

bool ZqUsbMicrophoneArrayGen1::HasDeviceStatusAndHealth() const {
  return GetMorvaneDevice()->HasDeviceStatusAndHealth();
}

std::string ZqUsbMicrophoneArrayGen1::GetDeviceStatusAsJson() const {
  return GetMorvaneDevice()->GetDeviceStatusAsJson();
}

void ZqUsbMicrophoneArrayGen1::CheckArrayHealth() const { GetMorvaneDevice()->CheckArrayHealth(); }

bool ZqUsbMicrophoneArrayGen1::VerifyUSBControllerBoot() const {
  try {
    return mImpl->device->GetDeviceVersion().valid;
  } catch (const ZqMorvaneDevice::MvException&) {
    return false;
  }
}

void ZqUsbMicrophoneArrayGen1::ResetArrayInformation() {
  std::lock_guard<std::mutex> lock(mImpl->cacheMutex);
  mImpl->information = ArrayInformation();
}
