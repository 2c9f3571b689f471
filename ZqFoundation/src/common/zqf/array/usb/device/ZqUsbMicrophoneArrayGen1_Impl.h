#pragma once

// The shared state of a generation-1 USB array and the pieces of it that its streams, views and
// callbacks reach: the clock regulator, the host-context cache with its calibration lookups, the
// stream references and the ring-buffer error handler.

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/SensorCalibrationData.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/usb/access/ZqUsbTypes.h>
#include <zqf/version/ZqVersion.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CameraLens;
class ZqAudioCalibration;
class ZqDataBlock;
class ZqMipiVideoCameraDiscovery;
class ZqMorvaneDevice;
class ZqUsbArrayAudioStreamGen1;
class ZqUsbDevice;
class ZqUsbInternalVideoStreamGen1;
class ZqUsbSensorStreamGen1;
class ZqVideoCamera;

// The error average of the clock regulator: the mean of the samples of the last 0.5 s (by
// ZqTimestamp::Now()), keeping at least the newest. Own lock; any thread.
class ZqUsbArrayErrorAverage {
 public:
  static constexpr int64_t kWindowNanoseconds = 500000000;

  // Appends the value (seconds) stamped now, then drops the samples older than the window.
  void Add(double value);
  // 0 when there is no sample.
  double Mean() const;
  bool IsEmpty() const;
  void Clear();

 private:
  mutable std::mutex mMutex;
  std::deque<std::pair<int64_t, double>> mSamples;  // (wall-clock nanoseconds, value)
  double mSum = 0.0;
};

// The PID regulator of the device clock with its link-delay estimate. Every operation takes the
// regulation lock (the regulator's own mutex), which is taken before the error average's.
class ZqUsbArrayClockRegulator {
 public:
  static constexpr double kDefaultProportionalGain = 54.0;
  static constexpr double kDefaultIntegralGain = 74.0;
  static constexpr double kDefaultDerivativeGain = 9.8;
  static constexpr int16_t kTrimScale = 32767;
  static constexpr uint16_t kSecondTrimValue = 16384;
  // The file in the platform's settings folder whose "PRegulator", "IRegulator" and
  // "DRegulator" replace the default gains.
  static constexpr const char* kOverrideFileName = "overrideTimingParameters";

  struct Gains {
    double proportional = kDefaultProportionalGain;
    double integral = kDefaultIntegralGain;
    double derivative = kDefaultDerivativeGain;
  };
  // The output of one update and whether the error average held any sample for it.
  struct Output {
    double value = 0.0;
    bool fromSamples = false;
  };

  ZqUsbArrayClockRegulator();

  // Back to the start: integral, derivative, previous error and output 0, gains from the
  // override file (defaults without one), no error samples, no link-delay estimate, the second
  // trim value due. Throws when the override file cannot be read or parsed.
  void Reset();
  // One PID step on the mean clock error; the output of the last step when less than a
  // microsecond passed since it.
  Output Update();
  // Takes a half round trip (seconds) of a device clock read into the link-delay estimate.
  void TakeHalfRoundTrip(double halfRoundTripSeconds);
  // The current estimate, seconds.
  double GetLinkDelay() const;
  void AddError(double errorSeconds);
  // Mean error, link delay and the normalised trim of the last output.
  ZqMicrophoneArray::RegulationParameters GetParameters() const;
  Gains GetGains() const;
  // True once after each reset: the caller then writes the second trim value.
  bool TakeSecondTrimDue();

 private:
  mutable std::mutex mMutex;  // the regulation lock
  double mLinkDelay = 0.0;
  double mFilteredRoundTrip = -1.0;  // -1: no read measured since the reset
  Gains mGains;
  double mIntegral = 0.0;
  double mDerivative = 0.0;
  double mPreviousError = 0.0;
  double mLastOutput = 0.0;
  int64_t mLastUpdateNanoseconds = 0;  // monotonic clock
  ZqUsbArrayErrorAverage mErrorAverage;
  std::atomic<bool> mSecondTrimDue{true};
};

// What the array handed the constructors of the streams it made. While a recorder lives, the
// array adds every stream's arguments (tests; one recorder at a time).
struct ZqUsbGen1AudioStreamArguments {
  std::shared_ptr<ZqUsbDevice> device;
  ZqUsbEndpoint endpoint;
  double sampleRateHz = 0.0;
  bool isochronous = false;
  ZqUsbIsoEndpointConfig isoConfig;
  std::function<void(std::string)> errorCallback;
};
struct ZqUsbGen1SensorStreamArguments {
  std::shared_ptr<ZqUsbDevice> device;
  ZqUsbEndpoint endpoint;
  ZqUsbIsoEndpointConfig isoConfig;
  bool isochronous = false;
  std::function<void(std::string)> errorCallback;
};
class ZqScopedUsbGen1StreamRecorder {
 public:
  ZqScopedUsbGen1StreamRecorder();
  ~ZqScopedUsbGen1StreamRecorder();
  ZqScopedUsbGen1StreamRecorder(const ZqScopedUsbGen1StreamRecorder&) = delete;
  ZqScopedUsbGen1StreamRecorder& operator=(const ZqScopedUsbGen1StreamRecorder&) = delete;

