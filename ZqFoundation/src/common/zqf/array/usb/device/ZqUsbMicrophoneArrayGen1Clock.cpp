// Setting and regulating the device clock of a generation-1 USB array.
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>

#include <zqf/array/usb/driver/ZqMorvaneDevice.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/time/ZqTimestamp.h>
#include <zqf/usb/access/ZqUsbDeviceException.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include "zqf/array/usb/device/ZqUsbMicrophoneArrayGen1_Impl.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr int64_t kTrimMaximum = 32766;
constexpr int64_t kTrimMinimum = -32767;
constexpr int64_t kResetsBeforeReboot = 10;

// The device keeps its clock values big-endian.
std::shared_ptr<ZqDataBlock> BigEndianBlock(uint64_t value, std::size_t bytes) {
  auto block = ZqHeapDataBlock::Create(bytes);
  auto* data = static_cast<uint8_t*>(block->Data());
  for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  return block;
}

// The driver assembles the eight bytes of a clock read little-endian.
int64_t FromDeviceOrder(int64_t value) { return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(value))); }

int64_t RoundHalfAwayFromZero(double value) { return static_cast<int64_t>(std::llround(value)); }

}  // namespace

// Error average.

void ZqUsbArrayErrorAverage::Add(double value) {
  const int64_t now = ZqTimestamp::Now().GetNanoSeconds();
  std::lock_guard<std::mutex> lock(mMutex);
  mSamples.emplace_back(now, value);
  mSum += value;
  while (mSamples.size() > 1 && now - mSamples.front().first > kWindowNanoseconds) {
    mSum -= mSamples.front().second;
    mSamples.pop_front();
  }
}

double ZqUsbArrayErrorAverage::Mean() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSamples.empty() ? 0.0 : mSum / static_cast<double>(mSamples.size());
}

bool ZqUsbArrayErrorAverage::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mSamples.empty();
}

void ZqUsbArrayErrorAverage::Clear() {
  std::lock_guard<std::mutex> lock(mMutex);
  mSamples.clear();
  mSum = 0.0;
}

// Regulator.

ZqUsbArrayClockRegulator::ZqUsbArrayClockRegulator() : mLastUpdateNanoseconds(ZqMonotonicClock::NowNanoseconds()) {}

void ZqUsbArrayClockRegulator::Reset() {
  std::lock_guard<std::mutex> lock(mMutex);
  mIntegral = mDerivative = mPreviousError = mLastOutput = 0.0;
  mLastUpdateNanoseconds = ZqMonotonicClock::NowNanoseconds();

  Gains gains;
  const std::filesystem::path file =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / kOverrideFileName;
  std::error_code error;
  if (std::filesystem::exists(file, error) && !error) {
    const auto content = ZqIoUtils::GetFileContentAsDatablock(file.string());
    const std::shared_ptr<ZqValue> parsed =
        ZqJsonParser::ParseAsZqValue(ZqBufferIoStream::Open(content, ZqStream::Read), -1);
    const ZqKeyValueList& list = parsed->GetKeyValueList();
    gains.proportional = list.GetDefault("PRegulator", ZqValue(kDefaultProportionalGain)).GetDouble();
    gains.integral = list.GetDefault("IRegulator", ZqValue(kDefaultIntegralGain)).GetDouble();
    gains.derivative = list.GetDefault("DRegulator", ZqValue(kDefaultDerivativeGain)).GetDouble();
    mLastUpdateNanoseconds = ZqMonotonicClock::NowNanoseconds();
  }
  mGains = gains;
  mErrorAverage.Clear();
  mFilteredRoundTrip = -1.0;
  mLinkDelay = 0.0;
  mSecondTrimDue = true;
}

ZqUsbArrayClockRegulator::Output ZqUsbArrayClockRegulator::Update() {
  std::lock_guard<std::mutex> lock(mMutex);
  const bool fromSamples = !mErrorAverage.IsEmpty();
  const double error = mErrorAverage.Mean();
  const int64_t now = ZqMonotonicClock::NowNanoseconds();
  const double dt = static_cast<double>(now - mLastUpdateNanoseconds) * 1e-9;
  if (dt >= 1e-6) {
    mLastUpdateNanoseconds = now;
    mIntegral += dt * error;
    mDerivative = (error - mPreviousError) / dt;
    mLastOutput = mGains.proportional * error + mGains.integral * mIntegral + mGains.derivative * mDerivative;
    mPreviousError = error;
  }
  return Output{mLastOutput, fromSamples};
}

void ZqUsbArrayClockRegulator::TakeHalfRoundTrip(double halfRoundTripSeconds) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mFilteredRoundTrip == -1.0) {
    mLinkDelay = halfRoundTripSeconds;
    mFilteredRoundTrip = halfRoundTripSeconds;
    return;
  }
  mFilteredRoundTrip += 0.005 * (halfRoundTripSeconds - mFilteredRoundTrip);
  const double step = std::abs(0.001 * mFilteredRoundTrip);
  mLinkDelay += halfRoundTripSeconds >= mLinkDelay ? step : -step;
}

double ZqUsbArrayClockRegulator::GetLinkDelay() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLinkDelay;
}

void ZqUsbArrayClockRegulator::AddError(double errorSeconds) {
  std::lock_guard<std::mutex> lock(mMutex);
  mErrorAverage.Add(errorSeconds);
}

ZqMicrophoneArray::RegulationParameters ZqUsbArrayClockRegulator::GetParameters() const {
  std::lock_guard<std::mutex> lock(mMutex);
  const double trim = std::round(static_cast<double>(kTrimScale) * mLastOutput) / 65534.0 + 0.5;
  return {mErrorAverage.Mean(), mLinkDelay, trim};
}

