#pragma once

#include <core/weightings/ZqWeightings.h>

#include <memory>
#include <mutex>
#include <string>

// The sound-level text shown beside the listening beam: the overall level of the watched source
// in its weighting. This form writes the level alone ("62.4 dB(A)", "0.031 Pa"), or nothing
// without one. Any thread; the inputs are kept under one lock.
class SplTextGenerator {
 public:
  static constexpr float kNoValue = -1000.0f;

  void SetWeighting(ZqWeightings::SoundWeighting weighting);
  // The displayed level: dB, or Pa for the pascal weighting; kNoValue for none.
  void SetOmniValue(float value);
  // The latest spectrum (kept for the band levels).
  void SetFFTValueSet(std::shared_ptr<const void> set);
  std::string GenerateText() const;

 private:
  mutable std::mutex mMutex;
  int mWeighting = -1;  // none yet
  float mOmniValue = kNoValue;
  std::shared_ptr<const void> mValueSet;
};
