/*
 * Runs a complete array in memory, so that a connection can open, stream and fail without
 * hardware. The test fills a settings struct, the array copies it at construction and builds its
 * description from it, and later calls answer from that copy. Audio and sensor reads take blocks
 * from a queue the test fills and publish them to subscribers, while video frames are pushed by
 * the test directly. Failures are optional strings: a set one is thrown as a runtime_error by the
 * call it belongs to. The fakes keep what they create and count what they are asked, so that the
 * test can reach the streams and check the calls afterwards.
 */
#pragma once

// A microphone array that a test configures: identity, description, sample rate, cameras,
// streams and failures; streams that block on their reads like a driver's and deliver what the
// test queues.

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqArrayAudioStream.h>
#include <zqf/array/description/ZqArraySensorStream.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/camera/video/ZqVideoCamera.h>
#include <zqf/camera/video/ZqVideoStream.h>
#include <zqf/geopos/ZqGnssDevice.h>
#include <zqf/geopos/ZqPositionStream.h>
#include <zqf/image/ZqColor.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/signal/ZqSignal.h>

#include "geopos/ZqFakeGnssIoService.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// Blocks queued by the test, handed out one per read; a read of an empty queue waits a little
// (as a driver waits for its socket) and returns without one. Teardown ends a waiting read.
class QueuedBlocks {
 public:
  // Adds at the back, so blocks are read in the order they were queued. Queueing works before
  // SetUp and after TearDown as well, because neither of them touches the queue.
  void Queue(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> block) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mBlocks.emplace_back(timestamp, std::move(block));
    }
    // Notified after the lock is released, so a woken reader can take the mutex at once instead of
    // blocking on it again.
    mChanged.notify_all();
  }
  // Returns the oldest block, or nullopt when none arrived within the wait. The caller is expected
  // to call again, as a driver's read loop does.
  std::optional<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> Next() {
    std::unique_lock<std::mutex> lock(mMutex);
    // The predicate is checked before waiting, so a queued block is returned without delay, and a
    // spurious wakeup does not end the wait early. The 20 ms limit keeps a reader from hanging
    // when the test queues nothing.
    mChanged.wait_for(lock, std::chrono::milliseconds(20), [this] { return !mBlocks.empty() || mTornDown; });
    // Looks at the queue and not at mTornDown, so blocks left at teardown are still handed out.
    // With two blocks queued and then TearDown, the next two calls return them and the third
    // returns nullopt at once.
    if (mBlocks.empty()) {
      return std::nullopt;
    }
    auto next = std::move(mBlocks.front());
    mBlocks.pop_front();
    return next;
  }
  // Makes reads wait again after an earlier teardown. Without clearing the flag, a stream that is
  // set up a second time would spin on empty reads that return immediately.
  void SetUp() {
    std::lock_guard<std::mutex> lock(mMutex);
    mTornDown = false;
    ++mSetUps;
  }
  void TearDown() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mTornDown = true;
      ++mTeardowns;
    }
    // Wakes a reader that is inside its wait; it would otherwise notice the teardown only when its
    // 20 ms run out.
    mChanged.notify_all();
  }
  int SetUps() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSetUps;
  }
  int Teardowns() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTeardowns;
  }

 private:
  mutable std::mutex mMutex;
  std::condition_variable mChanged;
  std::deque<std::pair<ZqTimestamp, std::shared_ptr<ZqDataBlock>>> mBlocks;
  // False from the start, so a read before the first SetUp also waits for a block.
  bool mTornDown = false;
  int mSetUps = 0;
  int mTeardowns = 0;
};

// Audio side of the array: one read publishes at most one queued block, with the timestamp the
// test gave it.
class FakeAudioStream : public ZqArrayAudioStream {
 public:
  BlockSourceFormat::FormatType GetAudioFormat() const override {
    return BlockSourceFormat::ArrayAudio::PcmSignedInt16;
  }
  // Fixed, and separate from the array's sampleRateHz: after SetSamplerate(48000) on the array
  // this still answers 44100.
  double GetSampleRate() const override { return 44100.0; }
  void SetupStream(AudioBlockParameters parameters) override {
    parameters_ = parameters;
    blocks.SetUp();
  }
  void TeardownStream() override { blocks.TearDown(); }
  // False tells the caller that nothing was published during the wait; it is not an error, and the
  // next call may succeed.
  bool ReadNextAudioBlock() override {
    auto next = blocks.Next();
    if (!next) {
      return false;
    }
    PublishAudioBlock(next->first, next->second);
    return true;
  }
  AudioBlockParameters Parameters() const { return parameters_; }

