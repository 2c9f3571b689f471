/*
 * Measures how far an array's present configuration degrades its beam by sweeping the same random
 * test data twice, once without a configuration (sweep 0) and once with the live one (sweep 1).
 * One evaluation covers one direction and band, pairs the two results and signals how much the
 * mainlobe widened and the sidelobes rose. The calculator runs the evaluations in turn, each
 * paired result starting the next, and gathers them into one indicator. After the start, sweeper
 * callbacks drive the work, so the run's flags and counters are guarded by mutexes.
 */
#include <core/healthcheck/ArrayHealthCalculator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/dsp/spectral/ZqLevels.h>
#include <core/simulation/testdata/RandomArrayDataGenerator.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/ArrayInputStreamGroup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// From -89 to 89 degrees, 179 points work out at one-degree steps. The odd count puts 0 degrees at
// index 179 / 2 = 89, the element the calculations below take as the beam centre.
constexpr int kSweepPoints = 179;
constexpr int kInterpolationFactor = 4;
constexpr float kMainlobeEdgeDb = 6.0f;
constexpr float kSidelobeRegionDeg = 50.0f;

// The test data range: the end is the single-precision 0.1 widened to double seconds.
ZqTimestamp RangeStart() { return ZqTimestamp(0.0); }
ZqTimestamp RangeEnd() { return ZqTimestamp(static_cast<double>(0.1f)); }

}  // namespace

ProgressMap::ProgressMap(uint64_t participants) {
  // Entering each participant at 0 from the outset makes the mean count those still waiting: with
  // 8 participants and one complete, it is 1 / 8 = 0.125.
  for (uint64_t key = 0; key < participants; ++key) mValues[key] = 0.0;
}

void ProgressMap::Set(uint64_t key, double value) {
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mValues.find(key);
  // The keys are fixed at construction; inserting an unknown one here would change the divisor in
  // Mean.
  if (found == mValues.end()) throw std::out_of_range(kKeyNotFound);
  found->second = value;
}

double ProgressMap::Mean() const {
  std::lock_guard<std::mutex> lock(mMutex);
  double sum = 0.0;
  for (const auto& [key, value] : mValues) sum += value;
  // With no participants this divides 0.0 by 0.0 and gives NaN.
  return sum / static_cast<double>(mValues.size());
}

// --- one evaluation -----------------------------------------------------------------------

ArrayHealthCalculatorInstance::ArrayHealthCalculatorInstance(unsigned long id,
                                                             std::shared_ptr<ArrayInputStreamGroup> group,
                                                             DetachedSweeper::EvaluatedDirection direction,
                                                             ArrayHealthFrequencyBand band)
    : mId(id), mFrequencyBand(band), mDirection(direction) {
  const std::string serial = group->GetInputStreamGroupAttributes().Get("ArraySerial").ConvertToString();
  const auto configuration = group->GetArrayConfiguration();
  // The group is built even when the stream has no configuration; an empty outline then takes the
  // place of the real one.
  const std::shared_ptr<const ArrayGroup> arrayGroup = ArrayGroup::CreateSingleArrayGroup(
      serial, configuration ? configuration->GetArrayDescription().GetArrayOutline() : ArrayDescription::ArrayOutline{},
      {});
  mInputStreamGroups = {group};
  mGenerator = RandomArrayDataGenerator::Create(arrayGroup, mInputStreamGroups, RangeStart(), RangeEnd(), "", true,
                                                band.lowerCutoffFrequency, band.upperCutoffFrequency);
  for (DetachedSweeperId sweeperId : {DetachedSweeperId(0), DetachedSweeperId(1)}) {
    // Both sweepers read the generator's single data source with identical settings, so the
    // configuration passed to RunSweep is what sets their results apart.
    auto sweeper = std::make_shared<DetachedSweeper>(sweeperId, mGenerator->GetRandomDataSource(), RangeStart(),
                                                     RangeEnd(), kInterpolationFactor, direction,
                                                     ZqAngle<float>::Deg(0.0f), ZqAngle<float>::Deg(0.0f), kSweepPoints,
                                                     ZqAngle<float>::Deg(-89.0f), ZqAngle<float>::Deg(89.0f));
    // The handlers capture a bare this, so the connections are kept in mConnections, to be cut
    // before this object goes away.
    mConnections.push_back(
        sweeper->ConnectToSweeperProgressSignal([this](double p, std::string text, DetachedSweeperId from) {
          SweepProgressCallback(p, std::move(text), from);
        }));
    mConnections.push_back(sweeper->ConnectToSweeperResultSignal(
        [this](std::vector<ZqAngle<float>> angles, std::vector<float> levels, DetachedSweeperId from) {
          SweeperResultFinished(std::move(angles), std::move(levels), from);
        }));
    mConnections.push_back(
        sweeper->ConnectToSweeperFinishedSignal([this](DetachedSweeperId from) { SweepFinishedCallback(from); }));
    mSweepers[sweeperId] = std::move(sweeper);
  }
}

