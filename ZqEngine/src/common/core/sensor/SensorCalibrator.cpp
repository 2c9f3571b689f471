/*
 * Calibrates an array's accelerometers and gyroscopes through a state machine kept per array
 * identifier. The caller selects an array and requests steps with SwitchToState, while blocks from
 * the subscribed stream finish the two running phases. The normal path is Idle, laying down,
 * laying up, waiting for write, write, done and back to Idle. Blocks gather in mDataset, become
 * samples per sensor, and yield offsets that are written to the array. Separate mutexes guard the
 * states with the selection, the progress, and the stream.
 */
#include <core/sensor/SensorCalibrator.h>

#include <core/sensor/ZqCalibration.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SensorDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqProductionMicrophoneArray.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

constexpr const char* kSensorStreamType = "ArraySensor";
constexpr const char* kArrayIdentifierAttribute = "ArrayIdentifier";

}  // namespace

// SwitchToState puts these names into its error messages. There is no default case, so compilers
// can warn about a state without a name; a value outside the enumerators gives "Unknown".
const char* SensorCalibratorStateName(SensorCalibrator::State state) {
  switch (state) {
    case SensorCalibrator::NotSupported:
      return "NotSupported";
    case SensorCalibrator::Idle:
      return "Idle";
    case SensorCalibrator::ArrayLayingUpRunning:
      return "ArrayLayingUpRunning";
    case SensorCalibrator::ArrayLayingDownRunning:
      return "ArrayLayingDownRunning";
    case SensorCalibrator::ArrayLayingDownFinished:
      return "ArrayLayingDownFinished";
    case SensorCalibrator::CalibrationDoneWaitingForWrite:
      return "CalibrationDoneWaitingForWrite";
    case SensorCalibrator::CalibrationDataWrite:
      return "CalibrationDataWrite";
    case SensorCalibrator::CalibrationDataWriteDone:
      return "CalibrationDataWriteDone";
    case SensorCalibrator::ArrayWrongDirectionIsDown:
      return "ArrayWrongDirectionIsDown";
    case SensorCalibrator::ArrayWrongDirectionIsUp:
      return "ArrayWrongDirectionIsUp";
    case SensorCalibrator::CalibrationAccGyroNotAccepted:
      return "CalibrationAccGyroNotAccepted";
  }
  return "Unknown";
}

// The sources may be null: no stream is opened then, and the switch out of Idle throws.
SensorCalibrator::SensorCalibrator(std::shared_ptr<SourceQueryResult> sources)
    : mSources(std::move(sources)), mDataset(std::make_shared<SensorCalibrationDataset>()) {}

// The stream's callback holds a bare this pointer, so it has to be unsubscribed before the members
// are destroyed. An exception leaving a destructor would end the program, hence the catch.
SensorCalibrator::~SensorCalibrator() {
  try {
    StopDataStream();
  } catch (...) {
    // nothing more to stop
  }
}

std::shared_ptr<ZqMicrophoneArray> SensorCalibrator::FindArray(const std::string& arrayIdentifier) const {
  return ZqCalibration::GetMicrophoneArrayWithIdentifier(arrayIdentifier);
}

std::string SensorCalibrator::Selected() const {
  std::lock_guard<std::mutex> lock(mStateMutex);
  return mSelected;
}

// Takes the state lock itself, so it must not be called with that lock held; std::mutex cannot be
// locked twice by one thread.
void SensorCalibrator::SetSelectedState(State state) {
  std::lock_guard<std::mutex> lock(mStateMutex);
  mStates[mSelected] = state;
}

// The percentage is the block count times 0.2 with the fraction dropped: 7 blocks give 1, 250 give
// 50 and 500 give 100. The progress has its own lock, so SwitchToState can call this under the
// state lock.
void SensorCalibrator::SetProgress(uint64_t blocks) {
  std::lock_guard<std::mutex> lock(mProgressMutex);
  mProgress.numSamples = blocks;
  mProgress.percentage = static_cast<int32_t>(static_cast<float>(blocks) * 0.2f);
}

void SensorCalibrator::SelectArray(const std::string& arrayIdentifier) {
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    mSelected = arrayIdentifier;
    known = mStates.count(arrayIdentifier) != 0;
  }
  // The first selection of an array creates its state entry, which SwitchToState and OnSensorData
  // look up. This waits until the lock is released because GetCurrentState takes the same one.
  if (!known) {
    GetCurrentState(arrayIdentifier);
  }
}

