/*
 * Judges an array by how many of its microphones are switched off and reports the verdict through
 * signals. CalculateArrayHealth queues one task per pair of band and direction; each reads the
 * configuration, merges its counts under the mutex and reports progress, and the last one to
 * finish classifies the array and emits the result. Bands and directions determine the number of
 * tasks and the progress text, while the counts come from the configuration.
 */
#include <core/health/ArrayHealthCalculator.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/ArrayInputStreamGroup.h>

#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>

#include <algorithm>
#include <cstdio>
#include <exception>

struct ArrayHealthCalculator::Signals {
  ZqSignal<void(double, std::string)> progress;
  ZqSignal<void(std::shared_ptr<ArrayHealthIndicator>)> result;
};

ArrayHealthCalculator::ArrayHealthCalculator(std::string arraySerial, std::shared_ptr<ArrayInputStreamGroup> array,
                                             std::vector<ArrayHealthFrequencyBand> bands,
                                             std::vector<DetachedSweeper::EvaluatedDirection> directions)
    : mArraySerial(std::move(arraySerial)),
      mArray(std::move(array)),
      mBands(std::move(bands)),
      mDirections(std::move(directions)),
      mSignals(std::make_unique<Signals>()) {}

ArrayHealthCalculator::~ArrayHealthCalculator() = default;

std::vector<ArrayHealthFrequencyBand> ArrayHealthCalculator::GetDefaultFrequencyBands() {
  // With the two default directions these four bands make 4 * 2 = 8 tasks, so progress rises in
  // steps of 0.125.
  return {{500.0f, 1500.0f}, {1750.0f, 2250.0f}, {2833.35f, 3166.65f}, {3875.0f, 4125.0f}};
}

std::vector<DetachedSweeper::EvaluatedDirection> ArrayHealthCalculator::GetDefaultEvaluatedDirections() {
  return {DetachedSweeper::Front, DetachedSweeper::Back};
}

ZqScopedConnection ArrayHealthCalculator::ConnectToProgressSignal(ProgressSlot slot) {
  return ZqScopedConnection::Create(mSignals->progress.connect(std::move(slot)));
}

ZqScopedConnection ArrayHealthCalculator::ConnectToResultSignal(ResultSlot slot) {
  return ZqScopedConnection::Create(mSignals->result.connect(std::move(slot)));
}

// Only sets a flag, which each task reads at its start and again before reporting. A cancelled
// calculation may end without a result signal, so listeners must not wait for one.
void ArrayHealthCalculator::CancelCalculation() { mCancelled.store(true); }

void ArrayHealthCalculator::CalculateArrayHealth() {
  // One run per object: the flag is not reset, so later calls do nothing, even after a
  // cancellation.
  if (mStarted.exchange(true)) {
    return;
  }
  const size_t instances = mBands.size() * mDirections.size();
  ZqSharedThreadPool& pool = ZqThreadPoolSingleton::GetInstance().GetThreadPool(ZqThreadPoolType::Internal);
  // Queued tasks do not keep the calculator alive and do nothing once it is gone. The object must
  // be owned by a shared_ptr, or every lock fails and nothing is reported.
  const std::weak_ptr<ArrayHealthCalculator> weak = weak_from_this();
  // Without bands or directions one task still runs, so listeners get a result.
  if (instances == 0) {
    pool.RunFunction(
        [weak] {
          if (auto self = weak.lock()) self->RunInstance(0);
        },
        "Array health");
    return;
  }
  for (size_t index = 0; index < instances; ++index) {
    pool.RunFunction(
        [weak, index] {
          if (auto self = weak.lock()) self->RunInstance(index);
        },
        "Array health");
  }
}

void ArrayHealthCalculator::RunInstance(size_t index) {
  // Must match the number of queued tasks, with 1 for the empty case, or the last report would
  // come at the wrong time.
  const size_t instances = std::max<size_t>(1, mBands.size() * mDirections.size());
  if (mCancelled.load()) {
    return;
  }
  // One instance: the microphones that the configuration has switched off fail.
  int evaluated = 0;
  int failing = 0;
  bool configured = false;
  try {
    if (const std::shared_ptr<const ArrayConfiguration> configuration =
            mArray ? mArray->GetArrayConfiguration() : nullptr) {
      configured = true;
      evaluated = configuration->GetMicrophoneElementCount();
      const auto off = configuration->GetDisabledMicrophones();
      const auto autoOff = configuration->GetAutoDisabledMicrophones();
      // Counts the union of both sets: with {A, B} switched off and {B, C} automatically off, 2 +
      // 1 = 3 microphones fail.
      failing = static_cast<int>(off.size());
      for (const auto& microphone : autoOff) {
        if (off.count(microphone) == 0) ++failing;
      }
    }
  } catch (const std::exception& error) {
    // The task goes on after a failed read, because it must still be counted as finished for the
    // final report to come.
    ZqPrintError("ArrayHealthCalculator %s : %s", mArraySerial.c_str(), error.what());
  }
  // The reports go out in the order of the instances' ends: "Finished" last.
  std::lock_guard<std::mutex> lock(mMutex);
  // One task without a configuration marks the whole calculation, while the counts keep the
  // highest value of the tasks.
  mConfigured = mConfigured && configured;
  mEvaluated = std::max(mEvaluated, evaluated);
  mWorstFailing = std::max(mWorstFailing, failing);
  ++mFinished;
  const double progress = static_cast<double>(mFinished) / static_cast<double>(instances);
  if (mCancelled.load()) {
    return;
  }
  if (mFinished < instances) {
    char status[128];
    if (!mBands.empty() && !mDirections.empty()) {
      // The index runs through the directions of one band before the next band: with 2 directions,
      // index 5 means band 5 / 2 = 2 and direction 5 % 2 = 1.
      const ArrayHealthFrequencyBand& band = mBands[index / mDirections.size()];
      std::snprintf(status, sizeof(status), "Evaluating %.0f-%.0f Hz, direction %d", band.lower, band.upper,
                    static_cast<int>(mDirections[index % mDirections.size()]));
    } else {
      std::snprintf(status, sizeof(status), "Evaluating");
    }
    mSignals->progress(progress, status);
    return;
  }
  mSignals->progress(1.0, "Finished");
  ArrayHealthIndicator::Classification classification = ArrayHealthIndicator::Good;
  // Tests for more than a tenth in integers: of 64 microphones, 6 failing give 60 and a warning, 7
  // give 70 > 64 and Bad.
  if (!mConfigured || mEvaluated <= 0 || mWorstFailing * 10 > mEvaluated) {
    classification = ArrayHealthIndicator::Bad;
  } else if (mWorstFailing > 0) {
    classification = ArrayHealthIndicator::Warn;
  }
  mSignals->result(std::make_shared<ArrayHealthIndicator>(classification, mEvaluated, mWorstFailing));
}
