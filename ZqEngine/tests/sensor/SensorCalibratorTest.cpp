// The calibration of an array's sensors on a connected array: its live sensor stream collected
// face down and face up, the offsets written through the array's production view into its memory
// and read back, the refused and repeated steps, and the interactive run of the controller with
// its status updates and its end at any moment.
#include <core/sensor/SensorCalibrationController.h>
#include <core/sensor/SensorCalibrator.h>

#include "ImuSensorBlocks.h"
#include "source/query/SettableSourceList.h"
#include "support/ZqErrorText.h"
#include "support/ZqEventRecorder.h"
#include "support/ZqFakeMicrophoneArray.h"
#include "support/ZqFakeMicrophoneArrayDiscovery.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqWaitUntil.h"

#include <core/source/query/SourceQueryResult.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace sensor_calibrator_test {

namespace {

using State = SensorCalibrator::State;
using Phase = SensorCalibrationController::Phase;
using Error = SensorCalibrationController::Error;
using Status = SensorCalibrationController::Status;

// The same identifier names the fake array in the discovery and the stream group among the live
// sources; the calibrator is given it in every step.
constexpr const char* kArray = "10.0.0.201";

// The array's live sensor stream.
class SensorStream : public BlockInputStream {
 public:
  SensorStream() : BlockInputStream(StreamIdentifier{0, 1}) {}
  ZqKeyValueList GetBlockInputStreamAttributes() const override { return ZqKeyValueList{{"Type", "ArraySensor"}}; }
  std::shared_ptr<const SensorDescription> GetSensorDescription() const override { return description; }
  // One description serves both the stream and the blocks that ConnectedArray builds for it, so
  // the two cannot disagree about the sensors.
  const std::shared_ptr<const SensorDescription> description = imu_test::ImuDescription();
};

// Ties the streams to an array through the "ArrayIdentifier" attribute, the only place where the
// live side mentions which array the blocks come from.
class ArrayGroup : public InputStreamGroup {
 public:
  ArrayGroup(std::string identifier, std::vector<std::shared_ptr<BlockInputStream>> streams)
      : mIdentifier(std::move(identifier)), mStreams(std::move(streams)) {}
  ZqKeyValueList GetInputStreamGroupAttributes() const override {
    return ZqKeyValueList{{"Type", "MicrophoneArray"}, {"ArrayIdentifier", mIdentifier}};
  }
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override { return mStreams; }

 private:
  std::string mIdentifier;
  std::vector<std::shared_ptr<BlockInputStream>> mStreams;
};

// Wraps a single group as a source that is live and cannot be seeked, the counterpart of a
// recording.
class LiveSource : public StreamGroupSource {
 public:
  explicit LiveSource(std::shared_ptr<InputStreamGroup> group) { AddInputStreamGroup(std::move(group)); }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return "live"; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return ZqKeyValueList{{"Type", "Live"}}; }
  bool IsSeekable() const override { return false; }
};

// A connected array with one inertial unit, found by the process-wide array discovery, whose
// sensor stream is among the live sources; its production view keeps what is written in the
// array's memory.
class ConnectedArray {
 public:
  // The body uses the members declared further down, which are already initialised by then. The
  // calibration type is set before the array is added, so the discovery never offers it with
  // another one; 2 allows a calibration, 0 leads to the state NotSupported.
  explicit ConnectedArray(int sensorCalibrationType = 2) {
    array->Production().sensorCalibrationType = sensorCalibrationType;
    driver->LastDiscovery()->Add(array);
    sources->Add(std::make_shared<LiveSource>(
        std::make_shared<ArrayGroup>(kArray, std::vector<std::shared_ptr<BlockInputStream>>{stream})));
  }
  // The discovery is shared by the whole process, and the tests reuse one identifier, so the array
  // is taken out again before the members go.
  ~ConnectedArray() { driver->LastDiscovery()->Remove(array); }

