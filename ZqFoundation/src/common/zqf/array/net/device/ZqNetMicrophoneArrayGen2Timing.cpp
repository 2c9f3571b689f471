#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2_Impl.h>

#include <zqf/array/net/protocol/ZqNetArrayGen2Names.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace Names = ZqNetArrayGen2Names;

constexpr const char* kSetTimeSignature = "virtual void ZqNetMicrophoneArrayGen2::SetTime(ZqTimestamp)";
constexpr const char* kRegulateTimeSignature = "virtual void ZqNetMicrophoneArrayGen2::RegulateTime()";

constexpr double kProportionalGain = 600.0;
constexpr double kDerivativeGain = 0.5;
constexpr int16_t kBaseLowFrequencyWeight = 16384;
// The low-frequency weight register takes 1 to 32766; 0 and 32767 or more count as saturated.
constexpr double kWeightScale = 32767.0;
constexpr int32_t kHighestWeight = 32766;
constexpr int32_t kLowestWeight = 1;
// Saturated steps after the last restart that are clamped and written; the next one restarts.
constexpr int32_t kSaturationsBeforeRestart = 100;

// The rates the regulation knows: the value name of "sampleMode" and the rate's weight and gain.
struct RegulatedRate {
  double rateHz;
  const char* frequencyValue;
  uint16_t highFrequencyWeight;
  double integralGain;
};

// In the order in which RegulateTime tests them.
constexpr RegulatedRate kRegulatedRates[] = {
    {44100.0, Names::Value::kSampleModeFrequency44100, 10000, 100.0},
    {16537.5, Names::Value::kSampleModeFrequency16537_5, 1900, 500.0},
    {33075.0, Names::Value::kSampleModeFrequency33075, 900, 100.0},
    {22050.0, Names::Value::kSampleModeFrequency22050, 22000, 100.0},
};

const RegulatedRate* RegulatedRateOf(double rateHz) {
  for (const auto& rate : kRegulatedRates) {
    if (rate.rateHz == rateHz) return &rate;
  }
  return nullptr;
}

double RateOfCode(uint16_t sampleRateCode) {
  switch (sampleRateCode) {
    case 0xFFFF:
      return -1.0;
    case 1:
    case 3:
      return 44100.0;
    default:
      return 33075.0;  // 0, 2 and every other code
  }
}

