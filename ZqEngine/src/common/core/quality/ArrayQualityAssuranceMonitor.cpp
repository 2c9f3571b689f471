/*
 * Smooths repeated per-channel classifications into one verdict through running scores: faults
 * pull a score down, OK results raise it again, and the lowest negative score names the verdict.
 * The monitor keeps a scoreboard and a classification for each channel, sized by
 * InitDataStructures, and a clock that ProgressTime moves by one interval. Its two helpers merge
 * the results of several monitors. The statistics class stands apart and keeps running means per
 * microphone until Reset.
 */
#include <core/quality/ArrayQualityAssuranceMonitor.h>

#include <stdexcept>
#include <utility>

using enum MicrophoneClassification;

// maxScore is the number of whole intervals in the window: a 10 s window at 2 s intervals gives 5.
// An interval of zero or less gives 0 instead of a division by zero, and Score then leaves the
// zero scores unchanged.
MicrophoneClassificationScoreboard::MicrophoneClassificationScoreboard(ZqTimeInterval interval, ZqTimeInterval window)
    : maxScore(interval.GetNanoSeconds() > 0 ? static_cast<int32_t>(window.GetSeconds() / interval.GetSeconds()) : 0) {
  for (const MicrophoneClassification fault : {HIGH, EXTREME_HIGH, LOW, EXTREME_LOW, DEAD, NOISY, EXTREME_NOISY}) {
    scores[fault] = 0;
  }
}

void MicrophoneClassificationScoreboard::Score(MicrophoneClassification classification) {
  if (classification == OK) {
    // An OK result credits every fault score up to the cap. After a long good spell at a cap of 5,
    // six HIGH results are needed before HIGH drops below zero.
    for (auto& [key, score] : scores) {
      if (score < maxScore) ++score;
    }
    return;
  }
  int32_t& own = scores[classification];
  // The floor limits how many OK results a recovery takes. A step of 2 can still end one below it:
  // with maxScore 5, -4 becomes -6.
  if (own <= -maxScore) return;
  switch (classification) {
    case EXTREME_HIGH:
      // An extreme result counts double against the milder fault, and the extreme score copies
      // that value. From zero both stand at -2; one more HIGH makes HIGH alone -3, so the verdict
      // changes to HIGH.
      scores[HIGH] -= 2;
      scores[EXTREME_HIGH] = scores[HIGH];
      break;
    case EXTREME_LOW:
      scores[LOW] -= 2;
      scores[EXTREME_LOW] = scores[LOW];
      break;
    case EXTREME_NOISY:
      scores[NOISY] -= 2;
      scores[EXTREME_NOISY] = scores[NOISY];
      break;
    default:
      --own;
      break;
  }
}

MicrophoneClassification MicrophoneClassificationScoreboard::GetMicrophoneClassification() const {
  // Starting at zero keeps positive scores out of the candidates; if nothing is negative the
  // verdict is OK.
  int32_t minimum = 0;
  std::vector<MicrophoneClassification> candidates;
  for (const auto& [key, score] : scores) {
    if (score < minimum) {
      minimum = score;
      candidates = {key};
    } else if (score == minimum) {
      candidates.push_back(key);
    }
  }
  if (minimum >= 0) return OK;
  // Breaks ties by this order. EXTREME_HIGH has to precede HIGH, since Score leaves both equal
  // after an extreme result.
  for (const MicrophoneClassification first : {DEAD, EXTREME_NOISY, NOISY, EXTREME_HIGH, EXTREME_LOW, HIGH, LOW}) {
    for (const MicrophoneClassification candidate : candidates) {
      if (candidate == first) return first;
    }
  }
  throw std::runtime_error(
      "MicrophoneClassification MicrophoneClassificationScoreboard::GetMicrophoneClassification() const: Unknown "
      "enum value.");
}

void MicrophoneClassificationScoreboard::SetScore(MicrophoneClassification classification, int score) {
  scores[classification] = score;
}

ArrayQualityAssuranceMonitor::ArrayQualityAssuranceMonitor(
    std::shared_ptr<const ArrayQualityAssuranceMonitorSettings> monitorSettings)
    : settings(std::move(monitorSettings)), stabilityTime(settings->interval * 5.0) {}