  QueuedBlocks blocks;

 private:
  AudioBlockParameters parameters_;
};

// Sensor side of the array, which can also be told to fail when it is set up or torn down. The
// error strings are looked at in every call, so a failure repeats until the test resets the
// string.
class FakeSensorStream : public ZqArraySensorStream {
 public:
  // Without a description, GetSensorDescription answers as the base does.
  explicit FakeSensorStream(std::shared_ptr<SensorDescription> description = nullptr)
      : mDescription(std::move(description)) {}

  std::shared_ptr<SensorDescription> GetSensorDescription() const override {
    return mDescription ? mDescription : ZqArraySensorStream::GetSensorDescription();
  }
  void SetupStream() override {
    // Thrown before the queue is set up, so a failed setup does not show in blocks.SetUps().
    if (setupError) {
      throw std::runtime_error(*setupError);
    }
    blocks.SetUp();
  }
  void TeardownStream() override {
    // The queue is torn down before the error is thrown, so a waiting read is released and the
    // teardown is counted even when this call fails.
    blocks.TearDown();
    if (teardownError) {
      throw std::runtime_error(*teardownError);
    }
  }
  void ReadNextSensorBlock() override {
    if (auto next = blocks.Next()) {
      PublishSensorBlock(next->first, next->second);
    }
  }

  QueuedBlocks blocks;
  std::optional<std::string> setupError;
  std::optional<std::string> teardownError;

 private:
  std::shared_ptr<SensorDescription> mDescription;
};

// Frames come when the test delivers them, on the test's thread, as from a stream's receiver.
class FakeArrayVideoStream : public ZqVideoStream {
 public:
  explicit FakeArrayVideoStream(bool preciseTime) : mPreciseTime(preciseTime) {}

  void SetupStream() override {
    std::lock_guard<std::mutex> lock(mMutex);
    // Leaves mReceiving false, so Receiving() shows that a failed start did not open the stream.
    if (startError) {
      throw std::runtime_error(*startError);
    }
    mReceiving = true;
  }
  void TeardownStream() override {
    std::lock_guard<std::mutex> lock(mMutex);
    mReceiving = false;
  }
  bool HasPreciseTimeInformation() const override { return mPreciseTime; }
  // Its frames come from the test through Deliver, as a secondary stream's from its driver.
  bool IsSecondaryStream() const override { return true; }
  BlockSourceFormat::FormatType GetVideoFormat() const override { return BlockSourceFormat::Video::JPEG; }

  // Publishes without taking mMutex, so a subscriber may call Receiving() or TeardownStream() from
  // its callback without a deadlock. Frames go out whether or not the stream is set up; a test
  // that cares checks Receiving() first.
  void Deliver(ZqTimestamp timestamp, std::shared_ptr<ZqDataBlock> frame) {
    PublishVideoFrame(timestamp, std::move(frame));
  }
  bool Receiving() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mReceiving;
  }

  std::optional<std::string> startError;

 private:
  const bool mPreciseTime;
  mutable std::mutex mMutex;
  bool mReceiving = false;
};

// A camera that remembers the streams it created and lets the test swap its lens while subscribers
// listen. One name serves as both device identifier and device name, so cameras that a test must
// tell apart need different names.
class FakeArrayCamera : public ZqVideoCamera {
 public:
  FakeArrayCamera(std::string name, bool preciseTime)
      : mName(std::move(name)), mPreciseTime(preciseTime), mLens(std::make_shared<const CameraLens>("Rectilinear")) {}