// The weight that `base` and the regulation output give, rounded halves away from zero; kept
// within 32 bits so that a wild output still reads as a saturated one.
int32_t WeightOf(double base, double output) {
  const double weight = base + std::round(base * output);
  if (std::isnan(weight)) return static_cast<int32_t>(base);
  if (weight >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (weight <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(weight);
}

// Puts `value` as `width` bytes, most significant first, at the register's address.
void PutBigEndian(std::vector<uint8_t>& image, const ArrayNetworkRegisterDescription& description, uint64_t value,
                  int width) {
  const long long address = description.byteOffset;
  if (address < 0 || address + width > static_cast<long long>(image.size())) {
    throw std::out_of_range("Register " + description.name + " lies outside the register image");
  }
  for (int i = 0; i < width; ++i) {
    image[static_cast<size_t>(address + i)] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  }
}

// The rate the flash field "sampleMode" holds; none when no value pair matches or the field
// cannot be read.
std::optional<double> DecodeSampleMode(const ArrayNetworkRegisterMapping& map, const ZqDataBlock& block,
                                       const std::string& arrayType) {
  try {
    const auto field = map.GetFlashFieldDescription(Names::FlashField::kSampleMode);
    if (field.startAddress < 0 || static_cast<uint64_t>(field.startAddress) >= block.Size()) return std::nullopt;
    const uint8_t stored = static_cast<const uint8_t*>(block.Data())[field.startAddress];
    const double defaultRateHz = arrayType.rfind("S", 0) == 0 ? 44100.0 : 16537.5;
    const std::pair<const char*, double> candidates[] = {
        {Names::Value::kSampleModeFrequency16537_5, 16537.5},
        {Names::Value::kSampleModeFrequency44100, 44100.0},
        {Names::Value::kSampleModeFrequency33075, 33075.0},
        {Names::Value::kSampleModeFrequencyDefault16537_5, defaultRateHz},
        {Names::Value::kSampleModeFrequency48000, 48000.0},
        {Names::Value::kSampleModeFrequency22050, 22050.0},
    };
    for (const auto& [frequencyValue, rateHz] : candidates) {
      for (const char* regulation : {Names::Value::kSampleModeRegulationOff, Names::Value::kSampleModeRegulationOn}) {
        if (map.BuildFlashFieldValueFromFields(Names::FlashField::kSampleMode, {frequencyValue, regulation}) ==
            stored) {
          return rateHz;
        }
      }
    }
  } catch (const std::exception&) {
    // A missing field or value name: undecodable like an unknown value.
  }
  return std::nullopt;
}

}  // namespace

// ---- the record ----

double ZqNetMicrophoneArrayGen2_Impl::GetSamplerate() {
  {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    if (mSampleRateHz > 0) return mSampleRateHz;
  }
  double rateHz = RateOfCode(mInformation.sampleRateCode);
  if (mRegisterMap.HasLoadedFile()) {
    const auto block = GetFlashFieldBlock();
    if (rateHz == -1.0) {
      const auto decoded = DecodeSampleMode(mRegisterMap, *block, mArrayType);
      if (!decoded) throw std::runtime_error("Could not determine samplerate");
      rateHz = *decoded;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mCacheMutex);
    mSampleRateHz = rateHz;
  }
  if (const RegulatedRate* settings = RegulatedRateOf(rateHz)) {
    std::lock_guard<std::mutex> lock(mTimingMutex);
    mOffsetWindow = std::make_unique<OffsetWindow>();
    mHighFrequencyWeight = settings->highFrequencyWeight;
    mIntegralGain = settings->integralGain;
    mLastRegulationNanoseconds = ZqMonotonicClock::NowNanoseconds();
    mProportionalGain = kProportionalGain;
    mDerivativeGain = kDerivativeGain;
    mIntegral = 0.0;
    mDerivative = 0.0;
    mPreviousOffset = 0.0;
    mRegulationOutput = 0.0;
    mBaseLowFrequencyWeight = kBaseLowFrequencyWeight;
  }
  return rateHz;
}

void ZqNetMicrophoneArrayGen2_Impl::AddTimeSample(ZqTimestamp hostReceiveTime, ZqTimestamp arrayTime) {
  // The difference of the whole counts is exact (a double of the counts is not); an array time
  // that is far off wraps instead of overflowing.
  const auto difference = static_cast<long long>(static_cast<unsigned long long>(hostReceiveTime.GetNanoSeconds()) -
                                                 static_cast<unsigned long long>(arrayTime.GetNanoSeconds()));
  std::lock_guard<std::mutex> lock(mTimingMutex);
  mOffsetWindow->Add(static_cast<double>(difference) * 1e-9 - mTransitCompensationSeconds);
}

void ZqNetMicrophoneArrayGen2_Impl::AddTransitTime(ZqTimeInterval roundTrip) {
  const double halfSeconds = static_cast<double>(roundTrip.GetNanoSeconds()) * 5e-10;
  std::lock_guard<std::mutex> lock(mTimingMutex);
  if (mTransitAverage == -1.0) {
    mTransitCompensationSeconds = halfSeconds;
    mTransitAverage = halfSeconds;
    return;
  }
  const double average = mTransitAverage + (halfSeconds - mTransitAverage) * 0.005;
  // The compensation follows the samples slowly, by a thousandth of the average per sample.
  const double step = std::fabs(0.001 * average);
  if (halfSeconds > mTransitCompensationSeconds) {
    mTransitCompensationSeconds += step;
  } else if (halfSeconds < mTransitCompensationSeconds) {
    mTransitCompensationSeconds -= step;
  }
  mTransitAverage = average;
}

bool ZqNetMicrophoneArrayGen2_Impl::TimingSupported() const {
  return mRegisterMap.HasLoadedFile() && mRegisterMap.HasRegisterDescription(Names::Register::kResetTime);
}

void ZqNetMicrophoneArrayGen2_Impl::SetTime(ZqTimestamp time) {
  try {
    double compensationSeconds = 0.0;
    {
      std::lock_guard<std::mutex> lock(mTimingMutex);
      compensationSeconds = mTransitCompensationSeconds;
    }
    std::vector<uint8_t> image = ZeroRegisterImage();
    const long long nanoseconds = (time - compensationSeconds).GetNanoSeconds();
    const long long period =
        ArrayDescription::AudioNetworkProtocol::GetSamplePeriodForArraySampleRate(GetSamplerate()).GetNanoSeconds();
    // The nearest whole sample period.
    long long value = nanoseconds + period / 2;
    value -= value % period;
    const auto resetTime = mRegisterMap.GetRegisterDescription(Names::Register::kResetTime);
    PutBigEndian(image, resetTime, static_cast<uint64_t>(value), 8);
    WriteRegisterWithRetry(5, image.data(), static_cast<int>(resetTime.size), static_cast<int>(resetTime.byteOffset),
                           false);
  } catch (const std::exception& e) {
    ZqPrintWarning("%s : %s", kSetTimeSignature, e.what());
  }
}

int32_t ZqNetMicrophoneArrayGen2_Impl::ComputeLowFrequencyWeight() {
  std::lock_guard<std::mutex> lock(mTimingMutex);
  const double offsetSeconds = mOffsetWindow->Mean();
  const int64_t now = ZqMonotonicClock::NowNanoseconds();
  const double dtSeconds = static_cast<double>(now - mLastRegulationNanoseconds) * 1e-9;
  // Two steps closer than a microsecond keep the previous output.
  if (dtSeconds >= 1e-6) {
    mLastRegulationNanoseconds = now;
    mIntegral += dtSeconds * offsetSeconds;
    mDerivative = (offsetSeconds - mPreviousOffset) / dtSeconds;
    mRegulationOutput = mProportionalGain * offsetSeconds + mIntegralGain * mIntegral + mDerivativeGain * mDerivative;
    mPreviousOffset = offsetSeconds;
  }
  return WeightOf(mBaseLowFrequencyWeight, mRegulationOutput);
}

void ZqNetMicrophoneArrayGen2_Impl::RegulateTime() {
  if (mRegulationStartPending) {
    const double rateHz = GetSamplerate();
    const RegulatedRate* settings = RegulatedRateOf(rateHz);
    if (settings == nullptr) {
      ZqPrintWarning("%s unsupported samplerate %f", kRegulateTimeSignature, rateHz);
      return;
    }
    WriteRegisterFields(Names::Register::kSampleMode, {settings->frequencyValue, Names::Value::kSampleModeRegulationOn},
                        1);
    mRegulationStartPending = false;
    return;
  }

  int32_t lowFrequencyWeight = ComputeLowFrequencyWeight();
  if (lowFrequencyWeight > kHighestWeight || lowFrequencyWeight < kLowestWeight) {
    if (lowFrequencyWeight > kHighestWeight) {
      ZqPrintError("RegulateTime WARNING ip: %s has offset on max. This may be destructive for timing",
                   ArrayAddress().c_str());
      lowFrequencyWeight = kHighestWeight;
    } else {
      ZqPrintError("RegulateTime WARNING ip: %s has offset on min. This may be destructive for timing",
                   ArrayAddress().c_str());
      lowFrequencyWeight = kLowestWeight;
    }
    if (mSaturationCount++ >= kSaturationsBeforeRestart) {
      {
        std::lock_guard<std::mutex> lock(mTimingMutex);
        mIntegral = 0.0;
        mDerivative = 0.0;
        mPreviousOffset = 0.0;
        mRegulationOutput = 0.0;
        mLastRegulationNanoseconds = ZqMonotonicClock::NowNanoseconds();
        mOffsetWindow->Clear();
        mTransitAverage = -1.0;
        mTransitCompensationSeconds = 0.0;
        mRegulationStartPending = true;
        mSaturationCount = 0;
      }
      SetTime(ZqTimestamp::Now());
      return;
    }
  }

  uint16_t highFrequencyWeight = 0;
  {
    std::lock_guard<std::mutex> lock(mTimingMutex);
    highFrequencyWeight = mHighFrequencyWeight;
  }
  const auto high = mRegisterMap.GetRegisterDescription(Names::Register::kMicTimingHighFreqWeight);
  const auto low = mRegisterMap.GetRegisterDescription(Names::Register::kMicTimingLowFreqWeight);
  std::vector<uint8_t> image = ZeroRegisterImage();
  PutBigEndian(image, high, highFrequencyWeight, 2);
  PutBigEndian(image, low, static_cast<uint16_t>(lowFrequencyWeight), 2);
  // The map places the low-frequency weight right after the high-frequency one: one write.
  WriteRegisterWithRetry(1, image.data(), static_cast<int>(high.size + low.size), static_cast<int>(high.byteOffset),
                         false);
}

ZqMicrophoneArray::RegulationParameters ZqNetMicrophoneArrayGen2_Impl::GetRegulationParameters() const {
  std::lock_guard<std::mutex> lock(mTimingMutex);
  const double base = mBaseLowFrequencyWeight;
  return {mOffsetWindow->Mean(), mTransitCompensationSeconds,
          (std::round(mRegulationOutput * base) + base) / kWeightScale};
}

// ---- the device ----

bool ZqNetMicrophoneArrayGen2::TimingSupported() const { return mImpl->TimingSupported(); }
void ZqNetMicrophoneArrayGen2::SetTime(ZqTimestamp time) { mImpl->SetTime(time); }
void ZqNetMicrophoneArrayGen2::SetRegulationEnabled(bool enabled) { mImpl->SetRegulationEnabled(enabled); }
bool ZqNetMicrophoneArrayGen2::RegulationEnabled() const { return mImpl->RegulationEnabled(); }
ZqMicrophoneArray::RegulationParameters ZqNetMicrophoneArrayGen2::GetRegulationParameters() const {
  return mImpl->GetRegulationParameters();
}
void ZqNetMicrophoneArrayGen2::RegulateTime() { mImpl->RegulateTime(); }
double ZqNetMicrophoneArrayGen2::GetSamplerate() const { return mImpl->GetSamplerate(); }
bool ZqNetMicrophoneArrayGen2::DynamicSamplerateSupported() const { return false; }
void ZqNetMicrophoneArrayGen2::AddTransitTime(ZqTimeInterval roundTrip) { mImpl->AddTransitTime(roundTrip); }
