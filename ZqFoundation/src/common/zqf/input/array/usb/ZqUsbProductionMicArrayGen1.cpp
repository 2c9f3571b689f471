#include <zqf/input/array/usb/ZqUsbProductionMicArrayGen1.h>

#include <zqf/input/array/ZqMicrophoneArray.h>
#include <zqf/input/array/usb/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/input/camera/lens/CameraLens.h>
#include <zqf/json/schema/Builder.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/parameter/ZqParameterDescription.h>
#include <zqf/usb/morvane/ZqMorvaneDevice.h>
#include <zqf/usb/morvane/ZqMorvaneHostContext.h>

#include "zqf/input/array/usb/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <utility>

namespace {

[[noreturn]] void NotSupported(const char* operation) {
  throw ZqMicrophoneArray::APINotSupportedException(std::string("'") + operation + "' is not supported");
}

}  // namespace

ZqUsbProductionMicArrayGen1::ZqUsbProductionMicArrayGen1(ZqUsbMicrophoneArrayGen1* array) : mArray(array) {}

std::vector<std::shared_ptr<const CameraLens>> ZqUsbProductionMicArrayGen1::GetCameraCalibration() const {
  return mArray->mImpl->GetCameraCalibrationCache();
}

void ZqUsbProductionMicArrayGen1::WriteCameraCalibration(std::vector<std::shared_ptr<const CameraLens>> lenses) {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mArray->mImpl;
  {
    std::lock_guard<std::mutex> lock(impl.hostContextMutex);
    ZqMorvaneHostContext context(impl.GetCachedHostContext());
    context.SetCameraCalibration(lenses);
    impl.device->SetHostContext(context.Encode());
    // The next reader fetches what was written.
    impl.hostContextCache.reset();
    impl.cameraCalibrationCache.clear();
  }
  mArray->Reboot();
}

std::vector<std::shared_ptr<const CameraLens>> ZqUsbProductionMicArrayGen1::GetCameraLenses() {
  return GetCameraCalibration();
}

void ZqUsbProductionMicArrayGen1::SetCameraLenses(std::vector<std::shared_ptr<const CameraLens>> lenses) {
  WriteCameraCalibration(std::move(lenses));
}

std::vector<std::shared_ptr<const ZqParameterDescription>> ZqUsbProductionMicArrayGen1::ListFactorySettings() {
  NotSupported("ListFactorySettings");
}

Json::Schema::Schema<Json::Schema::Object> ZqUsbProductionMicArrayGen1::GetFactorySettingsSchema() {
  NotSupported("GetFactorySettingsSchema");
}

std::map<std::string, std::string> ZqUsbProductionMicArrayGen1::ReadFactorySettings() {
  NotSupported("ReadFactorySettings");
}

std::string ZqUsbProductionMicArrayGen1::WriteFactorySettings(std::map<std::string, std::string>) {
  NotSupported("WriteFactorySettings");
}

void ZqUsbProductionMicArrayGen1::VitalizeArray() { NotSupported("VitalizeArray"); }
