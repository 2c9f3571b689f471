#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen1.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>
#include <zqf/input/array/net/device/ZqNetDebugMicrophoneArrayGen1.h>
#include <zqf/input/array/net/device/ZqNetProductionMicrophoneArrayGen1.h>

#include <stdexcept>

namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("ZqNetMicrophoneArrayGen1: not yet built"); }
}  // namespace

ZqNetMicrophoneArrayGen1::ZqNetMicrophoneArrayGen1(NetworkArrayInformation information)
    : mImpl(std::make_shared<ZqNetMicrophoneArrayGen1_Impl>(information)) {}
ZqNetMicrophoneArrayGen1::~ZqNetMicrophoneArrayGen1() = default;
std::string ZqNetMicrophoneArrayGen1::GetArrayIdentifier() const { return mImpl->mInformation.address; }
ZqMicrophoneArray::ArrayInformation ZqNetMicrophoneArrayGen1::GetArrayInformation() const { NotBuilt(); }
ZqMicrophoneArray::ArrayRuntimeInformation ZqNetMicrophoneArrayGen1::GetArrayRuntimeInformation() const { NotBuilt(); }
const ArrayDescription& ZqNetMicrophoneArrayGen1::GetArrayDescription() const { return mImpl->mDescription; }
std::pair<bool, std::string> ZqNetMicrophoneArrayGen1::MissingStaticFields() const { NotBuilt(); }
void ZqNetMicrophoneArrayGen1::Reboot() { MarkArrayForRediscovery(); }
double ZqNetMicrophoneArrayGen1::GetSamplerate() const { NotBuilt(); }
bool ZqNetMicrophoneArrayGen1::DynamicSamplerateSupported() const { return false; }
bool ZqNetMicrophoneArrayGen1::WaitForDeviceReady(int64_t) { return true; }
void ZqNetMicrophoneArrayGen1::StartStreaming() {}
void ZqNetMicrophoneArrayGen1::StopStreaming() {}
bool ZqNetMicrophoneArrayGen1::HasArrayAudioStream() const { return true; }
std::shared_ptr<ZqArrayAudioStream> ZqNetMicrophoneArrayGen1::CreateArrayAudioStream() { NotBuilt(); }
bool ZqNetMicrophoneArrayGen1::HasVideoCameraStream() const { return true; }
std::vector<std::shared_ptr<ZqVideoCamera>> ZqNetMicrophoneArrayGen1::GetVideoCameras() const { NotBuilt(); }
std::shared_ptr<ZqVideoStream> ZqNetMicrophoneArrayGen1::CreateVideoStream(std::shared_ptr<ZqVideoCamera>) { NotBuilt(); }
std::shared_ptr<ZqProductionMicrophoneArray> ZqNetMicrophoneArrayGen1::GetProductionMicrophoneArray() {
  return std::make_shared<ZqNetProductionMicrophoneArrayGen1>(this);
}
std::shared_ptr<ZqDebugMicrophoneArray> ZqNetMicrophoneArrayGen1::GetDebugMicrophoneArray() {
  return std::make_shared<ZqNetDebugMicrophoneArrayGen1>(this);
}
std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ZqNetMicrophoneArrayGen1::ListSupportedArrays() { NotBuilt(); }