ArrayHealthCalculatorInstance::~ArrayHealthCalculatorInstance() {
  // Connections go first, so that tearing down the sweepers does not call back into a
  // half-destroyed object.
  mConnections.clear();
  mSweepers.clear();
}

void ArrayHealthCalculatorInstance::StartSweeps() {
  // The map has to exist before either sweep runs, because SweepProgressCallback drops reports
  // while there is none.
  mSweepProgress = std::make_shared<ProgressMap>(2);
  std::vector<std::shared_ptr<ArrayConfiguration>> live;
  for (const auto& group : mInputStreamGroups) {
    live.push_back(std::const_pointer_cast<ArrayConfiguration>(group->GetArrayConfiguration()));
  }
  // Sweep 0 gets an empty list and is the reference; sweep 1 gets the live configurations.
  // SweeperResultFinished relies on these roles for the sign of its differences.
  mSweepers.at(0)->RunSweep({});
  mSweepers.at(1)->RunSweep(std::move(live));
}

void ArrayHealthCalculatorInstance::CancelSweeps() {
  // With the connections cut first, a cancelled sweep is not reported as finished or failed. The
  // sweepers are gone afterwards, so a later StartSweeps would throw from at().
  mConnections.clear();
  for (auto& [sweeperId, sweeper] : mSweepers) sweeper->CancelSweep();
  mSweepers.clear();
}

void ArrayHealthCalculatorInstance::SweepProgressCallback(double progress, std::string, DetachedSweeperId sweeperId) {
  const std::shared_ptr<ProgressMap> map = mSweepProgress;
  if (!map) return;
  map->Set(sweeperId, progress);
  const double mean = map->Mean();
  std::string text;
  // Sweep 0 at 0.5 and sweep 1 at 0.0 give a mean of 0.25 and the evaluating text. At exactly 1.0
  // neither branch applies and the text stays empty.
  if (mean == 0.0 || std::isnan(mean)) {
    text = ArrayHealthCalculator::kInitializing;
  } else if (mean > 0.0 && mean < 1.0) {
    text = ArrayHealthCalculator::kEvaluating;
  }
  mProgressSignal(map->Mean(), text, mId);
}

// Reports only the first failure of an evaluation. It takes mMutex itself, so callers must not
// hold it, and it releases the lock before signalling.
void ArrayHealthCalculatorInstance::Fail(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mFailed) return;
    mFailed = true;
  }
  ZqPrintError("Array health evaluation %lu failed: %s", mId, reason.c_str());
  mFailedSignal(reason, mId);
}