// Returns the stored state, or creates it on first use: Idle when the production interface reports
// a calibration type other than 0, otherwise NotSupported. The array must be found even if its
// state is already stored, or this throws.
SensorCalibrator::State SensorCalibrator::GetCurrentState(const std::string& arrayIdentifier) {
  const std::shared_ptr<ZqMicrophoneArray> array = FindArray(arrayIdentifier);
  if (!array) {
    throw std::runtime_error("No array with identifier '" + arrayIdentifier + "'");
  }
  std::lock_guard<std::mutex> lock(mStateMutex);
  const auto found = mStates.find(arrayIdentifier);
  if (found != mStates.end()) {
    return found->second;
  }
  const auto production = array->GetProductionMicrophoneArray();
  const State state = production && production->GetSensorCalibrationType() != 0 ? Idle : NotSupported;
  mStates.emplace(arrayIdentifier, state);
  return state;
}

// Carries out the steps a caller may request. Each state that can be left from here accepts a
// single target and throws on another. The three states at the end ignore the request: the
// stream's handlers end a running phase, and the call that is writing ends the write.
void SensorCalibrator::SwitchToState(const std::string& arrayIdentifier, State target) {
  std::unique_lock<std::mutex> lock(mStateMutex);
  const auto found = mStates.find(arrayIdentifier);
  if (found == mStates.end()) {
    throw std::runtime_error("Array identifier not present");
  }
  State& state = found->second;
  const auto require = [target](State accepted) {
    if (target != accepted) {
      throw std::runtime_error(std::string("State must be ") + SensorCalibratorStateName(accepted));
    }
  };
  switch (state) {
    case NotSupported:
      throw std::runtime_error("Cannot change state from NotSupported state");
    case Idle:
      require(ArrayLayingDownRunning);
      // Both calls run under the state lock, so neither may take it. The state changes last:
      // without a stream the second call throws and the array stays Idle. Blocks that arrive
      // meanwhile wait for the lock in OnSensorData.
      StartDataStream();
      AddZeroCalibrationMagnetometerData();
      state = ArrayLayingDownRunning;
      return;
    case ArrayLayingDownFinished:
      require(ArrayLayingUpRunning);
      SetProgress(0);
      state = ArrayLayingUpRunning;
      return;
    case CalibrationDoneWaitingForWrite: {
      require(CalibrationDataWrite);
      // Blocks that arrive from now on are dropped. The stream is stopped without the state lock,
      // since its unsubscription waits for a delivery that may be waiting for that lock.
      state = CalibrationDataWrite;
      lock.unlock();
      StopDataStream();
      WriteToArray(arrayIdentifier);
      lock.lock();
      mStates[arrayIdentifier] = CalibrationDataWriteDone;
      return;
    }
    case CalibrationDataWriteDone:
      require(Idle);
      state = Idle;
      return;
    case ArrayWrongDirectionIsDown:
      require(ArrayLayingUpRunning);
      state = ArrayLayingUpRunning;
      return;
    case ArrayWrongDirectionIsUp:
    case CalibrationAccGyroNotAccepted:
      require(ArrayLayingDownRunning);
      state = ArrayLayingDownRunning;
      return;
    case ArrayLayingUpRunning:
    case ArrayLayingDownRunning:
    case CalibrationDataWrite:
      return;
  }
}

SensorCalibrator::Progress SensorCalibrator::GetProgress() const {
  std::lock_guard<std::mutex> lock(mProgressMutex);
  return mProgress;
}

std::shared_ptr<BlockInputStream> SensorCalibrator::OpenStream() const {
  std::lock_guard<std::mutex> lock(mStreamMutex);
  return mStream;
}

void SensorCalibrator::StartDataStream() {
  std::lock_guard<std::mutex> lock(mStreamMutex);
  if (mStream) {
    throw std::runtime_error("A sensor data stream is currently active");
  }
  if (!mSources) {
    return;
  }
  const std::string selected = mSelected;  // the caller holds the state lock
  const ZqValue wanted(selected);
  for (const auto& source : mSources->GetStreamGroupSources()) {
    if (!source) continue;
    for (const auto& group : source->GetInputStreamGroups()) {
      if (!group ||
          group->GetInputStreamGroupAttributes().GetDefault(kArrayIdentifierAttribute, ZqValue("")) != wanted) {
        continue;
      }
      std::shared_ptr<BlockInputStream> stream = group->GetFirstBlockInputStreamOfType(kSensorStreamType);
      if (!stream) {
        throw std::runtime_error("Failed to open sensor stream from '" + selected + "'");
      }
      stream->Subscribe(
          selected, [this](std::shared_ptr<StreamDataBlock> block) { OnSensorData(block); }, BlockInputStream::Lossy);
      mStream = std::move(stream);
      // The selection may change while the stream is open, so the name used to subscribe is kept
      // for the unsubscription.
      mStreamSubscriber = selected;
      return;
    }
  }
}

