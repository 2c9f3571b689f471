#pragma once

#include <core/healthcheck/DetachedSweeper.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The frequency band of one health evaluation, in Hz; not validated.
struct ArrayHealthFrequencyBand {
  float lowerCutoffFrequency = 0.0f;
  float upperCutoffFrequency = 0.0f;

  static ArrayHealthFrequencyBand Create(float lower, float upper) { return {lower, upper}; }
};

// Note the order: BAD is 1, WARN is 2.
enum class ArrayHealthClassification : int32_t { Good = 0, Bad = 1, Warn = 2 };

// "GOOD", "BAD" or "WARN".
std::string ToString(ArrayHealthClassification classification);

// The outcome of one evaluation (one band, one direction): how much the main lobe widened and
// the side lobes rose when the auto-disabled microphones were left out, with both sweeps (linear
// mean powers, one per sweep angle). Not changed after construction; shared.
class ArrayHealthIndicatorInstance {
 public:
  ArrayHealthIndicatorInstance(ArrayHealthFrequencyBand frequencyBand, DetachedSweeper::EvaluatedDirection direction,
                               ZqAngle<float> mainlobeWidthIncrease, float sidelobeLevelIncrease,
                               std::vector<ZqAngle<float>> sweepAngles, std::vector<float> sweepWithAllMicrophones,
                               std::vector<float> sweepWithDisabledMicrophones);

  // Bad beyond 4 degrees of widening or unless the rise is at most 6 dB (not-a-number is Bad),
  // Warn beyond 3 degrees or 4.5 dB, Good otherwise; all comparisons strict.
  ArrayHealthClassification GetArrayHealthClassification() const;

  const ArrayHealthFrequencyBand& GetFrequencyBand() const { return mFrequencyBand; }
  DetachedSweeper::EvaluatedDirection GetEvaluatedDirection() const { return mEvaluatedDirection; }
  ZqAngle<float> GetMainlobeWidthIncrease() const { return mMainlobeWidthIncrease; }
  float GetSidelobeLevelIncrease() const { return mSidelobeLevelIncrease; }
  const std::vector<ZqAngle<float>>& GetSweepAngles() const { return mSweepAngles; }
  const std::vector<float>& GetSweepWithAllMicrophones() const { return mSweepWithAllMicrophones; }
  const std::vector<float>& GetSweepWithDisabledMicrophones() const { return mSweepWithDisabledMicrophones; }

 private:
  ArrayHealthFrequencyBand mFrequencyBand;
  DetachedSweeper::EvaluatedDirection mEvaluatedDirection;
  ZqAngle<float> mMainlobeWidthIncrease;
  float mSidelobeLevelIncrease;
  std::vector<ZqAngle<float>> mSweepAngles;
  std::vector<float> mSweepWithAllMicrophones;
  std::vector<float> mSweepWithDisabledMicrophones;
};

// The health of one array: one instance per completed evaluation, by identifier. The array is
// Bad when an evaluation is Bad, else Warn when one is Warn, else Good (also without results).
class ArrayHealthIndicator {
 public:
  using ResultsMap = std::map<uint64_t, std::shared_ptr<ArrayHealthIndicatorInstance>>;

  explicit ArrayHealthIndicator(std::string arraySerialNumber);

  // Replaces an instance of the same identifier.
  void AddResult(unsigned long id, std::shared_ptr<ArrayHealthIndicatorInstance> result);
  const ResultsMap& GetArrayHealthResultsMap() const { return mResults; }
  std::string GetArraySerialNumber() const { return mArraySerialNumber; }
  ArrayHealthClassification GetArrayHealthClassification() const;

  // {"ArrayHealthIndicatorInstances": [per instance in identifier order: "UpperCutoffFrequency",
  // "LowerCutoffFrequency", "EvaluatedDirection" (0 or 1), "MainlobeWidthIncreaseInDegrees",
  // "SidelobeLevelIncreaseInDb", "SweepAnglesInDegrees", "SweepWithAllMicrophones",
  // "SweepWithDisabledMicrophones"], "ArrayHealthClassification": "GOOD", "WARN" or "BAD"}.
  ZqKeyValueList AsList() const;

 private:
  std::string mArraySerialNumber;
  ResultsMap mResults;
};
