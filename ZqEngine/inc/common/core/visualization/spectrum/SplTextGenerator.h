#pragma once

#include <core/audio/effects/FFTValueTransformer.h>
#include <core/weightings/ZqWeightings.h>

#include <memory>
#include <mutex>
#include <string>

// The two-line sound-pressure-level text shown beside a listening beam: "Beam: " with the level
// of the latest spectrum of the beam's signal, a line feed, and "Omni: " with the array's overall
// level, both in the sound map's weighting ("dBA", "dBB", "dBC", "dB") or as a pressure in "mPa".
// A line waits on its own input ("Recalculating..."); a beam level of -1 reads
// "Initializing...", and a level of silence in dB (minus infinity, or -1000 and below: a stretch
// without sound) reads kNoLevel. Any thread; every operation holds one lock.
class SplTextGenerator {
 public:
  static constexpr float kNoValue = -1000.0f;
  static constexpr const char* kNoLevel = "no level";

  // Stores the weighting and forgets both values, so that both lines wait again.
  void SetWeighting(ZqWeightings::SoundWeighting weighting);
  // The omni level: dB, or Pa for the pascal weighting; kNoValue for none.
  void SetOmniValue(float value);
  void SetFFTValueSet(std::shared_ptr<FFTValueTransformer::FFTValueSet> set);
  // Throws std::runtime_error "Invalid weight value" for no weighting (or one outside 0 to 4)
  // while a value is known, and "dBB does not have a calculator" for the B weighting while a
  // spectrum is known.
  std::string GenerateText() const;
  // The first line alone, with its own label in place of "Beam" ("Noise: 55.2 dBA"); throws as
  // GenerateText does for the spectrum.
  std::string GenerateLevelLine(const std::string& label) const;

 private:
  // The level line of the spectrum, under the lock.
  std::string LevelLine(const std::string& label) const;

  mutable std::mutex mMutex;
  int mWeighting = -1;  // none yet
  float mOmniValue = kNoValue;
  std::shared_ptr<FFTValueTransformer::FFTValueSet> mValueSet;
};