  // Lays the array down or up: the accelerometer reads gravity's +1 g or -1 g on z besides its
  // offset; the gyroscope reads its offset.
  imu_test::Reading Laid(bool down) const {
    // With the default offset, z reads 0.04 + 1 = 1.04 face down and 0.04 - 1 = -0.96 face up.
    // Gravity cancels in the mean of the two, (1.04 - 0.96) / 2 = 0.04, which is why both
    // orientations are needed to find the offset.
    imu_test::Reading reading;
    reading.accelerometer = accelerometerOffset + ZqPoint3<double>{0, 0, down ? 1.0 : -1.0};
    reading.gyroscope = gyroscopeOffset;
    reading.magnetometer = {0.2, 0.1, 0.3};
    return reading;
  }
  // Publishes one block and waits until its delivery has been handled.
  void Deliver(const imu_test::Reading& reading) {
    // The flag lives on this stack frame and the callback refers to it, so the subscription has to
    // be gone before the method returns. The counter gives each subscription a name of its own.
    std::atomic<bool> delivered{false};
    const std::string name = "test-" + std::to_string(++mBlocks);
    stream->Subscribe(
        name, [&delivered](std::shared_ptr<StreamDataBlock>) { delivered = true; }, BlockInputStream::Lossy);
    // The block number also sets the time, which therefore rises by 10,000,000 from block to
    // block.
    stream->PublishBlock(imu_test::ImuBlock(stream->description, mBlocks * 10'000'000LL, reading));
    // A non-fatal check: if the delivery does not come, the method still goes on to unsubscribe.
    EXPECT_TRUE(ZqWaitUntil([&] { return delivered.load(); }));
    stream->UnSubscribe(name);
  }
  // Waits for each block before publishing the next, so the tests can rely on exact sample counts.
  void Deliver(const imu_test::Reading& reading, int count) {
    for (int i = 0; i < count; ++i) Deliver(reading);
  }

  // The values differ in size and sign from axis to axis, so a swapped axis or a lost sign shows
  // up. Each stays within the accelerometer limit of 0.5.
  ZqPoint3<double> accelerometerOffset{0.02, -0.03, 0.04};
  ZqPoint3<double> gyroscopeOffset{0.5, -0.25, 0.125};
  // The order of these members matters: the driver exists first, then it is registered, and only
  // then is the discovery created. Destruction runs the other way round, so the discovery
  // reference goes before the registration.
  const std::shared_ptr<ZqFakeMicrophoneArrayDriver> driver = std::make_shared<ZqFakeMicrophoneArrayDriver>();
  ZqScopedMicrophoneArrayDrivers drivers{{driver}};
  const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
      ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
  const std::shared_ptr<ZqFakeMicrophoneArray> array = std::make_shared<ZqFakeMicrophoneArray>(kArray);
  const std::shared_ptr<SensorStream> stream = std::make_shared<SensorStream>();
  const std::shared_ptr<SettableSourceList> sources = std::make_shared<SettableSourceList>();

 private:
  long long mBlocks = 0;
};

ZqPoint3<double> OffsetOf(const ZqKeyValueList& entry) {
  return ZqPoint3Serializer<double>::FromValue(entry.Get("Offset"));
}

// The offsets come out of hundreds of summed readings, so they are compared with a small tolerance
// for rounding instead of exactly.
void ExpectNear(const ZqPoint3<double>& got, const ZqPoint3<double>& expected, const char* what) {
  EXPECT_NEAR(got.x, expected.x, 1e-12) << what;
  EXPECT_NEAR(got.y, expected.y, 1e-12) << what;
  EXPECT_NEAR(got.z, expected.z, 1e-12) << what;
}

const ZqSensorStream kImuAccelerometer{imu_test::kImuPart, 0, ZqSensorType::Accelerometer};
const ZqSensorStream kImuGyroscope{imu_test::kImuPart, 0, ZqSensorType::Gyro};
const ZqSensorStream kImuMagnetometer{imu_test::kImuPart, 0, ZqSensorType::Magnetometer};