void ArrayHealthCalculatorInstance::SweeperResultFinished(std::vector<ZqAngle<float>> angles, std::vector<float> levels,
                                                          DetachedSweeperId sweeperId) {
  if (sweeperId != 0 && sweeperId != 1) {
    throw std::runtime_error(std::string(kUnknownSweeperSignature) + ": Unknown sweeper with id (" +
                             std::to_string(sweeperId) + ")");
  }
  // The raw sweep goes out before its levels are checked, so listeners may also receive one that
  // then fails the evaluation.
  mSweepFinishedSignal(angles, levels, mId, sweeperId);
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // Recorded before validation, so that a sweep with bad levels is not reported again as one
    // without a result.
    mResultsReceived.insert(sweeperId);
  }
  ZqAngle<float> width;
  float sidelobe = 0.0f;
  try {
    if (levels.empty() || levels.size() != angles.size()) {
      throw std::runtime_error("sweep " + std::to_string(sweeperId) + " gave no levels");
    }
    for (float level : levels) {
      if (!std::isfinite(level) || level < 0.0f) {
        throw std::runtime_error("the levels of sweep " + std::to_string(sweeperId) + " are not numbers");
      }
    }
    const float centre = levels[levels.size() / 2];
    width = CalcMainlobeWidth(angles, levels);
    // The sidelobe level is taken relative to the beam centre, so an overall change of gain
    // between the two sweeps cancels out.
    sidelobe = CalcSidelobeLevel(angles, levels) - ZqDsp::db(centre, true);
  } catch (const std::exception& error) {
    Fail(error.what());
    return;
  }

  std::lock_guard<std::mutex> lock(mMutex);
  if (mFailed) return;
  // The sweeps may end in either order. Whichever result comes first is parked in the mStored
  // fields, and the second one completes the pair.
  if (!mFirstResultStored) {
    mStoredMainlobeWidth = width;
    mStoredSidelobeLevel = sidelobe;
    mStoredLevels = std::move(levels);
    mFirstResultStored = true;
    return;
  }
  ZqAngle<float> widening;
  float rise = 0.0f;
  std::vector<float> all;
  std::vector<float> disabled;
  // Both differences are sweep 1 minus sweep 0 regardless of arrival order, so a positive value
  // means the live configuration is worse. Sidelobes at -20 dB in sweep 0 and -15 dB in sweep 1
  // give a rise of 5 dB.
  if (sweeperId == 1) {
    widening = width - mStoredMainlobeWidth;
    rise = sidelobe - mStoredSidelobeLevel;
    all = mStoredLevels;
    disabled = std::move(levels);
  } else {
    widening = mStoredMainlobeWidth - width;
    rise = mStoredSidelobeLevel - sidelobe;
    all = std::move(levels);
    disabled = mStoredLevels;
  }
  auto instance = std::make_shared<ArrayHealthIndicatorInstance>(
      mFrequencyBand, mDirection, widening, rise, std::move(angles), std::move(all), std::move(disabled));
  // Fired with mMutex held, so a handler must not reach anything in this instance that locks it,
  // such as Fail.
  mIndicatorInstanceFinishedSignal(instance, mId);
  mFirstResultStored = false;
}

void ArrayHealthCalculatorInstance::SweepFinishedCallback(DetachedSweeperId sweeperId) {
  bool second = false;
  bool withoutResult = false;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    second = mOneSweepFinished;
    // The flag toggles: the first finish sets it, and the second finds it set, clears it for
    // another run and fires the finished signal.
    mOneSweepFinished = !mOneSweepFinished;
    withoutResult = mResultsReceived.count(sweeperId) == 0;
  }
  // A sweep has to deliver its result before its finished signal. Failing comes ahead of
  // mFinishedSignal so that the calculator is already marked as failed and does not count this
  // evaluation as complete.
  if (withoutResult) Fail("sweep " + std::to_string(sweeperId) + " ended without a result");
  if (second) mFinishedSignal(mId);
}

// Walks outwards from the centre on each side to the first angle more than 6 dB below the centre
// level and returns the distance between the two. Drops first seen at 8 and -7 degrees give 15
// degrees. A side without such a drop keeps 0 degrees and adds nothing to the width. Fewer than
// three angles give NaN.
ZqAngle<float> ArrayHealthCalculatorInstance::CalcMainlobeWidth(const std::vector<ZqAngle<float>>& angles,
                                                                const std::vector<float>& levels) {
  const size_t n = angles.size();
  if (n <= 2 || levels.size() < n) return ZqAngle<float>::Rad(std::numeric_limits<float>::quiet_NaN());
  const size_t mid = n / 2;
  const float peak = ZqDsp::db(levels[mid], true);
  ZqAngle<float> right = ZqAngle<float>::Deg(0.0f);
  for (size_t j = mid + 1; j < n; ++j) {
    if (peak - ZqDsp::db(levels[j], true) > kMainlobeEdgeDb) {
      right = angles[j];
      break;
    }
  }
  ZqAngle<float> left = ZqAngle<float>::Deg(0.0f);
  // Testing before decrementing visits mid - 1 down to 0 without wrapping the unsigned index.
  for (size_t j = mid; j-- > 0;) {
    if (peak - ZqDsp::db(levels[j], true) > kMainlobeEdgeDb) {
      left = angles[j];
      break;
    }
  }
  return right - left;
}

