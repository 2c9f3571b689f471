#pragma once

#include <core/spatialscanner/ScoreConfig.h>

// The score arithmetic of target candidates for a bare score value.
class TrackingScoreWrapper {
 public:
  explicit TrackingScoreWrapper(ScoreConfig config) : mConfig(config) {}

  // min(score + factor x increment, 1).
  float IncrementScore(float score, float factor) const;
  // score - decrement.
  float DecrementScore(float score) const;
  // The candidates' rules: active when score >= gone limit + 1e-8 and score > active limit - 1e-8
  // (in double); gone when score < gone limit + 1e-8.
  bool IsActive(float score) const;
  bool IsGone(float score) const;

 private:
  ScoreConfig mConfig;
};