TEST(SensorCalibratorTest, LaidDownThenUpTheOffsetsAreWrittenIntoTheArrayAndReadBack) {
  ConnectedArray connected;
  SensorCalibrator calibrator(connected.sources);
  EXPECT_EQ(ZqThrownText([&] { calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning); }),
            "runtime_error: Array identifier not present")
      << "the state of an array never read";
  // Selecting the array gives it a state; before that, each request to change its state is
  // answered with an exception.
  calibrator.SelectArray(kArray);
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::Idle);
  // The phases have a fixed order: face up cannot be collected before face down.
  EXPECT_EQ(ZqThrownText([&] { calibrator.SwitchToState(kArray, State::ArrayLayingUpRunning); }),
            "runtime_error: State must be ArrayLayingDownRunning");

  calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning);
  calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning);  // already collecting: nothing changes
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::ArrayLayingDownRunning);
  // The pointer is kept for the whole test. It refers to the dataset the calibrator goes on
  // filling, so the later checks see the samples and offsets without asking again.
  const auto dataset = calibrator.GetCalibrationDataset();
  ASSERT_EQ(dataset->calibrations.count(kImuMagnetometer), 1u) << "the neutral magnetometer calibration";
  EXPECT_EQ(dataset->calibrations.at(kImuMagnetometer).Get("Gain"),
            ZqPoint3Serializer<double>::AsValue({0.4, 0.4, 0.4}));
  EXPECT_FALSE(dataset->calibrations.at(kImuMagnetometer).Get("EllipsoidRotated").GetBoolean());

  // Turns the progress into a pair, which compares as a whole in a single check.
  const auto progress = [&] {
    const auto p = calibrator.GetProgress();
    return std::pair<uint64_t, int>(p.numSamples, p.percentage);
  };
  connected.Deliver(connected.Laid(true));
  // The percentage is relative to 500 samples and rounded down: 1 sample is 0.2 percent and shows
  // 0, 5 samples show 1, 500 show 100. Reaching 100 does not end the phase yet.
  EXPECT_EQ(progress(), (std::pair<uint64_t, int>{1, 0}));
  connected.Deliver(connected.Laid(true), 4);
  EXPECT_EQ(progress(), (std::pair<uint64_t, int>{5, 1}));
  connected.Deliver(connected.Laid(true), 495);
  EXPECT_EQ(progress(), (std::pair<uint64_t, int>{500, 100}));
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::ArrayLayingDownRunning);
  connected.Deliver(connected.Laid(true));  // the 501st is not stored: it ends the phase
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::ArrayLayingDownFinished);
  // Blocks are kept per array and samples per sensor stream; as each block here carries one
  // reading, both counts are 500.
  EXPECT_EQ(dataset->layingDownBlocks.at(kArray).size(), 500u);
  EXPECT_EQ(dataset->layingDownSamples.at(kImuAccelerometer).size(), 500u);
  connected.Deliver(connected.Laid(true), 3);
  EXPECT_EQ(dataset->layingDownBlocks.at(kArray).size(), 500u) << "blocks between the phases change nothing";

  // The progress counts the current phase only, so it starts from zero again.
  calibrator.SwitchToState(kArray, State::ArrayLayingUpRunning);
  EXPECT_EQ(progress(), (std::pair<uint64_t, int>{0, 0}));
  // 500 blocks are stored and the 501st ends the phase. That same block also triggers the
  // calculation, so the offsets are ready once the last delivery has been handled.
  connected.Deliver(connected.Laid(false), 501);
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::CalibrationDoneWaitingForWrite);
  ExpectNear(OffsetOf(dataset->calibrations.at(kImuAccelerometer)), connected.accelerometerOffset, "accelerometer");
  ExpectNear(OffsetOf(dataset->calibrations.at(kImuGyroscope)), connected.gyroscopeOffset, "gyroscope");

  // A finished calibration cannot be dropped by going back to Idle; the write has to come first.
  EXPECT_EQ(ZqThrownText([&] { calibrator.SwitchToState(kArray, State::Idle); }),
            "runtime_error: State must be CalibrationDataWrite");
  // The requested state is passed through within the call: when it returns, the data are in the
  // array and the state is already CalibrationDataWriteDone.
  calibrator.SwitchToState(kArray, State::CalibrationDataWrite);
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::CalibrationDataWriteDone);
  // Reads through the array's production view and not from the dataset, so this proves that the
  // record arrived in the array. The entry at index 0 is the accelerometer's.
  const SensorCalibrationData written = connected.array->GetProductionMicrophoneArray()->GetSensorCalibration();
  EXPECT_EQ(written.GetList().Get("Version").GetString(), "1.1.0");
  EXPECT_EQ(written.GetList().Get("Sensors").GetValueList().Size(), 3u);
  EXPECT_TRUE(written.HasCalibration(kImuAccelerometer));
  EXPECT_TRUE(written.HasCalibration(kImuGyroscope));
  EXPECT_TRUE(written.HasCalibration(kImuMagnetometer));
  ExpectNear(
      OffsetOf(written.GetList().Get("Sensors").GetValueList()[0].GetKeyValueList().Get("data").GetKeyValueList()),
      connected.accelerometerOffset, "read back");
  connected.Deliver(connected.Laid(false));  // the stream was stopped for the write
  EXPECT_EQ(dataset->layingUpBlocks.at(kArray).size(), 500u);
  EXPECT_EQ(ZqThrownText([&] { calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning); }),
            "runtime_error: State must be Idle");
  // After a write, Idle is the only way to a new run: starting directly was refused just before.
  calibrator.SwitchToState(kArray, State::Idle);
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::Idle);
}

