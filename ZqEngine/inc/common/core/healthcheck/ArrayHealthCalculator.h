#pragma once

#include <core/healthcheck/ArrayHealthIndicator.h>
#include <core/healthcheck/DetachedSweeper.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class ArrayInputStreamGroup;
class RandomArrayDataGenerator;

// Progress per participant, keys 0 ... n-1, each starting at 0.0. Any thread.
class ProgressMap {
 public:
  static constexpr const char* kKeyNotFound = "map::at:  key not found";

  explicit ProgressMap(uint64_t participants);
  // Throws std::out_of_range kKeyNotFound for a key that is not present.
  void Set(uint64_t key, double value);
  // Sum of the values over their number (not-a-number without participants).
  double Mean() const;

 private:
  std::map<uint64_t, double> mValues;
  mutable std::mutex mMutex;
};

// One evaluation of an array's health (one band, one direction): a synthetic 0.1 s recording of
// the array in which every microphone hears the same band-limited noise, swept twice by 179
// delay-and-sum beams from -89 to 89 degrees at the same time, sweeper 0 with all microphones
// and sweeper 1 with the live array's auto-disabled microphones left out. From the two sweeps:
// the main-lobe widening and the side-lobe rise. Signals fire on the sweeper threads. A sweep
// that ends without a result, or whose levels are not numbers, fires the failed signal with the
// reason, once.
class ArrayHealthCalculatorInstance {
 public:
  static constexpr const char* kUnknownSweeperSignature =
      "void ArrayHealthCalculatorInstance::SweeperResultFinished(std::vector<ZqAnglef>, std::vector<float>, "
      "DetachedSweeperId)";

  // Reads "ArraySerial" from the group's attributes and writes the test data; their errors pass out.
  ArrayHealthCalculatorInstance(unsigned long id, std::shared_ptr<ArrayInputStreamGroup> group,
                                DetachedSweeper::EvaluatedDirection direction, ArrayHealthFrequencyBand band);
  ~ArrayHealthCalculatorInstance();

  ArrayHealthCalculatorInstance(const ArrayHealthCalculatorInstance&) = delete;
  ArrayHealthCalculatorInstance& operator=(const ArrayHealthCalculatorInstance&) = delete;

  // Starts both sweepers.
  void StartSweeps();
  // Disconnects from the sweepers, cancels them in identifier order (each waits for its thread)
  // and releases them.
  void CancelSweeps();

  void SweepProgressCallback(double progress, std::string text, DetachedSweeperId sweeperId);
  void SweeperResultFinished(std::vector<ZqAngle<float>> angles, std::vector<float> levels,
                             DetachedSweeperId sweeperId);
  void SweepFinishedCallback(DetachedSweeperId sweeperId);

  // The distance between the first sweep points on either side of the centre (n / 2) that lie
  // more than 6 dB below it; a side without one counts as 0 degrees. Not-a-number for 2 or fewer
  // points.
  static ZqAngle<float> CalcMainlobeWidth(const std::vector<ZqAngle<float>>& angles, const std::vector<float>& levels);
  // The mean dB level of the points at and beyond 50 degrees, averaged with that of the points at
  // and below -50 degrees. Not-a-number for fewer than 2 points or an empty side.
  static float CalcSidelobeLevel(const std::vector<ZqAngle<float>>& angles, const std::vector<float>& levels);

  unsigned long GetId() const { return mId; }
  const ArrayHealthFrequencyBand& GetFrequencyBand() const { return mFrequencyBand; }
  DetachedSweeper::EvaluatedDirection GetDirection() const { return mDirection; }

  ZqSignal<void(unsigned long)>& GetFinishedSignal() { return mFinishedSignal; }
  ZqSignal<void(std::shared_ptr<ArrayHealthIndicatorInstance>, unsigned long)>& GetIndicatorInstanceFinishedSignal() {
    return mIndicatorInstanceFinishedSignal;
  }
  ZqSignal<void(std::vector<ZqAngle<float>>, std::vector<float>, unsigned long, unsigned long)>&
  GetSweepFinishedSignal() {
    return mSweepFinishedSignal;
  }
  ZqSignal<void(double, std::string, unsigned long)>& GetProgressSignal() { return mProgressSignal; }
  ZqSignal<void(std::string, unsigned long)>& GetFailedSignal() { return mFailedSignal; }

 private:
  void Fail(const std::string& reason);

  ZqSignal<void(unsigned long)> mFinishedSignal;
  ZqSignal<void(std::shared_ptr<ArrayHealthIndicatorInstance>, unsigned long)> mIndicatorInstanceFinishedSignal;
  ZqSignal<void(std::vector<ZqAngle<float>>, std::vector<float>, unsigned long, unsigned long)> mSweepFinishedSignal;
  ZqSignal<void(double, std::string, unsigned long)> mProgressSignal;
  ZqSignal<void(std::string, unsigned long)> mFailedSignal;
  std::map<DetachedSweeperId, std::shared_ptr<DetachedSweeper>> mSweepers;
  std::shared_ptr<RandomArrayDataGenerator> mGenerator;
  bool mFirstResultStored = false;
  bool mOneSweepFinished = false;
  std::mutex mMutex;
  ZqAngle<float> mStoredMainlobeWidth;
  float mStoredSidelobeLevel = 0.0f;
  std::vector<float> mStoredLevels;
  std::set<DetachedSweeperId> mResultsReceived;  // guarded by mMutex
  bool mFailed = false;                          // guarded by mMutex
  std::vector<std::shared_ptr<ArrayInputStreamGroup>> mInputStreamGroups;
  unsigned long mId;
  ArrayHealthFrequencyBand mFrequencyBand;
  DetachedSweeper::EvaluatedDirection mDirection;
  std::shared_ptr<ProgressMap> mSweepProgress;
  std::list<ZqScopedConnection> mConnections;
};

