/*
 * Holds the outcome of an array health check and turns it into a verdict and an exportable list.
 * Each instance carries the mainlobe widening, the sidelobe rise and both sweeps for one band and
 * direction, and derives its class from fixed limits. The indicator collects instances by id and
 * takes the worst class among them. Classes are worked out on request, so they reflect the results
 * added so far.
 */
#include <core/healthcheck/ArrayHealthIndicator.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <utility>

std::string ToString(ArrayHealthClassification classification) {
  switch (classification) {
    case ArrayHealthClassification::Good:
      return "GOOD";
    case ArrayHealthClassification::Bad:
      return "BAD";
    case ArrayHealthClassification::Warn:
      return "WARN";
  }
  // A value outside the enum is reported as the worst class, not as a good one.
  return "BAD";
}

ArrayHealthIndicatorInstance::ArrayHealthIndicatorInstance(
    ArrayHealthFrequencyBand frequencyBand, DetachedSweeper::EvaluatedDirection direction,
    ZqAngle<float> mainlobeWidthIncrease, float sidelobeLevelIncrease, std::vector<ZqAngle<float>> sweepAngles,
    std::vector<float> sweepWithAllMicrophones, std::vector<float> sweepWithDisabledMicrophones)
    : mFrequencyBand(frequencyBand),
      mEvaluatedDirection(direction),
      mMainlobeWidthIncrease(mainlobeWidthIncrease),
      mSidelobeLevelIncrease(sidelobeLevelIncrease),
      mSweepAngles(std::move(sweepAngles)),
      mSweepWithAllMicrophones(std::move(sweepWithAllMicrophones)),
      mSweepWithDisabledMicrophones(std::move(sweepWithDisabledMicrophones)) {}

ArrayHealthClassification ArrayHealthIndicatorInstance::GetArrayHealthClassification() const {
  // Both Bad limits come before the Warn limits, because a value over the higher limit also
  // exceeds the lower one. A widening of 3.5 degrees with a 5 dB rise gives Warn; 2 degrees with
  // 6.5 dB gives Bad; exactly 3 degrees and 4.5 dB is still Good.
  if (mMainlobeWidthIncrease > ZqAngle<float>::Deg(4.0f)) return ArrayHealthClassification::Bad;
  // Written as a negation so that NaN, which fails the comparison, counts as Bad.
  // CalcSidelobeLevel returns NaN when it has no points to average on one side.
  if (!(mSidelobeLevelIncrease <= 6.0f)) return ArrayHealthClassification::Bad;
  if (mMainlobeWidthIncrease > ZqAngle<float>::Deg(3.0f)) return ArrayHealthClassification::Warn;
  if (mSidelobeLevelIncrease > 4.5f) return ArrayHealthClassification::Warn;
  return ArrayHealthClassification::Good;
}

ArrayHealthIndicator::ArrayHealthIndicator(std::string arraySerialNumber)
    : mArraySerialNumber(std::move(arraySerialNumber)) {}

void ArrayHealthIndicator::AddResult(unsigned long id, std::shared_ptr<ArrayHealthIndicatorInstance> result) {
  // A second result under the same id replaces the first, so the map size counts distinct
  // evaluations.
  mResults[id] = std::move(result);
}

ArrayHealthClassification ArrayHealthIndicator::GetArrayHealthClassification() const {
  // Good is the starting value, so an indicator without results also reads as Good.
  ArrayHealthClassification classification = ArrayHealthClassification::Good;
  for (const auto& [id, instance] : mResults) {
    if (!instance) continue;
    const ArrayHealthClassification one = instance->GetArrayHealthClassification();
    // Nothing outranks Bad, so the search can stop; a Warn has to keep looking, since a later
    // instance may still be Bad.
    if (one == ArrayHealthClassification::Bad) return ArrayHealthClassification::Bad;
    if (one == ArrayHealthClassification::Warn) classification = ArrayHealthClassification::Warn;
  }
  return classification;
}

ZqKeyValueList ArrayHealthIndicator::AsList() const {
  ZqValueList instances;
  for (const auto& [id, instance] : mResults) {
    if (!instance) continue;
    ZqValueList angles;
    ZqValueList all;
    ZqValueList disabled;
    const auto& sweepAngles = instance->GetSweepAngles();
    const auto& allLevels = instance->GetSweepWithAllMicrophones();
    const auto& disabledLevels = instance->GetSweepWithDisabledMicrophones();
    for (size_t i = 0; i < sweepAngles.size(); ++i) {
      angles.push_back(ZqValue(sweepAngles[i].Deg()));
      // The three lists share the index of the angles. A shorter level vector gives a shorter list
      // instead of a read past its end, and levels beyond the last angle are dropped.
      if (i < allLevels.size()) all.push_back(ZqValue(allLevels[i]));
      if (i < disabledLevels.size()) disabled.push_back(ZqValue(disabledLevels[i]));
    }
    ZqKeyValueList entry;
    entry.Add({"UpperCutoffFrequency", ZqValue(instance->GetFrequencyBand().upperCutoffFrequency)});
    entry.Add({"LowerCutoffFrequency", ZqValue(instance->GetFrequencyBand().lowerCutoffFrequency)});
    // The direction is exported as its enum number, so renumbering the enum changes the exported
    // data.
    entry.Add({"EvaluatedDirection", ZqValue(static_cast<int>(instance->GetEvaluatedDirection()))});
    entry.Add({"MainlobeWidthIncreaseInDegrees", ZqValue(instance->GetMainlobeWidthIncrease().Deg())});
    entry.Add({"SidelobeLevelIncreaseInDb", ZqValue(instance->GetSidelobeLevelIncrease())});
    entry.Add({"SweepAnglesInDegrees", ZqValue(std::move(angles))});
    entry.Add({"SweepWithAllMicrophones", ZqValue(std::move(all))});
    entry.Add({"SweepWithDisabledMicrophones", ZqValue(std::move(disabled))});
    instances.push_back(ZqValue(std::move(entry)));
  }
  ZqKeyValueList list;
  list.Add({"ArrayHealthIndicatorInstances", ZqValue(std::move(instances))});
  // The overall class is exported as text beside the instances; the entries carry their
  // measurements but neither their id nor their own class.
  list.Add({"ArrayHealthClassification", ZqValue(ToString(GetArrayHealthClassification()))});
  return list;
}