  CameraDescription GetCameraDescription() const override {
    return CameraDescription(CameraDescription::Unknown, CameraDescription::Usb, "");
  }
  std::string GetDeviceIdentifier() const override { return mName; }
  std::string GetDeviceName() const override { return mName; }
  std::vector<ZqVideoStreamFormat> ListSupportedVideoStreamFormats() const override {
    return {{ZqVideoStreamFormat::Encoding::Jpeg, 640, 480}};
  }
  // The requested format is ignored. The new stream gets a copy of startError, so changing the
  // camera's string later affects streams created afterwards, not those already handed out.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(const ZqVideoStreamFormat&) override {
    auto stream = std::make_shared<FakeArrayVideoStream>(mPreciseTime);
    stream->startError = startError;
    std::lock_guard<std::mutex> lock(mMutex);
    mStreams.push_back(stream);
    return stream;
  }
  std::shared_ptr<const CameraLens> GetCameraLens() const override {
    std::lock_guard<std::mutex> lock(mMutex);
    return mLens;
  }
  ZqScopedConnection ConnectToCameraLensChanged(LensChangedFunction function) override {
    return ZqScopedConnection::Create(mLensChanged.connect(std::move(function)));
  }

  // The lens is stored before the signal is raised, and the signal is raised outside the lock. A
  // subscriber that calls GetCameraLens from its callback therefore gets the new lens and finds
  // the mutex free.
  void ChangeLens(std::shared_ptr<const CameraLens> lens) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mLens = lens;
    }
    mLensChanged(lens);
  }
  // Lets a test check that a connection subscribed to lens changes, and that it let go of the
  // subscription later.
  std::size_t LensSubscribers() const { return mLensChanged.num_slots(); }
  std::vector<std::shared_ptr<FakeArrayVideoStream>> Streams() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mStreams;
  }

  std::optional<std::string> startError;

 private:
  const std::string mName;
  const bool mPreciseTime;
  mutable std::mutex mMutex;
  std::shared_ptr<const CameraLens> mLens;
  std::vector<std::shared_ptr<FakeArrayVideoStream>> mStreams;
  ZqSignal<void(std::shared_ptr<const CameraLens>)> mLensChanged;
};

class FakeGnssDevice : public ZqGnssDevice {
 public:
  FakeGnssDevice() : ZqGnssDevice(std::make_unique<ZqFakeGnssIoService>(), false) {}
};

// What a test sets before it makes a connection of the array.
struct FakeArraySettings {
  std::string identifier = "fake-array-1";
  std::string serial = "1001";
  int channels = 4;
  // Number of camera components written into the description, independent of the cameras list
  // below. With 2 here and one entry in cameras, the array describes two cameras but lists one.
  unsigned expectedCameras = 0;
  bool descriptionGood = true;
  std::shared_ptr<const ZqAudioCalibration> calibration;
  // Handed to the description only when set; a null pointer leaves the description's own binary
  // representation alone.
  std::shared_ptr<const ZqDataBlock> deviceConfiguration;
  double sampleRateHz = 44100.0;
  bool deviceReady = true;
  bool audio = true;
  std::vector<std::shared_ptr<FakeArrayCamera>> cameras;
  bool sensors = false;
  std::shared_ptr<SensorDescription> sensorDescription;
  bool position = false;
  std::optional<std::string> positionError;
  bool ledControl = false;
  bool firmwareUpgradeRequired = false;
  std::pair<bool, std::string> missingStaticFields{false, ""};
  bool dynamicSamplerate = false;
  std::vector<double> availableSamplerates;
  std::optional<std::string> samplerateError;
};

class FakeConnectedArray : public ZqMicrophoneArray {
 public:
  // The body reads settings_, since the parameter has been moved from by then.
  explicit FakeConnectedArray(FakeArraySettings settings) : settings_(std::move(settings)) {
    description_.SetArraySerial(settings_.serial);
    description_.SetAudioCalibration(settings_.calibration);
    if (settings_.deviceConfiguration) {
      description_.SetBinaryRepresentation(settings_.deviceConfiguration);
    }
    description_.SetElementCount(settings_.channels);
    // With expectedCameras 2 this adds the components "Camera0" and "Camera1"; with 0 it adds
    // none.
    for (unsigned i = 0; i < settings_.expectedCameras; ++i) {
      ArrayDescription::Component camera;
      camera.name = "Camera" + std::to_string(i);
      camera.type = ArrayDescription::Component::Camera;
      description_.AddComponent(camera);
    }
    description_.SetGood(settings_.descriptionGood);
    // Created here and not on request, so the test can queue blocks or set errors before a
    // connection asks for the stream.
    sensorStream = std::make_shared<FakeSensorStream>(settings_.sensorDescription);
  }