TEST(SensorCalibratorTest, AnArrayLyingTheWrongWayIsRefusedAndCollectedAgain) {
  ConnectedArray connected;
  SensorCalibrator calibrator(connected.sources);
  calibrator.SelectArray(kArray);
  calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning);
  imu_test::Reading up = connected.Laid(true);
  // Only slightly below zero: the sign of z decides, not how close it is to 1 g.
  up.accelerometer.z = -0.01;
  connected.Deliver(up);
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::ArrayWrongDirectionIsUp);
  EXPECT_TRUE(calibrator.GetCalibrationDataset()->layingDownBlocks[kArray].empty());
  EXPECT_EQ(ZqThrownText([&] { calibrator.SwitchToState(kArray, State::ArrayLayingUpRunning); }),
            "runtime_error: State must be ArrayLayingDownRunning");
  // The collection can be restarted straight from the wrong-direction state, without passing
  // through Idle.
  calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning);
  imu_test::Reading level = connected.Laid(true);
  // Exactly zero still counts as lying down.
  level.accelerometer.z = 0.0;
  connected.Deliver(level);
  connected.Deliver(up);  // only the first block of a phase is checked
  EXPECT_EQ(calibrator.GetProgress().numSamples, 2u);
  // Two blocks are stored already, so 498 of these fill the phase to 500 and the 499th ends it.
  connected.Deliver(connected.Laid(true), 499);
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::ArrayLayingDownFinished);

  calibrator.SwitchToState(kArray, State::ArrayLayingUpRunning);
  imu_test::Reading down = connected.Laid(false);
  down.accelerometer.z = 0.01;
  connected.Deliver(down);
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::ArrayWrongDirectionIsDown);
  // The refused block was not stored, so after the restart the first good one counts as sample 1.
  calibrator.SwitchToState(kArray, State::ArrayLayingUpRunning);
  connected.Deliver(connected.Laid(false));
  EXPECT_EQ(calibrator.GetProgress().numSamples, 1u);
}

TEST(SensorCalibratorTest, AnAccelerometerOffsetAboveHalfIsNotAcceptedAndTheLayingDataGo) {
  struct Case {
    double offset;
    State state;
  };
  // The limit itself is accepted, anything above it is not. 0.5 is exact in binary, and so are
  // sums of it, so the mean of the readings does not drift over the limit by rounding.
  for (const Case c :
       {Case{0.5, State::CalibrationDoneWaitingForWrite}, Case{0.5000001, State::CalibrationAccGyroNotAccepted}}) {
    ConnectedArray connected;
    // The offset is on x, where gravity adds nothing.
    connected.accelerometerOffset = {c.offset, 0.0, 0.0};
    SensorCalibrator calibrator(connected.sources);
    calibrator.SelectArray(kArray);
    calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning);
    connected.Deliver(connected.Laid(true), 501);
    calibrator.SwitchToState(kArray, State::ArrayLayingUpRunning);
    connected.Deliver(connected.Laid(false), 501);
    EXPECT_EQ(calibrator.GetCurrentState(kArray), c.state) << c.offset;
    const auto dataset = calibrator.GetCalibrationDataset();
    if (c.state == State::CalibrationAccGyroNotAccepted) {
      EXPECT_TRUE(dataset->layingDownBlocks.empty());
      EXPECT_TRUE(dataset->layingDownSamples.empty());
      EXPECT_TRUE(dataset->layingUpBlocks.empty());
      EXPECT_TRUE(dataset->layingUpSamples.empty());
      // The gyroscope had valid readings, yet its calibration is absent too: the two sensors are
      // accepted or refused together.
      EXPECT_EQ(dataset->calibrations.count(kImuGyroscope), 0u);
      // A refused calibration can be started again at once. The dataset pointer taken before still
      // refers to the one being filled.
      calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning);
      connected.Deliver(connected.Laid(true));
      EXPECT_EQ(dataset->layingDownBlocks.at(kArray).size(), 1u) << "collects anew";
    }
  }
}