  std::vector<ZqUsbGen1AudioStreamArguments> AudioStreams() const;
  std::vector<ZqUsbGen1SensorStreamArguments> SensorStreams() const;

  // Called by the array.
  static void Record(const ZqUsbGen1AudioStreamArguments& arguments);
  static void Record(const ZqUsbGen1SensorStreamArguments& arguments);

 private:
  mutable std::mutex mMutex;
  std::vector<ZqUsbGen1AudioStreamArguments> mAudio;
  std::vector<ZqUsbGen1SensorStreamArguments> mSensor;
};

// The ring-buffer error handler of the array's streams and cameras: logs the error and resets
// the device. A device that is gone is only logged; a reset that fails is logged and the array
// is marked for removal with `markForRemoval`. Never throws; runs on the reporting stream's
// thread.
void HandleRingBufferError(const std::weak_ptr<ZqMorvaneDevice>& device, const std::function<void()>& markForRemoval,
                           const std::string& message);

struct ZqUsbMicrophoneArrayGen1_Impl {
  ZqUsbMicrophoneArrayGen1_Impl(std::shared_ptr<ZqMorvaneDevice> device, ZqMipiVideoCameraDiscovery& cameras,
                                std::function<void()> markForRemoval);

  // The error callback handed to every stream and camera: HandleRingBufferError with weak
  // references only.
  std::function<void(std::string)> MakeRingBufferErrorCallback() const;

  // The cached host context, read from the device when the cache is empty (none when the device
  // keeps none). The caller holds hostContextMutex.
  std::shared_ptr<ZqDataBlock> GetCachedHostContext();
  // The calibrations kept in the host context; each takes hostContextMutex.
  // Empty without host context.
  std::shared_ptr<const ZqAudioCalibration> LookUpAudioCalibration();
  // The lens of camera `index` (cameras numbered in ascending instance order); empty without
  // host context or beyond the stored lenses (then with the warning "No calibration data for
  // camera with index <index>"). The first lookup with a host context fills the lens cache.
  std::shared_ptr<const CameraLens> LookUpCameraCalibration(std::size_t index, const std::string& serial);
  // An empty calibration without host context.
  SensorCalibrationData LookUpSensorCalibration();
  // A copy of the lens cache.
  std::vector<std::shared_ptr<const CameraLens>> GetCameraCalibrationCache();

  // The FPGA component: the first of type 6. std::out_of_range without one.
  ArrayDescription::Component GetFpga() const;
  std::string GetLabel() const;

  const std::shared_ptr<ZqMorvaneDevice> device;
  ZqMipiVideoCameraDiscovery& mipiCameras;
  const std::function<void()> markForRemoval;
  ArrayDescription description;

  // Read caches; plain values guarded by cacheMutex, which is never held during device traffic.
  mutable std::mutex cacheMutex;
  ZqMicrophoneArray::ArrayInformation information;  // valid when its family is not empty
  ZqVersion minimumFirmwareVersion;
  std::string runtimeIdentifier;
  double sampleRateHz = 0.0;  // 0: not read since the last change

  std::atomic<bool> regulationEnabled{false};
  std::atomic<bool> upgradeInProgress{false};

  std::vector<std::shared_ptr<ZqVideoCamera>> cameras;  // filled by the constructor

  // Streams, created from one thread at a time.
  std::weak_ptr<ZqUsbArrayAudioStreamGen1> audioStream;
  std::weak_ptr<ZqUsbInternalVideoStreamGen1> primaryVideoStream;
  int32_t secondaryStreamCounter = 0;
  std::weak_ptr<ZqUsbSensorStreamGen1> sensorStream;

  // Clock.
  ZqUsbArrayClockRegulator regulator;
  int64_t resetCounter = 0;  // out-of-range regulation steps in a row; the timing thread's
  // Serialises the timing-active flag with every device clock access: the flag is set and
  // cleared under it and tested again under it before each access.
  std::mutex deviceMutex;
  std::atomic<bool> timingActive{false};

  // Host context.
  std::mutex hostContextMutex;
  std::shared_ptr<ZqDataBlock> hostContextCache;
  std::vector<std::shared_ptr<const CameraLens>> cameraCalibrationCache;
};