// Averages the dB values from 50 degrees outwards on each side, then averages the two sides, so
// each side weighs the same whatever its point count. Means of -20 dB and -30 dB give -25 dB.
float ArrayHealthCalculatorInstance::CalcSidelobeLevel(const std::vector<ZqAngle<float>>& angles,
                                                       const std::vector<float>& levels) {
  const size_t n = angles.size();
  if (n < 2 || levels.size() < n) return std::numeric_limits<float>::quiet_NaN();
  const size_t mid = n / 2;
  const ZqAngle<float> edge = ZqAngle<float>::Deg(kSidelobeRegionDeg);
  float sumR = 0.0f;
  int countR = 0;
  // Both loops walk inwards from the ends and stop at the first angle inside the region, which
  // needs angles in ascending order. On the one-degree grid each side takes up to 40 points.
  for (size_t j = n - 1; j > mid && angles[j] >= edge; --j) {
    sumR += ZqDsp::db(levels[j], true);
    ++countR;
  }
  float sumL = 0.0f;
  int countL = 0;
  for (size_t j = 0; j < mid && angles[j] <= ZqAngle<float>::Deg(-kSidelobeRegionDeg); ++j) {
    sumL += ZqDsp::db(levels[j], true);
    ++countL;
  }
  // With one side empty there is no balanced average. The NaN carries through the later
  // subtractions, and the indicator classifies it as bad.
  if (countR == 0 || countL == 0) return std::numeric_limits<float>::quiet_NaN();
  return (sumR / static_cast<float>(countR) + sumL / static_cast<float>(countL)) * 0.5f;
}

// --- the check ----------------------------------------------------------------------------

ArrayHealthCalculator::ArrayHealthCalculator(std::string arraySerialNumber,
                                             std::shared_ptr<ArrayInputStreamGroup> group,
                                             std::vector<ArrayHealthFrequencyBand> bands,
                                             std::vector<DetachedSweeper::EvaluatedDirection> directions)
    : mArraySerialNumber(std::move(arraySerialNumber)) {
  // Ids count up from 0 in creation order and so equal the index in mInstances. They are also the
  // keys of mInstanceProgress, which is why they must stay gapless.
  unsigned long next = 0;
  for (DetachedSweeper::EvaluatedDirection direction : directions) {
    for (const ArrayHealthFrequencyBand& band : bands) {
      auto instance = std::make_shared<ArrayHealthCalculatorInstance>(next++, group, direction, band);
      mConnections.push_back(ZqScopedConnection::Create(instance->GetIndicatorInstanceFinishedSignal().connect(
          [this](std::shared_ptr<ArrayHealthIndicatorInstance> result, unsigned long id) {
            ArrayHealthIndicatorInstanceFinishedCallback(std::move(result), id);
          })));
      mConnections.push_back(ZqScopedConnection::Create(instance->GetProgressSignal().connect(
          [this](double p, std::string text, unsigned long id) { ProgressCallback(p, std::move(text), id); })));
      mConnections.push_back(ZqScopedConnection::Create(
          instance->GetFinishedSignal().connect([this](unsigned long id) { FinishedCallback(id); })));
      mConnections.push_back(ZqScopedConnection::Create(instance->GetSweepFinishedSignal().connect(
          [this](std::vector<ZqAngle<float>> angles, std::vector<float> levels, unsigned long id,
                 unsigned long sweeperId) {
            SweepFinishedCallback(std::move(angles), std::move(levels), id, sweeperId);
          })));
      mConnections.push_back(ZqScopedConnection::Create(instance->GetFailedSignal().connect(
          [this](std::string reason, unsigned long id) { FailedCallback(std::move(reason), id); })));
      mInstances.push_back(std::move(instance));
    }
  }
}

ArrayHealthCalculator::~ArrayHealthCalculator() {
  mConnections.clear();
  mInstances.clear();
}

std::vector<ArrayHealthFrequencyBand> ArrayHealthCalculator::GetDefaultFrequencyBands() {
  // The bands narrow as their centres rise, keeping centre times width near 1,000,000: 1000 x
  // 1000, 2000 x 500, 3000 x 333.3 and 4000 x 250.
  return {ArrayHealthFrequencyBand::Create(500.0f, 1500.0f), ArrayHealthFrequencyBand::Create(1750.0f, 2250.0f),
          ArrayHealthFrequencyBand::Create(2833.35f, 3166.65f), ArrayHealthFrequencyBand::Create(3875.0f, 4125.0f)};
}

std::vector<DetachedSweeper::EvaluatedDirection> ArrayHealthCalculator::GetDefaultEvaluatedDirections() {
  return {DetachedSweeper::Horizontal, DetachedSweeper::Vertical};
}

