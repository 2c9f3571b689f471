#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen1_Impl.h>

#include <zqf/input/camera/lens/CameraLens.h>

#include <stdexcept>

ZqNetMicrophoneArrayGen1_Impl::ZqNetMicrophoneArrayGen1_Impl(const ZqNetworkArrayInformation& information)
    : ZqNetArrayGen1Record(information), mInformation(information) {}
ZqNetMicrophoneArrayGen1_Impl::~ZqNetMicrophoneArrayGen1_Impl() = default;
std::shared_ptr<const CameraLens> ZqNetMicrophoneArrayGen1_Impl::GetCameraLens(const std::string&) {
  throw std::logic_error("ZqNetMicrophoneArrayGen1_Impl: not yet built");
}
