#include <core/visualization/spectrum/SplTextGenerator.h>

#include <cstdio>

void SplTextGenerator::SetWeighting(ZqWeightings::SoundWeighting weighting) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWeighting = weighting;
}

void SplTextGenerator::SetOmniValue(float value) {
  std::lock_guard<std::mutex> lock(mMutex);
  mOmniValue = value;
}

void SplTextGenerator::SetFFTValueSet(std::shared_ptr<const void> set) {
  std::lock_guard<std::mutex> lock(mMutex);
  mValueSet = std::move(set);
}

std::string SplTextGenerator::GenerateText() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!(mOmniValue > kNoValue)) {
    return {};
  }
  char text[64];
  switch (mWeighting) {
    case ZqWeightings::AWeighting:
      std::snprintf(text, sizeof(text), "%.1f dB(A)", mOmniValue);
      break;
    case ZqWeightings::BWeighting:
      std::snprintf(text, sizeof(text), "%.1f dB(B)", mOmniValue);
      break;
    case ZqWeightings::CWeighting:
      std::snprintf(text, sizeof(text), "%.1f dB(C)", mOmniValue);
      break;
    case ZqWeightings::NoWeightingPa:
      std::snprintf(text, sizeof(text), "%.3g Pa", mOmniValue);
      break;
    default:
      std::snprintf(text, sizeof(text), "%.1f dB", mOmniValue);
      break;
  }
  return text;
}