void ArrayHealthCalculator::CalculateArrayHealth() {
  std::lock_guard<std::mutex> lock(mMutex);
  // Cancelling is final: mCancelled is not cleared here and the instances have been given up, so
  // another calculation needs a new object.
  if (mCancelled) return;
  mIdle = false;
  mFinishedInstanceCount = 0;
  // Each run gets a new indicator and progress map, so a listener still holding the previous
  // indicator does not see it change.
  mIndicator = std::make_shared<ArrayHealthIndicator>(mArraySerialNumber);
  mInstanceProgress = std::make_shared<ProgressMap>(mInstances.size());
  mNextInstanceIndex = 0;
  // The sweeps' first reports already carry progress above 0.
  if (!mInstances.empty()) mProgressSignal(0.0, kInitializing);
  StartNextLocked();
}

void ArrayHealthCalculator::RunNextArrayCalculatorInstance() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancelled || mFailed) return;
  StartNextLocked();
}

// The caller must hold mMutex, which guards the index. Once all instances have been started, this
// does nothing.
void ArrayHealthCalculator::StartNextLocked() {
  if (mNextInstanceIndex < mInstances.size()) {
    const std::shared_ptr<ArrayHealthCalculatorInstance> instance = mInstances[mNextInstanceIndex];
    ++mNextInstanceIndex;
    instance->StartSweeps();
  }
}

void ArrayHealthCalculator::CancelCalculation() {
  std::vector<std::shared_ptr<ArrayHealthCalculatorInstance>> instances;
  std::list<ZqScopedConnection> connections;
  {
    // After this no callback starts an evaluation or fires a signal; the sweepers are joined
    // without the lock, since their callbacks take it.
    std::lock_guard<std::mutex> lock(mMutex);
    if (mIdle) return;
    mCancelled = true;
    connections.swap(mConnections);
    instances.swap(mInstances);
  }
  // The instances' signals are disconnected before the sweeps are cancelled, so cancelling
  // produces neither a result nor a finished signal.
  connections.clear();
  for (const auto& instance : instances) instance->CancelSweeps();
  instances.clear();
}

void ArrayHealthCalculator::ArrayHealthIndicatorInstanceFinishedCallback(
    std::shared_ptr<ArrayHealthIndicatorInstance> result, unsigned long instanceId) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancelled || mFailed || !mIndicator) return;
  mIndicator->AddResult(instanceId, std::move(result));
  // Results are keyed by id, so the map reaches the instance count only when each evaluation has
  // delivered one. Until then, each arrival starts the next evaluation.
  if (mIndicator->GetArrayHealthResultsMap().size() == mInstances.size()) {
    mResultSignal(mIndicator);
  } else {
    StartNextLocked();
  }
}

void ArrayHealthCalculator::ProgressCallback(double progress, std::string text, unsigned long instanceId) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancelled || mFailed || !mInstanceProgress) return;
  mInstanceProgress->Set(instanceId, progress);
  // With the default 8 evaluations, one complete and the next half done give 1.5 / 8 = 0.1875. The
  // text is that of the reporting evaluation.
  mProgressSignal(mInstanceProgress->Mean(), text);
}

void ArrayHealthCalculator::FinishedCallback(unsigned long) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancelled || mFailed) return;
  // Completion goes by a count, not by the running index, because the next evaluation starts on
  // the paired result, before the previous one signals that it has finished.
  ++mFinishedInstanceCount;
  if (mFinishedInstanceCount == mInstances.size()) {
    mIdle = true;
    mProgressSignal(1.0, kFinished);
    mFinishedSignal();
  }
}

void ArrayHealthCalculator::SweepFinishedCallback(std::vector<ZqAngle<float>> angles, std::vector<float> levels,
                                                  unsigned long instanceId, unsigned long sweeperId) {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mCancelled) return;
  }
  // Fired after the lock is released, unlike the other signals of this class, whose handlers must
  // not call back into methods that take mMutex.
  mSweepFinishedSignal(std::move(angles), std::move(levels), instanceId, sweeperId);
}

void ArrayHealthCalculator::FailedCallback(std::string reason, unsigned long) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mCancelled || mFailed) return;
  mFailed = true;
  mIdle = true;
  // The failure report keeps the progress reached so far instead of jumping to 1.0.
  const double progress = mInstanceProgress ? mInstanceProgress->Mean() : 0.0;
  mProgressSignal(progress, kFailed + reason);
  // The finished signal also follows a failure; listeners can tell the cases apart by the progress
  // text and by the result signal, which is not sent.
  mFinishedSignal();
}