void SensorCalibrator::StopDataStream() {
  std::shared_ptr<BlockInputStream> stream;
  std::string subscriber;
  {
    std::lock_guard<std::mutex> lock(mStreamMutex);
    // Moving the members out under the lock means a second call finds no stream and does nothing.
    stream = std::move(mStream);
    mStream.reset();
    subscriber = std::move(mStreamSubscriber);
  }
  // Outside the lock: the unsubscription waits for a delivery in progress, which may read the
  // stream.
  if (stream) {
    stream->UnSubscribe(subscriber);
  }
}

void SensorCalibrator::AddZeroCalibrationMagnetometerData() {
  const std::shared_ptr<BlockInputStream> stream = OpenStream();
  if (!stream) {
    throw std::runtime_error("Sensor data stream has not been activated");
  }
  const auto description = stream->GetSensorDescription();
  if (!description) {
    return;
  }
  // Gives each magnetometer its entry up front, because the two laying phases compute offsets for
  // accelerometers and gyroscopes only.
  for (const auto& magnetometer : description->GetSensors(ZqSensorType::Magnetometer)) {
    ZqCalibration::EllipsoidFitParams params;
    params.SetZeroCalibrationMagnetometerData();
    mDataset->calibrations[magnetometer->sensorStream] =
        ZqKeyValueList{{"Offset", ZqPoint3Serializer<double>::AsValue(params.offset)},
                       {"Gain", ZqPoint3Serializer<double>::AsValue(params.gain)},
                       {"Rotation", params.rotation.AsList()},
                       {"EllipsoidRotated", params.IsRotated()}};
  }
}

void SensorCalibrator::WriteToArray(const std::string& arrayIdentifier) {
  const std::shared_ptr<ZqMicrophoneArray> array = FindArray(arrayIdentifier);
  if (!array) {
    throw std::runtime_error("No array with identifier '" + arrayIdentifier + "'");
  }
  const auto production = array->GetProductionMicrophoneArray();
  if (!production) {
    throw std::runtime_error("Array does not support production API");
  }
  if (production->GetSensorCalibrationType() == 0) {
    throw std::runtime_error("Array does not support sensor calibration");
  }
  production->WriteSensorCalibration(SensorCalibrationTransform::ToSensorCalibrationData(*mDataset));
}

void SensorCalibrator::OnSensorData(const std::shared_ptr<StreamDataBlock>& block) {
  if (!block || !block->Is<SensorDataBlock>()) {
    return;
  }
  const auto sensorBlock = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(block);
  if (!sensorBlock || !sensorBlock->GetSensorDescription()) {
    return;
  }
  // The state is copied and the lock released before a handler runs, since the handlers take the
  // lock again through Selected(). Blocks that arrive outside the two running states are dropped.
  State state = NotSupported;
  {
    std::lock_guard<std::mutex> lock(mStateMutex);
    const auto found = mStates.find(mSelected);
    if (found == mStates.end()) return;
    state = found->second;
  }
  if (state == ArrayLayingDownRunning) {
    HandleArrayLayingDownRunning(sensorBlock);
  } else if (state == ArrayLayingUpRunning) {
    HandleArrayLayingUpRunning(sensorBlock);
  }
}

void SensorCalibrator::HandleArrayLayingDownRunning(const std::shared_ptr<const SensorDataBlock>& block) {
  HandleLaying(block, true);
}

void SensorCalibrator::HandleArrayLayingUpRunning(const std::shared_ptr<const SensorDataBlock>& block) {
  HandleLaying(block, false);
}

// Handles one block of either position. The first block of a phase is checked for direction, and
// blocks are then stored until kBlocksPerPhase are held. The next block starts the evaluation and
// is not stored itself: with a limit of 3, the fourth block would end the phase.
void SensorCalibrator::HandleLaying(const std::shared_ptr<const SensorDataBlock>& block, bool down) {
  auto& blocks = (down ? mDataset->layingDownBlocks : mDataset->layingUpBlocks)[Selected()];
  if (blocks.empty()) {
    for (const auto& accelerometer : block->GetSensorDescription()->GetSensors(ZqSensorType::Accelerometer)) {
      const double z = block->GetVector(accelerometer, false).z;
      // Laying down expects z to be zero or more, laying up zero or less. A z of -9.8 while down
      // sets ArrayWrongDirectionIsUp and drops the block. The list stays empty, so the first block
      // after the caller resumes is checked again.
      if (down ? z < 0.0 : z > 0.0) {
        SetSelectedState(down ? ArrayWrongDirectionIsUp : ArrayWrongDirectionIsDown);
        return;
      }
    }
  }
  if (blocks.size() >= kBlocksPerPhase) {
    if (down) {
      ProcessArrayLayingDownData();
      SetSelectedState(ArrayLayingDownFinished);
    } else {
      // A rejection in here clears the block maps. The reference blocks points into one of them,
      // so it must not be used after this call.
      ProcessArrayLayingUpData();
      // Locked only after the processing, which takes the same lock. The test below keeps a
      // rejection set there from being overwritten.
      std::lock_guard<std::mutex> lock(mStateMutex);
      State& state = mStates[mSelected];
      if (state != CalibrationAccGyroNotAccepted) state = CalibrationDoneWaitingForWrite;
    }
    return;
  }
  blocks.push_back(block);
  SetProgress(blocks.size());
}