ZqUsbArrayClockRegulator::Gains ZqUsbArrayClockRegulator::GetGains() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mGains;
}

bool ZqUsbArrayClockRegulator::TakeSecondTrimDue() { return mSecondTrimDue.exchange(false); }

// The array's clock operations.

bool ZqUsbMicrophoneArrayGen1::TimingSupported() const { return true; }

void ZqUsbMicrophoneArrayGen1::SetRegulationEnabled(bool enabled) { mImpl->regulationEnabled.exchange(enabled); }

bool ZqUsbMicrophoneArrayGen1::RegulationEnabled() const {
  return mImpl->regulationEnabled.load() && mImpl->timingActive.load();
}

ZqMicrophoneArray::RegulationParameters ZqUsbMicrophoneArrayGen1::GetRegulationParameters() const {
  return mImpl->regulator.GetParameters();
}

void ZqUsbMicrophoneArrayGen1::SetTime(ZqTimestamp time) {
  static constexpr const char* kSignature = "virtual void ZqUsbMicrophoneArrayGen1::SetTime(ZqTimestamp)";
  const double linkDelay = std::get<1>(GetRegulationParameters());
  const int64_t period =
      ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(GetSamplerate()).GetNanoSeconds();
  // The multiple of the sample period nearest to the delay-corrected time, a tie going up.
  int64_t value = static_cast<int64_t>(static_cast<double>(time.GetNanoSeconds()) - linkDelay * 1e9);
  value += period / 2;
  value -= value % period;
  const auto block = BigEndianBlock(static_cast<uint64_t>(value), 8);

  if (!mImpl->timingActive.load()) return;
  try {
    std::lock_guard<std::mutex> lock(mImpl->deviceMutex);
    if (mImpl->timingActive.load()) GetMorvaneDevice()->SetTime(MvTime::NewTime, block);
  } catch (const ZqUsbDeviceException& e) {
    if (e.IsPipeError()) {
      ZqPrintError("%s: 'Data out' endpoint is stalled: %s", kSignature, e.what());
      try {
        GetMorvaneDevice()->ClearDataEndpointHalts();
        ZqPrintMessage("Data endpoint stall(s) cleared.");
      } catch (const std::exception& clearing) {
        ZqPrintError("%s: Failed to clear data endpoint stall(s): %s", kSignature, clearing.what());
      }
    } else if (!e.IsNoDevice()) {
      ZqPrintWarning("%s", e.what());
    }
  } catch (const std::exception& e) {
    ZqPrintWarning("%s", e.what());
  }
}

void ZqUsbMicrophoneArrayGen1::RegulateTime() {
  ZqUsbMicrophoneArrayGen1_Impl& impl = *mImpl;
  const ZqUsbArrayClockRegulator::Output output = impl.regulator.Update();
  const int64_t trim = RoundHalfAwayFromZero(output.value * ZqUsbArrayClockRegulator::kTrimScale);

  if (trim > kTrimMaximum || trim < kTrimMinimum) {
    ++impl.resetCounter;
    if (impl.resetCounter <= kResetsBeforeReboot) {
      ZqPrintMessage("%s: Reset timing: weight1 %d", impl.GetLabel().c_str(), static_cast<int>(trim));
      impl.regulator.Reset();
      SetTime(ZqTimestamp::Now());
    } else {
      ZqPrintError(
          "%s, Reset timing failed 10 times in a row. Something is serious wrong with the array. Rebooting it.",
          impl.GetLabel().c_str());
      Reboot();
    }
    return;
  }
  // The first step after a reset has no clock error to work on and is in range whatever the
  // clock does: only a step that regulated on measured errors ends a row of resets.
  if (output.fromSamples) impl.resetCounter = 0;

  if (!impl.timingActive.load()) return;

  const int64_t start = ZqMonotonicClock::NowNanoseconds();
  int64_t deviceClock = 0;
  {
    std::lock_guard<std::mutex> lock(impl.deviceMutex);
    if (!impl.timingActive.load()) return;
    deviceClock = FromDeviceOrder(GetMorvaneDevice()->GetTime(MvTime::SystemTime));
  }
  const int64_t end = ZqMonotonicClock::NowNanoseconds();
  const double halfRoundTrip = static_cast<double>(end - start) * 0.5 * 1e-9;

  impl.regulator.TakeHalfRoundTrip(halfRoundTrip);
  const double linkDelay = impl.regulator.GetLinkDelay();
  // A read that took unusually long says more about the link than about the clock.
  if (halfRoundTrip < 1.25 * linkDelay) {
    const double error = (ZqTimestamp::Now() - ZqTimestamp(deviceClock)).GetSeconds() - linkDelay;
    impl.regulator.AddError(error);
  }

  const auto trimBlock = BigEndianBlock(static_cast<uint16_t>(static_cast<int16_t>(trim)), 2);
  if (impl.regulator.TakeSecondTrimDue() && impl.timingActive.load()) {
    std::lock_guard<std::mutex> lock(impl.deviceMutex);
    if (impl.timingActive.load()) {
      GetMorvaneDevice()->SetTime(MvTime::PeriodWeight0, BigEndianBlock(ZqUsbArrayClockRegulator::kSecondTrimValue, 2));
    }
  }
  if (impl.timingActive.load()) {
    std::lock_guard<std::mutex> lock(impl.deviceMutex);
    if (impl.timingActive.load()) GetMorvaneDevice()->SetTime(MvTime::PeriodWeight1, trimBlock);
  }
}
