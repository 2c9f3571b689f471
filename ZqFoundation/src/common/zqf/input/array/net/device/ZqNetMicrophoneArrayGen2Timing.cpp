#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/input/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <stdexcept>

namespace {
[[noreturn]] void NotBuilt() { throw std::logic_error("ZqNetMicrophoneArrayGen2 timing: not yet built"); }
}  // namespace

bool ZqNetMicrophoneArrayGen2::TimingSupported() const { NotBuilt(); }
void ZqNetMicrophoneArrayGen2::SetTime(ZqTimestamp) { NotBuilt(); }
void ZqNetMicrophoneArrayGen2::SetRegulationEnabled(bool) { NotBuilt(); }
bool ZqNetMicrophoneArrayGen2::RegulationEnabled() const { NotBuilt(); }
ZqMicrophoneArray::RegulationParameters ZqNetMicrophoneArrayGen2::GetRegulationParameters() const { NotBuilt(); }
void ZqNetMicrophoneArrayGen2::RegulateTime() { NotBuilt(); }
double ZqNetMicrophoneArrayGen2::GetSamplerate() const { return mImpl->GetSamplerate(); }
bool ZqNetMicrophoneArrayGen2::DynamicSamplerateSupported() const { return false; }
void ZqNetMicrophoneArrayGen2::AddTransitTime(ZqTimeInterval) { NotBuilt(); }
double ZqNetMicrophoneArrayGen2_Impl::GetSamplerate() { NotBuilt(); }
void ZqNetMicrophoneArrayGen2_Impl::AddTimeSample(ZqTimestamp, ZqTimestamp) { NotBuilt(); }
