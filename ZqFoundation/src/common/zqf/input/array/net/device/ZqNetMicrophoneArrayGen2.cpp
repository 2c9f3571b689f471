#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>
#include <zqf/input/array/net/device/ZqNetDebugMicrophoneArrayGen2.h>
#include <zqf/input/array/net/device/ZqNetProductionMicrophoneArrayGen2.h>

#include <stdexcept>

namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("ZqNetMicrophoneArrayGen2: not yet built"); }
}  // namespace

ZqNetMicrophoneArrayGen2::ZqNetMicrophoneArrayGen2(NetworkArrayInformation information)
    : mImpl(std::make_shared<ZqNetMicrophoneArrayGen2_Impl>(information)) {}
ZqNetMicrophoneArrayGen2::~ZqNetMicrophoneArrayGen2() = default;
std::string ZqNetMicrophoneArrayGen2::GetArrayIdentifier() const { return mImpl->ArrayAddress(); }
ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen2::GetArrayInformation() const { NotBuilt(); }
ZqMicrophoneArray::ArrayRuntimeInformation ZqNetMicrophoneArrayGen2::GetArrayRuntimeInformation() const { NotBuilt(); }
const ArrayDescription& ZqNetMicrophoneArrayGen2::GetArrayDescription() const { return mImpl->mDescription; }
std::pair<bool, std::string> ZqNetMicrophoneArrayGen2::MissingStaticFields() const { NotBuilt(); }
bool ZqNetMicrophoneArrayGen2::FullRebootSupported() const { NotBuilt(); }
void ZqNetMicrophoneArrayGen2::Reboot() { NotBuilt(); }
bool ZqNetMicrophoneArrayGen2::HasLEDControl() const { return true; }
void ZqNetMicrophoneArrayGen2::SetLEDColor(ZqColor, bool) { NotBuilt(); }
bool ZqNetMicrophoneArrayGen2::WaitForDeviceReady(int64_t) { return true; }
void ZqNetMicrophoneArrayGen2::StartStreaming() {}
void ZqNetMicrophoneArrayGen2::StopStreaming() {}
bool ZqNetMicrophoneArrayGen2::HasArrayAudioStream() const { return true; }
std::shared_ptr<ZqArrayAudioStream> ZqNetMicrophoneArrayGen2::CreateArrayAudioStream() { NotBuilt(); }
bool ZqNetMicrophoneArrayGen2::HasVideoCameraStream() const { return true; }
std::vector<std::shared_ptr<ZqVideoCamera>> ZqNetMicrophoneArrayGen2::GetVideoCameras() const { NotBuilt(); }
std::shared_ptr<ZqVideoStream> ZqNetMicrophoneArrayGen2::CreateVideoStream(std::shared_ptr<ZqVideoCamera>) { NotBuilt(); }
bool ZqNetMicrophoneArrayGen2::HasArraySensorStream() const { NotBuilt(); }
std::shared_ptr<ZqArraySensorStream> ZqNetMicrophoneArrayGen2::CreateSensorStream() { NotBuilt(); }
std::shared_ptr<ZqProductionMicrophoneArray> ZqNetMicrophoneArrayGen2::GetProductionMicrophoneArray() {
  return std::make_shared<ZqNetProductionMicrophoneArrayGen2>(this);
}
std::shared_ptr<ZqDebugMicrophoneArray> ZqNetMicrophoneArrayGen2::GetDebugMicrophoneArray() {
  return std::make_shared<ZqNetDebugMicrophoneArrayGen2>(this);
}
std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ZqNetMicrophoneArrayGen2::ListSupportedArrays() { NotBuilt(); }
int ZqNetMicrophoneArrayGen2::SensorStreamKind() const { NotBuilt(); }
