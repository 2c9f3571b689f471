/*
 * Turns times and rates into the steps and limits of a score, expressed in units of the reference
 * interval, and carries them to and from a key-value list. AsList writes the same five keys that
 * the list constructor reads, so a stored configuration can be rebuilt without the intervals it
 * came from.
 */
#include <core/spatialscanner/ScoreConfig.h>

#include <zqf/value/ZqValue.h>

#include <stdexcept>
#include <string>

ScoreConfig::ScoreConfig(ZqTimeInterval timePerScoreInterval, ZqTimeInterval referenceInterval,
                         ZqTimeInterval timeToActive, ZqTimeInterval timeToGone, float incrementRate,
                         float decrementRate) {
  for (const ZqTimeInterval interval : {timePerScoreInterval, referenceInterval, timeToActive, timeToGone}) {
    if (interval.GetNanoSeconds() < 0) {
      throw std::invalid_argument(
          "ScoreConfig::ScoreConfig(ZqTimeInterval, ZqTimeInterval, ZqTimeInterval, ZqTimeInterval, float, float): "
          "input time intervals where negative");
    }
  }
  const double perScore = static_cast<double>(timePerScoreInterval.GetNanoSeconds()) * 1e-9;
  const double reference = static_cast<double>(referenceInterval.GetNanoSeconds()) * 1e-9;
  const double active = static_cast<double>(timeToActive.GetNanoSeconds()) * 1e-9;
  const double gone = static_cast<double>(timeToGone.GetNanoSeconds()) * 1e-9;
  timePerScore = timePerScoreInterval;
  // With 0.1 s per score, a reference of 1 s and a rate of 2, the step is 0.1 / 1 * 2 = 0.2.
  scoreIncrement = static_cast<float>(perScore / reference * static_cast<double>(incrementRate));
  scoreDecrement = static_cast<float>(perScore / reference * static_cast<double>(decrementRate));
  scoreIsActiveLimit = static_cast<float>(active / reference);
  // This limit is negated to lie on the other side of zero: 5 s to gone against a 1 s reference
  // gives -5, while 3 s to active gives 3.
  scoreIsGoneLimit = static_cast<float>(-(gone / reference));
}

// A missing timePerScore becomes zero; the other four values are asked for without a default.
ScoreConfig::ScoreConfig(const ZqKeyValueList& list)
    : timePerScore(ZqTimeInterval::Seconds(list.GetDefault("timePerScore", ZqValue(0.0)).ConvertToDouble())),
      scoreIncrement(static_cast<float>(list.Get("scoreIncrement").ConvertToDouble())),
      scoreDecrement(static_cast<float>(list.Get("scoreDecrement").ConvertToDouble())),
      scoreIsActiveLimit(static_cast<float>(list.Get("scoreIsActiveLimit").ConvertToDouble())),
      scoreIsGoneLimit(static_cast<float>(list.Get("scoreIsGoneLimit").ConvertToDouble())) {}

ZqKeyValueList ScoreConfig::AsList() const {
  ZqKeyValueList list;
  list.Add({"timePerScore", timePerScore.GetSeconds()});
  list.Add({"scoreDecrement", static_cast<double>(scoreDecrement)});
  list.Add({"scoreIncrement", static_cast<double>(scoreIncrement)});
  list.Add({"scoreIsActiveLimit", static_cast<double>(scoreIsActiveLimit)});
  list.Add({"scoreIsGoneLimit", static_cast<double>(scoreIsGoneLimit)});
  return list;
}