TEST(SensorCalibratorTest, WhatCannotBeCalibratedIsRefused) {
  {
    // The inner block ends this array's life before the next one with the same identifier joins
    // the shared discovery.
    ConnectedArray connected(0);
    SensorCalibrator calibrator(connected.sources);
    calibrator.SelectArray(kArray);
    EXPECT_EQ(calibrator.GetCurrentState(kArray), State::NotSupported);
    for (const State target : {State::Idle, State::ArrayLayingDownRunning}) {
      EXPECT_EQ(ZqThrownText([&] { calibrator.SwitchToState(kArray, target); }),
                "runtime_error: Cannot change state from NotSupported state");
    }
    // An identifier unknown to the discovery fails on selection, so it never gets a state.
    EXPECT_EQ(ZqThrownText([&] { calibrator.SelectArray("10.0.0.9"); }),
              "runtime_error: No array with identifier '10.0.0.9'");
  }
  ConnectedArray connected;
  // No live source carries the array: there is no stream to collect from.
  SensorCalibrator calibrator(std::make_shared<SettableSourceList>());
  // Selecting works because the discovery knows the array; the stream is looked for only when a
  // collection starts. The failed start leaves the state at Idle.
  calibrator.SelectArray(kArray);
  EXPECT_EQ(ZqThrownText([&] { calibrator.SwitchToState(kArray, State::ArrayLayingDownRunning); }),
            "runtime_error: Sensor data stream has not been activated");
  EXPECT_EQ(calibrator.GetCurrentState(kArray), State::Idle);
}

// The write stops the stream while blocks keep arriving: the stop never waits under the lock
// that a delivery takes.
TEST(SensorCalibratorTest, TheStreamIsStoppedForTheWriteWhileBlocksArrive) {
  // Both objects are shared and the lambdas hold copies of the pointers: should the write hang,
  // the thread stuck in it still has living objects after the test has given up.
  auto connected = std::make_shared<ConnectedArray>();
  auto calibrator = std::make_shared<SensorCalibrator>(connected->sources);
  calibrator->SelectArray(kArray);
  calibrator->SwitchToState(kArray, State::ArrayLayingDownRunning);
  connected->Deliver(connected->Laid(true), 501);
  calibrator->SwitchToState(kArray, State::ArrayLayingUpRunning);
  connected->Deliver(connected->Laid(false), 501);
  ASSERT_EQ(calibrator->GetCurrentState(kArray), State::CalibrationDoneWaitingForWrite);
  std::atomic<bool> stop{false};
  // Publishes without waiting for deliveries, so blocks are very likely in flight at the moment
  // the stream is stopped.
  std::thread feeder([connected, &stop] {
    for (long long t = 0; !stop; ++t) {
      connected->stream->PublishBlock(imu_test::ImuBlock(connected->stream->description, t, connected->Laid(false)));
    }
  });
  const bool finished =
      ZqFinishesWithin([calibrator] { calibrator->SwitchToState(kArray, State::CalibrationDataWrite); });
  // The feeder is ended before the fatal check. A failed ASSERT returns at once, and destroying a
  // thread that was not joined terminates the process; the flag it refers to is local as well.
  stop = true;
  feeder.join();
  ASSERT_TRUE(finished) << "the write deadlocked";
  EXPECT_EQ(calibrator->GetCurrentState(kArray), State::CalibrationDataWriteDone);
}