// How much an array's beam pattern suffers from the microphones that its monitor auto-disabled:
// one evaluation per direction and band (identifiers 0, 1, ... in that order), run one after the
// other; the next starts on the sweeper thread that delivered the previous one's second result.
//
// Signals, all on sweeper threads: progress (the mean over the evaluations, with
// "Initalizing calculation...", "Evaluating array health..." or the empty text), every sweep
// result, the result (the indicator with every evaluation) once the last evaluation's results are
// in, then progress 1.0 "Finished" and finished once its sweepers have ended. An evaluation that
// fails ends the check instead: progress "Failed: " with the reason, then finished, no result.
// After CancelCalculation no evaluation starts and no signal fires. One check per calculator;
// cancel a running check before releasing the calculator, and never from one of its slots.
class ArrayHealthCalculator {
 public:
  static constexpr const char* kInitializing = "Initalizing calculation...";
  static constexpr const char* kEvaluating = "Evaluating array health...";
  static constexpr const char* kFinished = "Finished";
  static constexpr const char* kFailed = "Failed: ";

  // Creates and connects the instances (test data written here); starts nothing.
  ArrayHealthCalculator(std::string arraySerialNumber, std::shared_ptr<ArrayInputStreamGroup> group,
                        std::vector<ArrayHealthFrequencyBand> bands,
                        std::vector<DetachedSweeper::EvaluatedDirection> directions);
  ~ArrayHealthCalculator();

  ArrayHealthCalculator(const ArrayHealthCalculator&) = delete;
  ArrayHealthCalculator& operator=(const ArrayHealthCalculator&) = delete;

  // Starts the check and returns at once.
  void CalculateArrayHealth();
  // Stops the check and waits for every sweeper thread; nothing when idle.
  void CancelCalculation();
  // Starts the next evaluation if one is left.
  void RunNextArrayCalculatorInstance();

  ZqSignal<void()>& GetArrayHealthCalculatorFinishedSignal() { return mFinishedSignal; }
  ZqSignal<void(std::shared_ptr<ArrayHealthIndicator>)>& GetArrayHealthCalculatorResultSignal() {
    return mResultSignal;
  }
  ZqSignal<void(double, std::string)>& GetProgressSignal() { return mProgressSignal; }
  ZqSignal<void(std::vector<ZqAngle<float>>, std::vector<float>, unsigned long, unsigned long)>&
  GetSweepFinishedSignal() {
    return mSweepFinishedSignal;
  }

  // 500-1500, 1750-2250, 2833.35-3166.65 and 3875-4125 Hz.
  static std::vector<ArrayHealthFrequencyBand> GetDefaultFrequencyBands();
  // Horizontal, then Vertical.
  static std::vector<DetachedSweeper::EvaluatedDirection> GetDefaultEvaluatedDirections();

  void ArrayHealthIndicatorInstanceFinishedCallback(std::shared_ptr<ArrayHealthIndicatorInstance> result,
                                                    unsigned long instanceId);
  void ProgressCallback(double progress, std::string text, unsigned long instanceId);
  void FinishedCallback(unsigned long instanceId);
  void SweepFinishedCallback(std::vector<ZqAngle<float>> angles, std::vector<float> levels, unsigned long instanceId,
                             unsigned long sweeperId);
  void FailedCallback(std::string reason, unsigned long instanceId);

  // The evaluations, in creation order.
  const std::vector<std::shared_ptr<ArrayHealthCalculatorInstance>>& GetInstances() const { return mInstances; }

 private:
  void StartNextLocked();

  std::vector<std::shared_ptr<ArrayHealthCalculatorInstance>> mInstances;
  uint64_t mNextInstanceIndex = 0;
  std::shared_ptr<ArrayHealthIndicator> mIndicator;
  ZqSignal<void()> mFinishedSignal;
  ZqSignal<void(std::shared_ptr<ArrayHealthIndicator>)> mResultSignal;
  ZqSignal<void(double, std::string)> mProgressSignal;
  ZqSignal<void(std::vector<ZqAngle<float>>, std::vector<float>, unsigned long, unsigned long)> mSweepFinishedSignal;
  std::mutex mMutex;
  uint64_t mFinishedInstanceCount = 0;
  bool mIdle = true;
  bool mCancelled = false;  // guarded by mMutex
  bool mFailed = false;     // guarded by mMutex
  std::shared_ptr<ProgressMap> mInstanceProgress;
  std::string mArraySerialNumber;
  std::list<ZqScopedConnection> mConnections;
};
