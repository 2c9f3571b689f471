#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <stdexcept>

void ZqNetMicrophoneArrayGen2_Impl::WriteCameraRegister(int, uint16_t, bool) {
  throw std::logic_error("WriteCameraRegister: not yet built");
}
void ZqNetMicrophoneArrayGen2_Impl::SetInternalCameraAutoExposure(bool) {}
void ZqNetMicrophoneArrayGen2_Impl::InitializeInternalCamera(bool) {}