// What the controller publishes: each status once in a row, and the progress updates.
class Updates {
 public:
  // Runs on the thread of the calibration while the test reads from its own, hence the mutex. An
  // update without samples is not counted as progress. Only the last status is compared, so one
  // that comes back after another is recorded again.
  void Add(Status status, SensorCalibrator::Progress progress) {
    std::lock_guard<std::mutex> lock(mMutex);
    const bool isProgress = progress.numSamples != 0;
    if (isProgress) {
      ++mProgressUpdates;
      mLastProgress = {status, progress.numSamples};
    }
    if (mStatuses.empty() || !(mStatuses.back() == status)) mStatuses.push_back(status);
  }
  std::vector<Status> Statuses() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatuses;
  }
  // Takes no lock itself: Statuses() locks and returns a copy, and locking the same std::mutex
  // twice on one thread is not allowed.
  bool Saw(Status status) const {
    const auto all = Statuses();
    return std::find(all.begin(), all.end(), status) != all.end();
  }
  std::pair<Status, uint64_t> LastProgress() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLastProgress;
  }
  int ProgressUpdates() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mProgressUpdates;
  }

 private:
  mutable std::mutex mMutex;
  std::vector<Status> mStatuses;
  int mProgressUpdates = 0;
  std::pair<Status, uint64_t> mLastProgress;
};

std::string Text(const Status& status) {
  return SensorCalibrationSerialize::Serialize(status).Get("phase").GetString();
}

class SensorCalibrationControllerTest : public ::testing::Test {
 protected:
  // The slot captures the fixture, so it may not be called after the fixture is gone.
  void SetUp() override {
    connection = controller->ConnectToUpdates(
        [this](Status status, SensorCalibrator::Progress progress) { updates.Add(status, progress); });
  }
  // The run is ended first, which waits for its thread, and then the slot is disconnected. Without
  // this, the updates member would be destroyed before the controller that reports into it.
  void TearDown() override {
    controller->CalibrationEnd();
    connection.Disconnect();
  }
  // Until the controller's status is this one.
  bool WaitFor(Status status) {
    return ZqWaitUntil([&] { return controller->CalibrationStatus() == status; });
  }
  // The user's advance from a waiting status. The status is published just before the run
  // begins to wait, and an advance before the wait is forgotten: it is asked again until the run
  // has moved on.
  void Advance(Status from) {
    ASSERT_TRUE(WaitFor(from));
    ASSERT_TRUE(ZqWaitUntil([&] {
      if (!(controller->CalibrationStatus() == from)) return true;
      controller->CalibrationAdvanceToNextPhase();
      return false;
    }));
  }
  // Feeds one block after another while the controller's collection runs, until it has ended.
  void Collect(bool down) {
    // Not waiting means that blocks are being collected. The same phase with waiting set means
    // that the collection is over and the user has to advance.
    const Status running{down ? Phase::LayingDown : Phase::LayingUp, Error::NoError, false};
    ASSERT_TRUE(WaitFor(running));
    // Stops at half of the 500 samples, so that the poll has a steady count to publish; with
    // blocks still flowing it could skip exactly 250. The loop afterwards goes on until the status
    // changes, and surplus blocks do no harm since the calibrator ignores them.
    connected.Deliver(connected.Laid(down), 250);
    // The poll publishes the running status with the progress.
    ASSERT_TRUE(ZqWaitUntil([&] { return updates.LastProgress() == std::pair<Status, uint64_t>{running, 250}; }));
    while (controller->CalibrationStatus() == running) connected.Deliver(connected.Laid(down));
  }

  // Declared before the controller, which gets its sources from it, and thus destroyed after it.
  ConnectedArray connected;
  std::shared_ptr<SensorCalibrationController> controller =
      std::make_shared<SensorCalibrationController>(connected.sources);
  Updates updates;
  ZqConnection connection;
};

