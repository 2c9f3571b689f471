#pragma once

#include <core/sensor/SensorCalibrator.h>

#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class SourceQueryResult;
class ZqKeyValueList;
class ZqThread;

// Leads a user through the calibration of one array's sensors on a thread of its own
// ("SensorCalibration"): it waits for the array among the live sources, then drives a
// SensorCalibrator through the face-down and the face-up collection, pausing before and after
// each until CalibrationAdvanceToNextPhase. Every change of status, and the progress every 100 ms
// while collecting, reaches the update slots on that thread. One run at a time, from
// CalibrationBegin to CalibrationEnd; the status outlives both.
class SensorCalibrationController {
 public:
  enum class Phase : int32_t { Idle = 0, LayingUpPending, LayingUp, LayingDownPending, LayingDown, Finished };
  enum class Error : int32_t { NoError = 0, WrongOrientation, AccGyroNotAccepted, ReadTimeout };
  struct Status {
    Phase phase = Phase::Idle;
    Error error = Error::NoError;
    bool waiting = false;
    bool operator==(const Status&) const = default;
  };
  using UpdateSignal = ZqSignal<void(Status, SensorCalibrator::Progress)>;

  explicit SensorCalibrationController(const std::shared_ptr<SourceQueryResult>& sources);
  // Ends any run.
  ~SensorCalibrationController();
  SensorCalibrationController(const SensorCalibrationController&) = delete;
  SensorCalibrationController& operator=(const SensorCalibrationController&) = delete;

  // Starts a run. Throws std::runtime_error "Empty array identifier provided for sensor
  // calibration", or "Cannot start calibration since a session is currently active" until the
  // previous run was ended.
  void CalibrationBegin(const std::string& arrayIdentifier);
  // Stops the run, waits for its thread and drops the calibrator. Never waits while holding a
  // lock the run or the update slots take; returns once the thread has finished.
  void CalibrationEnd();
  Status CalibrationStatus() const;
  void CalibrationAdvanceToNextPhase();
  // Throws std::runtime_error "Failed to get progress: calibration is not running" without a run.
  SensorCalibrator::Progress GetProgress() const;
  // The calibrator's dataset once the run has finished without error, else none. Throws
  // std::runtime_error "Sensor calibration is not active" when finished but ended.
  std::shared_ptr<SensorCalibrationDataset> GetCalibrationDataset() const;
  ZqConnection ConnectToUpdates(const ZqSlot<void(Status, SensorCalibrator::Progress)>& slot);

 private:
  void CalibrationFn(const std::string& arrayIdentifier, SensorCalibrator& calibrator);
  bool AwaitArrayReady(const std::string& arrayIdentifier);
  void AwaitAdvanceToNextPhase();
  void UpdateStatus(Phase phase, Error error, bool waiting);
  bool PollUntilStateChange(SensorCalibrator& calibrator, const std::string& arrayIdentifier,
                            SensorCalibrator::State requested);
  void LayingDownFn(SensorCalibrator& calibrator, const std::string& arrayIdentifier);
  void LayingUpFn(SensorCalibrator& calibrator, const std::string& arrayIdentifier);
  void CollectionPhase(SensorCalibrator& calibrator, const std::string& arrayIdentifier, bool down);
  // Waits up to the time or until a stop is requested; true when stopped.
  bool PauseUnlessStopped(std::chrono::milliseconds time);

  std::shared_ptr<SourceQueryResult> mSources;
  std::unique_ptr<SensorCalibrator> mCalibrator;
  mutable std::mutex mStatusMutex;
  Status mStatus;
  std::mutex mAdvanceMutex;
  std::condition_variable mAdvanceCondition;
  bool mAdvance = false;
  mutable std::mutex mCalibratorMutex;  // guards mCalibrator, mThread and mEnding
  std::unique_ptr<ZqThread> mThread;
  bool mEnding = false;
  std::mutex mEndMutex;  // one CalibrationEnd at a time
  std::atomic<bool> mStop{false};
  UpdateSignal mUpdate;
};

namespace SensorCalibrationSerialize {
// {"phase", "error", "waiting"}; throws std::runtime_error "Unknown enumeration in
// SerializePhase()" or "... SerializeError()" for a value outside the enumerations.
ZqKeyValueList Serialize(SensorCalibrationController::Status status);
// {"numSamples", "percentage"}; a count above 2147483647 throws "bad numeric conversion:
// positive overflow".
ZqKeyValueList Serialize(SensorCalibrator::Progress progress);
}  // namespace SensorCalibrationSerialize
