/*
 * Turns sound levels into short display lines for a beam and for an omni value, in the unit of the
 * chosen weighting. The setters store the inputs and the Generate methods format them, all under
 * mMutex. Until a value has arrived for the current weighting, its line shows a waiting text
 * instead of a number.
 */
#include <core/visualization/spectrum/SplTextGenerator.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// The omni line indexes this table with the weighting itself, so the order must follow the enum
// values.
constexpr const char* kUnits[] = {"dBA", "dBB", "dBC", "dB", "mPa"};
constexpr const char* kInvalidWeighting = "Invalid weight value";

// A level of silence, as a stretch of a recording that could not be read gives: minus infinity,
// or the -1000 dB that stands for no power, is no readout.
bool Silent(float levelDb) { return std::isinf(levelDb) || levelDb <= SplTextGenerator::kNoValue; }

// The value in fixed notation with one decimal, at least four characters wide, a space and
// the unit.
std::string Level(float value, const char* unit) {
  // The longest float in this format has 39 digits before the point, so 64 characters are enough.
  char text[64];
  std::snprintf(text, sizeof(text), "%4.1f %s", static_cast<double>(value), unit);
  return text;
}

}  // namespace

// Values computed for the old weighting are discarded, or they would be shown with the new unit.
void SplTextGenerator::SetWeighting(ZqWeightings::SoundWeighting weighting) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWeighting = weighting;
  mValueSet.reset();
  mOmniValue = kNoValue;
}

void SplTextGenerator::SetOmniValue(float value) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOmniValue = value;
}

void SplTextGenerator::SetFFTValueSet(std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
  std::lock_guard<std::mutex> lock(mMutex);
  mValueSet = std::move(set);
}

std::string SplTextGenerator::GenerateText() const {
  std::lock_guard<std::mutex> lock(mMutex);
  // LevelLine expects the lock to be held; GenerateLevelLine would lock the mutex a second time.
  const std::string beam = LevelLine("Beam");
  std::string omni = "Omni: ";
  // Tested before Silent, which would also accept kNoValue and report silence instead of a pending
  // value.
  if (mOmniValue == kNoValue || std::isnan(mOmniValue)) {
    omni += "Recalculating...";
  } else if (mWeighting != ZqWeightings::NoWeightingPa && Silent(mOmniValue)) {
    omni += kNoLevel;
  } else {
    // Guards the table index below.
    if (mWeighting < 0 || mWeighting > 4) throw std::runtime_error(kInvalidWeighting);
    // Pressure is shown in thousandths: 0.02 becomes "20.0 mPa".
    omni += Level(mWeighting == ZqWeightings::NoWeightingPa ? mOmniValue * 1000.0f : mOmniValue, kUnits[mWeighting]);
  }
  return beam + "\n" + omni;
}

std::string SplTextGenerator::GenerateLevelLine(const std::string& label) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return LevelLine(label);
}

// The caller must hold mMutex. A weighting without a calculator throws, but only once a value set
// is present.
std::string SplTextGenerator::LevelLine(const std::string& label) const {
  std::string beam = label + ": ";
  if (!mValueSet) {
    beam += "Recalculating...";
  } else {
    float value = 0.0f;
    const char* unit = "";
    switch (mWeighting) {
      case -1:
        throw std::runtime_error(kInvalidWeighting);
      case ZqWeightings::AWeighting:
        value = static_cast<float>(mValueSet->GetData<FFTValueTransformer::FFTValueSet::AWeightedData>().level);
        unit = kUnits[0];
        break;
      case ZqWeightings::BWeighting:
        throw std::runtime_error("dBB does not have a calculator");
      case ZqWeightings::CWeighting:
        value = static_cast<float>(mValueSet->GetData<FFTValueTransformer::FFTValueSet::CWeightedData>().level);
        unit = kUnits[2];
        break;
      case ZqWeightings::NoWeighting:
        value = static_cast<float>(mValueSet->GetData<FFTValueTransformer::FFTValueSet::NoWeightedData>().level);
        unit = kUnits[3];
        break;
      case ZqWeightings::NoWeightingPa:
        value = static_cast<float>(mValueSet->GetData<FFTValueTransformer::FFTValueSet::PaData>().level * 1000.0);
        unit = kUnits[4];
        break;
      default:
        break;
    }
    // NaN needs its own test, because it fails every comparison in Silent and would be printed.
    if (value == -1.0f || std::isnan(value)) {
      beam += "Initializing...";
    } else if (mWeighting != ZqWeightings::NoWeightingPa && Silent(value)) {
      beam += kNoLevel;
    } else {
      beam += Level(value, unit);
    }
  }
  return beam;
}