TEST_F(SensorCalibrationControllerTest, ARunWaitsForTheUserBetweenThePhasesAndPublishesItsProgress) {
  EXPECT_EQ(controller->CalibrationStatus(), (Status{Phase::Idle, Error::NoError, false}));
  EXPECT_EQ(ZqThrownText([&] { controller->CalibrationBegin(""); }),
            "runtime_error: Empty array identifier provided for sensor calibration");
  EXPECT_EQ(ZqThrownText([&] { controller->GetProgress(); }),
            "runtime_error: Failed to get progress: calibration is not running");
  // Returns while the run continues on its own thread; a second start is refused until
  // CalibrationEnd() has been called.
  controller->CalibrationBegin(kArray);
  EXPECT_EQ(ZqThrownText([&] { controller->CalibrationBegin(kArray); }),
            "runtime_error: Cannot start calibration since a session is currently active");
  ASSERT_TRUE(WaitFor({Phase::LayingDownPending, Error::NoError, true}));
  // Before the first collection there is no dataset, and the answer is null. Without a session the
  // same call throws, as shown further down.
  EXPECT_EQ(controller->GetCalibrationDataset(), nullptr);
  Advance({Phase::LayingDownPending, Error::NoError, true});
  Collect(true);
  Advance({Phase::LayingDown, Error::NoError, true});
  Advance({Phase::LayingUpPending, Error::NoError, true});
  Collect(false);
  Advance({Phase::LayingUp, Error::NoError, true});
  ASSERT_TRUE(WaitFor({Phase::Finished, Error::NoError, false}));

  // The whole sequence is compared. Progress updates carry the running status again and again, but
  // Updates folds equal neighbours, so their number does not matter here.
  EXPECT_EQ(updates.Statuses(), (std::vector<Status>{{Phase::LayingDownPending, Error::NoError, true},
                                                     {Phase::LayingDown, Error::NoError, false},
                                                     {Phase::LayingDown, Error::NoError, true},
                                                     {Phase::LayingUpPending, Error::NoError, true},
                                                     {Phase::LayingUp, Error::NoError, false},
                                                     {Phase::LayingUp, Error::NoError, true},
                                                     {Phase::Finished, Error::NoError, false}}));
  EXPECT_GT(updates.ProgressUpdates(), 0);
  const auto dataset = controller->GetCalibrationDataset();
  ASSERT_NE(dataset, nullptr);
  ExpectNear(OffsetOf(dataset->calibrations.at(kImuAccelerometer)), connected.accelerometerOffset, "accelerometer");
  // A finished run is still a session: the progress and the dataset of its last phase can be read
  // until it is ended.
  EXPECT_EQ(controller->GetProgress().numSamples, 500u);
  controller->CalibrationEnd();
  EXPECT_EQ(ZqThrownText([&] { controller->GetCalibrationDataset(); }),
            "runtime_error: Sensor calibration is not active");
  EXPECT_EQ(controller->CalibrationStatus(), (Status{Phase::Finished, Error::NoError, false})) << "the status stays";
  // The earlier session is closed, so a new one may start, and it does not inherit the old
  // progress.
  controller->CalibrationBegin(kArray);
  EXPECT_TRUE(WaitFor({Phase::LayingDownPending, Error::NoError, true})) << "a new run after the end";
  EXPECT_EQ(controller->GetProgress().numSamples, 0u);
}

TEST_F(SensorCalibrationControllerTest, AWrongOrientationIsReportedAndTheCollectionRequestedAgain) {
  controller->CalibrationBegin(kArray);
  Advance({Phase::LayingDownPending, Error::NoError, true});
  ASSERT_TRUE(WaitFor({Phase::LayingDown, Error::NoError, false}));
  // Face up gives z = -0.96 during the face-down collection, so this first block is refused.
  connected.Deliver(connected.Laid(false));
  Advance({Phase::LayingDownPending, Error::WrongOrientation, true});
  Collect(true);
  EXPECT_TRUE(WaitFor({Phase::LayingDown, Error::NoError, true}));
  const auto statuses = updates.Statuses();
  // The list holds the pending status, the collection, the pending status with the error and then,
  // at index 3, the second collection.
  EXPECT_EQ(Text(statuses.at(3)), "LayingDown") << "requested again";
}

