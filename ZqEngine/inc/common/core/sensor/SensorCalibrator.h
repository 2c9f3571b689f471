#pragma once

#include <core/sensor/SensorCalibrationDataset.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class BlockInputStream;
class SensorDataBlock;
class SensorDescription;
class SourceQueryResult;
class StreamDataBlock;
class ZqMicrophoneArray;

// Calibrates the accelerometers, gyroscopes and magnetometers of one array at a time: a state
// per array identifier that callers drive with SwitchToState and poll. Laid face down, then face
// up, 500 blocks of the array's live sensor stream are collected in each position; from both the
// accelerometer and gyroscope offsets are estimated, every magnetometer gets the neutral
// calibration, and the result is written into the array through its production view.
// Blocks arrive on the sensor stream's delivery thread; the operations may be called from any
// thread. Lock order: state before stream; the stream is never unsubscribed under the state lock.
class SensorCalibrator {
 public:
  enum State : int32_t {
    NotSupported = 0,
    Idle = 1,
    ArrayLayingUpRunning = 2,
    ArrayLayingDownRunning = 3,
    ArrayLayingDownFinished = 4,
    CalibrationDoneWaitingForWrite = 5,
    CalibrationDataWrite = 6,
    CalibrationDataWriteDone = 7,
    ArrayWrongDirectionIsDown = 8,
    ArrayWrongDirectionIsUp = 9,
    CalibrationAccGyroNotAccepted = 10,
  };

  struct Progress {
    uint64_t numSamples = 0;
    int32_t percentage = 0;
  };

  static constexpr size_t kBlocksPerPhase = 500;
  static constexpr double kAcceptedAccelerometerOffset = 0.5;

  // The live sources in which the array's sensor stream is looked for (may be empty).
  explicit SensorCalibrator(std::shared_ptr<SourceQueryResult> sources);
  // Stops the data stream.
  virtual ~SensorCalibrator();
  SensorCalibrator(const SensorCalibrator&) = delete;
  SensorCalibrator& operator=(const SensorCalibrator&) = delete;

  // Makes the array the one whose blocks are collected, reading its first state when it has
  // none (and failing as GetCurrentState does; the selection stays then).
  virtual void SelectArray(const std::string& arrayIdentifier);
  // Throws std::runtime_error "No array with identifier '<id>'" when no such array is connected.
  // An array's first state is Idle when it has a production view with a sensor calibration type
  // other than 0, else NotSupported.
  virtual State GetCurrentState(const std::string& arrayIdentifier);
  // Requests a transition; refusals throw std::runtime_error ("Array identifier not present",
  // "Cannot change state from NotSupported state", "State must be <state>"); a request while
  // collecting or writing is ignored. The write to the array happens within the request.
  virtual void SwitchToState(const std::string& arrayIdentifier, State state);
  virtual Progress GetProgress() const;
  // The dataset itself, shared.
  virtual std::shared_ptr<SensorCalibrationDataset> GetCalibrationDataset() const { return mDataset; }
  // The connected array of that identifier, or none.
  virtual std::shared_ptr<ZqMicrophoneArray> FindArray(const std::string& arrayIdentifier) const;

  // The steps of the transitions and the collection.
  void StartDataStream();
  void StopDataStream();
  void AddZeroCalibrationMagnetometerData();
  void WriteToArray(const std::string& arrayIdentifier);
  void OnSensorData(const std::shared_ptr<StreamDataBlock>& block);
  void HandleArrayLayingDownRunning(const std::shared_ptr<const SensorDataBlock>& block);
  void HandleArrayLayingUpRunning(const std::shared_ptr<const SensorDataBlock>& block);
  void ProcessArrayLayingDownData();
  void ProcessArrayLayingUpData();

 private:
  std::string Selected() const;
  void SetSelectedState(State state);
  void SetProgress(uint64_t blocks);
  std::shared_ptr<BlockInputStream> OpenStream() const;
  // The sensor description of the selected array's blocks of a phase, or none without blocks.
  std::shared_ptr<const SensorDescription> PhaseDescription(const SensorCalibrationDataset::Blocks& blocks) const;
  void HandleLaying(const std::shared_ptr<const SensorDataBlock>& block, bool down);
  void CollectSamples(const SensorCalibrationDataset::Blocks& blocks, SensorCalibrationDataset::Samples& samples);

  const std::shared_ptr<SourceQueryResult> mSources;
  mutable std::mutex mProgressMutex;
  Progress mProgress;
  mutable std::mutex mStreamMutex;
  std::shared_ptr<BlockInputStream> mStream;
  std::string mStreamSubscriber;
  mutable std::mutex mStateMutex;
  std::string mSelected;  // guarded by mStateMutex
  std::map<std::string, State> mStates;
  const std::shared_ptr<SensorCalibrationDataset> mDataset;
};

// The state's name ("ArrayLayingDownRunning"); "Unknown" outside the enumeration.
const char* SensorCalibratorStateName(SensorCalibrator::State state);
