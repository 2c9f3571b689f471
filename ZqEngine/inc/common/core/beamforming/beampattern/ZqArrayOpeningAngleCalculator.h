#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/numeric/FrequencyRange.h>

#include <memory>
#include <utility>

class BeamformingConfiguration;
class StreamGroupSource;

namespace ZqDsp {
class BeampatternCalculationArrayData;
}

using ZqAnglef = ZqAngle<float>;

// How wide the main lobe of a source's beam is at a frequency: the opening angle is half the
// angular width between the points where the level has fallen by a dB value below the peak, for a
// beam steered 10 m straight ahead, horizontally (x) and vertically (y); the beam spacing is twice
// it. Results are (horizontal, vertical).
//
// The dB value and the frequency can each be locked once for the calculator's life; the
// operations that take a locked value as an argument are then refused (std::runtime_error
// "<signature>: ... is locked for this calculator instance."), and those that need a value that
// is not locked are refused too ("<signature>: ... has not been set."). Locking the frequency
// prepares the beampattern data once; operations with a frequency argument prepare it anew on each
// call. The source is not kept alive: once it is gone every result is (0, 0). One owner sets
// up and queries a calculator; it holds no lock.
class ZqArrayOpeningAngleCalculator {
 public:
  ZqArrayOpeningAngleCalculator(std::shared_ptr<StreamGroupSource> source,
                                std::shared_ptr<const BeamformingConfiguration> configuration);
  ~ZqArrayOpeningAngleCalculator();

  void SetAndLockDbLevel(float levelDropDb);
  // The preparation's errors reach the caller and leave the frequency unlocked.
  void SetAndLockFrequency(FrequencyType<double> frequency);

  std::pair<ZqAnglef, ZqAnglef> GetOpeningAngles() const;
  std::pair<ZqAnglef, ZqAnglef> GetOpeningAnglesForFrequency(FrequencyType<double> frequency) const;
  std::pair<ZqAnglef, ZqAnglef> GetOpeningAnglesForDbLevel(float levelDropDb) const;
  std::pair<ZqAnglef, ZqAnglef> GetOpeningAnglesForFrequencyAndDbLevel(FrequencyType<double> frequency,
                                                                       float levelDropDb) const;

  // Twice the opening angles of the operation with the same suffix, with its errors.
  std::pair<ZqAnglef, ZqAnglef> GetBeamSpacing() const;
  std::pair<ZqAnglef, ZqAnglef> GetBeamSpacingForFrequency(FrequencyType<double> frequency) const;
  std::pair<ZqAnglef, ZqAnglef> GetBeamSpacingForDbLevel(float levelDropDb) const;
  std::pair<ZqAnglef, ZqAnglef> GetBeamSpacingForFrequencyAndDbLevel(FrequencyType<double> frequency,
                                                                     float levelDropDb) const;

 private:
  std::pair<ZqAnglef, ZqAnglef> Calculate(FrequencyType<double> frequency, float levelDropDb) const;

  std::weak_ptr<StreamGroupSource> mSource;
  std::shared_ptr<const BeamformingConfiguration> mConfiguration;
  float mDbLevel = 0.0f;
  bool mDbLevelLocked = false;
  double mFrequency = 0.0;
  bool mFrequencyLocked = false;
  std::shared_ptr<const ZqDsp::BeampatternCalculationArrayData> mArrayData;
};
