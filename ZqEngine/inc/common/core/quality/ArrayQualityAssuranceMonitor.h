#pragma once

#include <core/quality/MicrophoneClassification.h>

#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// The time constants of one quality-assurance instance: the audio one pass analyses, the time
// between two results (the step of the instance's clock and the unit of its scores), and the
// time over which a score runs from neutral to its bound.
struct ArrayQualityAssuranceMonitorSettings {
  ZqTimeInterval sampleLength;
  ZqTimeInterval interval;
  ZqTimeInterval scoreWindow;
};

// Smooths the verdicts of one microphone: faults lower the score of their classification, clean
// passes raise every score up to maxScore, and the smoothed verdict comes from the lowest score.
// A value type.
class MicrophoneClassificationScoreboard {
 public:
  // maxScore = window / interval in seconds, truncated; the seven fault scores start at 0.
  MicrophoneClassificationScoreboard(ZqTimeInterval interval, ZqTimeInterval window);

  void Score(MicrophoneClassification classification);
  // OK while no score is below 0, else the first of DEAD, EXTREME NOISY, NOISY, EXTREME HIGH,
  // EXTREME LOW, HIGH, LOW at the lowest score. Throws std::runtime_error "MicrophoneClassification
  // MicrophoneClassificationScoreboard::GetMicrophoneClassification() const: Unknown enum value."
  // when the lowest score belongs only to other classifications (GHOST, UNUSED).
  MicrophoneClassification GetMicrophoneClassification() const;
  void SetScore(MicrophoneClassification classification, int score);
  std::map<MicrophoneClassification, int32_t> GetMicrophoneClassificationScoreboard() const { return scores; }

  int32_t maxScore = 0;
  std::map<MicrophoneClassification, int32_t> scores;
};

// One scoreboard per channel for one quality-assurance calculator, the smoothed verdict per
// channel, and a clock that makes the instance stable from its fifth result on. Not locked: its
// owner serialises the calls.
class ArrayQualityAssuranceMonitor {
 public:
  explicit ArrayQualityAssuranceMonitor(std::shared_ptr<const ArrayQualityAssuranceMonitorSettings> settings);

  // Clock to zero, not stable, fresh scoreboards and OK verdicts for numberOfChannels channels.
  void InitDataStructures(int numberOfChannels);
  // One result further: the clock advances by the settings' interval.
  void ProgressTime();
  bool IsStable() const { return stable; }
  // True when this call finds the instance stable for the first time.
  bool IsStableInCurrentIteration() const;

  // ClassificationOr per channel over all instances, the accumulated verdict first. Throws
  // std::out_of_range for an instance with more channels than the first.
  static std::vector<MicrophoneClassification> CombineClassifications(
      std::vector<std::shared_ptr<ArrayQualityAssuranceMonitor>> monitors);
  // True for an empty list.
  static bool AllMonitorsAreStable(std::vector<std::shared_ptr<ArrayQualityAssuranceMonitor>> monitors);

  std::vector<MicrophoneClassification> classifications;
  ZqTimeInterval elapsedTime;
  mutable bool stable = false;
  std::vector<MicrophoneClassificationScoreboard> scoreboards;
  std::shared_ptr<const ArrayQualityAssuranceMonitorSettings> settings;
  ZqTimeInterval stabilityTime;
};

// Running means of the level and noise figures of every microphone of one array, for reports.
class MicrophoneMonitorArrayStatistics {
 public:
  MicrophoneMonitorArrayStatistics() = default;

  // Folds one result in (index = channel). The level means run over every update since the last
  // reset; the band means only over the updates whose verdict is neither EXTREME HIGH nor DEAD.
  // The correlation kurtosis is averaged over the updates that found the microphone NOISY.
  void UpdateStatistics(const std::vector<MicrophoneQualityInfo>& infos);
  // The time the statistics cover grows by interval (the owner adds one result's interval).
  void AdvanceTime(ZqTimeInterval interval) { elapsedTime += interval; }
  // average <- (average * count + value) / (count + 1).
  static void AddValueToAverage(double& average, double value, double count);
  bool StatisticsAreReady(ZqTimeInterval duration) const { return elapsedTime >= duration; }
  void Reset();
  const std::map<int, MicrophoneQualityInfo>& GetArrayStatistics() const { return microphoneAverages; }

  std::map<int, MicrophoneQualityInfo> microphoneAverages;
  std::map<int, double> noiseUpdateCounts;
  std::map<int, double> correlationUpdateCounts;
  ZqTimeInterval elapsedTime;
  int32_t updateCount = 0;
};