void ArrayQualityAssuranceMonitor::InitDataStructures(int numberOfChannels) {
  elapsedTime = ZqTimeInterval();
  stable = false;
  // A negative channel count is treated as zero, as the cast would otherwise give a huge size.
  const size_t count = numberOfChannels > 0 ? static_cast<size_t>(numberOfChannels) : 0;
  scoreboards.assign(count, MicrophoneClassificationScoreboard(settings->interval, settings->scoreWindow));
  classifications.assign(count, OK);
}

void ArrayQualityAssuranceMonitor::ProgressTime() {
  elapsedTime += settings->interval;
  stable = elapsedTime >= stabilityTime;
}

bool ArrayQualityAssuranceMonitor::IsStableInCurrentIteration() const {
  const bool was = stable;
  stable = elapsedTime >= stabilityTime;
  return stable && !was;
}

std::vector<MicrophoneClassification> ArrayQualityAssuranceMonitor::CombineClassifications(
    std::vector<std::shared_ptr<ArrayQualityAssuranceMonitor>> monitors) {
  std::vector<MicrophoneClassification> result;
  for (const std::shared_ptr<ArrayQualityAssuranceMonitor>& monitor : monitors) {
    // The first monitor with channels sets the size. A later one with more channels makes at()
    // throw; one with fewer leaves the remaining channels as they are.
    if (result.empty()) result.assign(monitor->classifications.size(), OK);
    for (size_t i = 0; i < monitor->classifications.size(); ++i) {
      result.at(i) = ClassificationOr(result.at(i), monitor->classifications[i]);
    }
  }
  return result;
}

bool ArrayQualityAssuranceMonitor::AllMonitorsAreStable(
    std::vector<std::shared_ptr<ArrayQualityAssuranceMonitor>> monitors) {
  // An empty list counts as stable.
  for (const std::shared_ptr<ArrayQualityAssuranceMonitor>& monitor : monitors) {
    if (!monitor->stable) return false;
  }
  return true;
}

void MicrophoneMonitorArrayStatistics::UpdateStatistics(const std::vector<MicrophoneQualityInfo>& infos) {
  // The count before this call weighs the old average. All channels share it, so these are plain
  // means only if each call brings the same channels.
  const double k = updateCount;
  ++updateCount;
  for (size_t index = 0; index < infos.size(); ++index) {
    const int i = static_cast<int>(index);
    const MicrophoneQualityInfo& info = infos[index];
    MicrophoneQualityInfo& entry = microphoneAverages[i];
    AddValueToAverage(entry.variance, info.variance, k);
    AddValueToAverage(entry.varianceDeviation, info.varianceDeviation, k);
    // Some results are left out of the band averages, so each microphone needs its own count here
    // instead of k.
    if (!info.Is(EXTREME_HIGH) && !info.Is(DEAD)) {
      double& c = noiseUpdateCounts[i];
      AddValueToAverage(entry.highFrequencyBandVariance, info.highFrequencyBandVariance, c);
      AddValueToAverage(entry.highFrequencyBandVarianceDeviation, info.highFrequencyBandVarianceDeviation, c);
      c += 1.0;
    }
    if (info.Is(NOISY)) {
      double& c = correlationUpdateCounts[i];
      AddValueToAverage(entry.kurtosisOfCorrelationValues, info.kurtosisOfCorrelationValues, c);
      c += 1.0;
    }
  }
}

void MicrophoneMonitorArrayStatistics::AddValueToAverage(double& average, double value, double count) {
  // An average of 4 over 3 values plus a new 8 gives (4 * 3 + 8) / 4 = 5. With count 0 the value
  // itself becomes the average.
  average = (average * count + value) / (count + 1.0);
}

void MicrophoneMonitorArrayStatistics::Reset() {
  // Averages and counts must go together, or a leftover count would give weight to an average that
  // no longer exists.
  microphoneAverages.clear();
  noiseUpdateCounts.clear();
  correlationUpdateCounts.clear();
  elapsedTime = ZqTimeInterval();
  updateCount = 0;
}
