#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/value/ZqKeyValueList.h>

// The score settings of target candidates: how often the score is updated, how much it rises and
// falls per update, and the scores at which a candidate counts as active and as gone. A value,
// copied freely.
//
// Key-value form: "timePerScore" (seconds), "scoreDecrement", "scoreIncrement",
// "scoreIsActiveLimit", "scoreIsGoneLimit" (numbers).
struct ScoreConfig {
  ZqTimeInterval timePerScore;
  float scoreIncrement = 0.0f;
  float scoreDecrement = 0.0f;
  float scoreIsActiveLimit = 0.0f;
  float scoreIsGoneLimit = 0.0f;

  // All zero.
  ScoreConfig() = default;
  // With the intervals in seconds: increment = timePerScore / referenceInterval x incrementRate,
  // decrement likewise with decrementRate, active limit = timeToActive / referenceInterval, gone
  // limit = -(timeToGone / referenceInterval). Throws std::invalid_argument "ScoreConfig::ScoreConfig(
  // ZqTimeInterval, ZqTimeInterval, ZqTimeInterval, ZqTimeInterval, float, float): input time
  // intervals where negative" when any interval is negative.
  ScoreConfig(ZqTimeInterval timePerScore, ZqTimeInterval referenceInterval, ZqTimeInterval timeToActive,
              ZqTimeInterval timeToGone, float incrementRate, float decrementRate);
  // "timePerScore" defaults to 0; the other four keys are required (ZqKeyValueList::Get's error).
  explicit ScoreConfig(const ZqKeyValueList& list);

  ZqKeyValueList AsList() const;

  bool operator==(const ScoreConfig&) const = default;
};