// Returns null when the selected array has no blocks in this phase, which the callers take as
// nothing to do.
std::shared_ptr<const SensorDescription> SensorCalibrator::PhaseDescription(
    const SensorCalibrationDataset::Blocks& blocks) const {
  const auto found = blocks.find(Selected());
  if (found == blocks.end() || found->second.empty()) {
    return nullptr;
  }
  // The open stream's description; the first block's when the stream has been stopped meanwhile.
  const std::shared_ptr<BlockInputStream> stream = OpenStream();
  const auto description = stream ? stream->GetSensorDescription() : nullptr;
  return description ? description
                     : StreamDataBlock::CastDataBlockTo<SensorDataBlock>(found->second.front())->GetSensorDescription();
}

// Appends one vector per block to the list of each accelerometer and gyroscope: 3 blocks with one
// sensor of each kind give two lists of 3 points. Samples already present are kept, so repeating a
// phase needs cleared lists.
void SensorCalibrator::CollectSamples(const SensorCalibrationDataset::Blocks& blocks,
                                      SensorCalibrationDataset::Samples& samples) {
  const auto found = blocks.find(Selected());
  const auto description = PhaseDescription(blocks);
  if (!description) {
    return;
  }
  const auto accelerometers = description->GetSensors(ZqSensorType::Accelerometer);
  const auto gyroscopes = description->GetSensors(ZqSensorType::Gyro);
  for (const auto& each : found->second) {
    const auto block = StreamDataBlock::CastDataBlockTo<SensorDataBlock>(each);
    for (const auto* sensors : {&accelerometers, &gyroscopes}) {
      for (const auto& sensor : *sensors) {
        samples[sensor->sensorStream].push_back(block->GetVector(sensor, false));
      }
    }
  }
}

void SensorCalibrator::ProcessArrayLayingDownData() {
  CollectSamples(mDataset->layingDownBlocks, mDataset->layingDownSamples);
}

// The estimates compare both positions, so the laying-down samples must have been collected before
// this runs.
void SensorCalibrator::ProcessArrayLayingUpData() {
  CollectSamples(mDataset->layingUpBlocks, mDataset->layingUpSamples);
  const auto description = PhaseDescription(mDataset->layingUpBlocks);
  if (!description) {
    return;
  }
  for (const auto& accelerometer : description->GetSensors(ZqSensorType::Accelerometer)) {
    const ZqSensorStream& key = accelerometer->sensorStream;
    const ZqPoint3<double> offset =
        ZqCalibration::EstimateAccelerometerOffset(mDataset->layingDownSamples[key], mDataset->layingUpSamples[key]);
    // A single axis beyond the limit, in either direction, rejects the whole pass. Both positions
    // are cleared because the state set here can only lead back to laying down.
    if (std::abs(offset.x) > kAcceptedAccelerometerOffset || std::abs(offset.y) > kAcceptedAccelerometerOffset ||
        std::abs(offset.z) > kAcceptedAccelerometerOffset) {
      SetSelectedState(CalibrationAccGyroNotAccepted);
      mDataset->ResetLayingUpDownData();
      return;
    }
    mDataset->calibrations[key] = ZqKeyValueList{{"Offset", ZqPoint3Serializer<double>::AsValue(offset)}};
  }
  // Reached only once each accelerometer has been accepted. Gyroscope offsets are stored without a
  // limit check.
  for (const auto& gyroscope : description->GetSensors(ZqSensorType::Gyro)) {
    const ZqSensorStream& key = gyroscope->sensorStream;
    const ZqPoint3<double> offset =
        ZqCalibration::EstimateGyroOffset(mDataset->layingDownSamples[key], mDataset->layingUpSamples[key]);
    mDataset->calibrations[key] = ZqKeyValueList{{"Offset", ZqPoint3Serializer<double>::AsValue(offset)}};
  }
}