// Ending a run at any moment returns once its thread has finished, also while an update slot
// reads the progress and the dataset on the run's thread.
TEST_F(SensorCalibrationControllerTest, EndingARunNeverWaitsForLongWhateverItIsDoing) {
  // The controller keeps the slot, so a strong pointer to the controller inside it would form a
  // cycle and neither would be released. The slot calls back into the controller, which would
  // block if an update were published under a lock those calls take.
  const auto reader =
      controller->ConnectToUpdates([weak = std::weak_ptr(controller)](Status, SensorCalibrator::Progress) {
        if (const auto self = weak.lock()) {
          try {
            self->GetProgress();
            self->GetCalibrationDataset();
          } catch (const std::exception&) {
            // ended meanwhile
          }
        }
      });
  struct Moment {
    const char* what;
    Status status;
  };
  for (const Moment& moment : {Moment{"waiting to lay down", {Phase::LayingDownPending, Error::NoError, true}},
                               Moment{"collecting", {Phase::LayingDown, Error::NoError, false}}}) {
    // Each round starts its own session, which works because the round before has ended its own.
    controller->CalibrationBegin(kArray);
    ASSERT_TRUE(WaitFor({Phase::LayingDownPending, Error::NoError, true}));
    if (moment.status.phase == Phase::LayingDown) {
      Advance({Phase::LayingDownPending, Error::NoError, true});
      ASSERT_TRUE(WaitFor(moment.status));
      // A few blocks make the progress non-zero, so the end falls into a collection that is really
      // running.
      connected.Deliver(connected.Laid(true), 3);
    }
    const auto start = std::chrono::steady_clock::now();
    // The lambda holds its own pointer to the controller, so a call that hangs does not lose the
    // object when the test gives up.
    ASSERT_TRUE(ZqFinishesWithin([controller = controller] { controller->CalibrationEnd(); })) << moment.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << moment.what;
    EXPECT_EQ(ZqThrownText([&] { controller->GetProgress(); }),
              "runtime_error: Failed to get progress: calibration is not running")
        << moment.what;
  }
  // Ended while waiting: the rest of the run published what it passed.
  EXPECT_TRUE(updates.Saw({Phase::LayingUpPending, Error::NoError, true}));
  EXPECT_TRUE(updates.Saw({Phase::Finished, Error::NoError, false}));
  // Ending during a collection looks from outside like a collection that received no blocks: the
  // phase closes with ReadTimeout.
  EXPECT_TRUE(updates.Saw({Phase::LayingDown, Error::ReadTimeout, true})) << "ended while collecting";
}

TEST_F(SensorCalibrationControllerTest, ACollectionWithoutBlocksTimesOut) {
  // No block is delivered in this test, so the collection can end only through its time limit.
  // Unlike a wrong orientation, this does not lead back to the pending status.
  controller->CalibrationBegin(kArray);
  Advance({Phase::LayingDownPending, Error::NoError, true});
  // The calibrator still collects, so the run ends there.
  EXPECT_TRUE(WaitFor({Phase::LayingDown, Error::ReadTimeout, true}));
  EXPECT_EQ(updates.Statuses().back(), (Status{Phase::LayingDown, Error::ReadTimeout, true}));
}

TEST(SensorCalibrationSerializeTest, StatusAndProgressAsLists) {
  // Phase and error are written by name, so the text does not depend on the enumerators' numeric
  // values.
  EXPECT_EQ(SensorCalibrationSerialize::Serialize(Status{Phase::LayingDownPending, Error::WrongOrientation, true}),
            (ZqKeyValueList{{"phase", "LayingDownPending"}, {"error", "WrongOrientation"}, {"waiting", true}}));
  EXPECT_EQ(SensorCalibrationSerialize::Serialize(SensorCalibrator::Progress{250, 50}),
            (ZqKeyValueList{{"numSamples", 250}, {"percentage", 50}}));
  // The value 9 matches none of the enumerators; it must raise an error instead of yielding an
  // empty or made-up name.
  EXPECT_EQ(ZqThrownText([] {
              SensorCalibrationSerialize::Serialize(Status{static_cast<Phase>(9), Error::NoError, false});
            }),
            "runtime_error: Unknown enumeration in SerializePhase()");
  EXPECT_EQ(ZqThrownText([] {
              SensorCalibrationSerialize::Serialize(Status{Phase::Idle, static_cast<Error>(9), false});
            }),
            "runtime_error: Unknown enumeration in SerializeError()");
  // The count has 64 bits but is written as a 32-bit integer. 2147483648 is one above the largest
  // such value, 2147483647, and has to be refused, not wrapped to a negative number.
  EXPECT_EQ(ZqThrownText([] {
              SensorCalibrationSerialize::Serialize(SensorCalibrator::Progress{2147483648ULL, 0});
            }),
            "runtime_error: bad numeric conversion: positive overflow");
}

}  // namespace

}  // namespace sensor_calibrator_test