  std::string GetArrayIdentifier() const override { return settings_.identifier; }
  ArrayInformation GetArrayInformation() const override {
    ArrayInformation information;
    information.identifier = settings_.identifier;
    information.family = "fake-gen1";
    information.serialNumber = settings_.serial;
    information.articleNumber = "PN-7";
    information.revisionNumber = "R3";
    information.firmwareVersion = ZqVersion(2, 5, 11, "-beta");
    return information;
  }
  const ArrayDescription& GetArrayDescription() const override { return description_; }
  std::pair<bool, std::string> MissingStaticFields() const override { return settings_.missingStaticFields; }
  bool SupportsFirmwareUpgrade() const override { return true; }
  std::pair<bool, ZqMicrophoneArrayFirmware> RequiresFirmwareUpgrade() const override {
    return {settings_.firmwareUpgradeRequired, ZqMicrophoneArrayFirmware()};
  }
  double GetSamplerate() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_.sampleRateHz;
  }
  bool DynamicSamplerateSupported() const override { return settings_.dynamicSamplerate; }
  std::vector<double> ListAvailableSamplerates() const override { return settings_.availableSamplerates; }
  // The error is thrown before the rate is stored, so after a failure GetSamplerate still returns
  // the old value. The rate is not compared with availableSamplerates.
  void SetSamplerate(double samplerateHz) override {
    if (settings_.samplerateError) {
      throw std::runtime_error(*settings_.samplerateError);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.sampleRateHz = samplerateHz;
  }
  // Answers at once instead of waiting, and records the timeout so that the test can check how
  // long the caller was willing to wait.
  bool WaitForDeviceReady(int64_t timeoutMilliseconds) override {
    std::lock_guard<std::mutex> lock(mutex_);
    readyTimeouts.push_back(timeoutMilliseconds);
    return settings_.deviceReady;
  }
  void StartStreaming() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++startStreaming;
  }
  void StopStreaming() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stopStreaming;
  }
  bool HasArrayAudioStream() const override { return settings_.audio; }
  // Makes a new stream for every call, unlike CreateSensorStream, which returns the same one.
  // After a reconnect the test finds the current stream through LastAudioStream.
  std::shared_ptr<ZqArrayAudioStream> CreateArrayAudioStream() override {
    auto stream = std::make_shared<FakeAudioStream>();
    std::lock_guard<std::mutex> lock(mutex_);
    audioStreams.push_back(stream);
    return stream;
  }
  bool HasVideoCameraStream() const override { return !settings_.cameras.empty(); }
  std::vector<std::shared_ptr<ZqVideoCamera>> GetVideoCameras() const override {
    // Built from an iterator pair because a vector of FakeArrayCamera pointers does not convert to
    // a vector of ZqVideoCamera pointers, while its elements do.
    return {settings_.cameras.begin(), settings_.cameras.end()};
  }
  // Goes through the camera, so the stream also appears in that camera's Streams() and takes over
  // its startError. The camera must not be null.
  std::shared_ptr<ZqVideoStream> CreateVideoStream(std::shared_ptr<ZqVideoCamera> camera) override {
    return camera->CreateVideoStream({ZqVideoStreamFormat::Encoding::Jpeg, 640, 480});
  }
  bool HasArraySensorStream() const override { return settings_.sensors; }
  std::shared_ptr<ZqArraySensorStream> CreateSensorStream() override { return sensorStream; }
  bool HasPositionStream() const override { return settings_.position; }
  std::shared_ptr<ZqPositionStream> CreatePositionStream() override {
    if (settings_.positionError) {
      throw std::runtime_error(*settings_.positionError);
    }
    return std::make_shared<ZqPositionStream>(std::make_unique<FakeGnssDevice>());
  }
  bool HasLEDControl() const override { return settings_.ledControl; }
  void SetLEDColor(ZqColor color, bool flag) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ledCalls.emplace_back(color, flag);
  }

  // Null until the first audio stream has been created.
  std::shared_ptr<FakeAudioStream> LastAudioStream() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioStreams.empty() ? nullptr : audioStreams.back();
  }

  // Written by the connection's thread, read by the test after the calls.
  std::vector<int64_t> readyTimeouts;
  int startStreaming = 0;
  int stopStreaming = 0;
  std::vector<std::shared_ptr<FakeAudioStream>> audioStreams;
  std::vector<std::pair<ZqColor, bool>> ledCalls;
  std::shared_ptr<FakeSensorStream> sensorStream;

 private:
  FakeArraySettings settings_;
  ArrayDescription description_;
  mutable std::mutex mutex_;
};
