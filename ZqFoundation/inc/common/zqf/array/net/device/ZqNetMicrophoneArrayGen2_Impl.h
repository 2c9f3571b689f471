#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/net/device/OffsetWindow.h>
#include <zqf/array/net/protocol/ArrayNetworkRegisterMapping.h>
#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/version/ZqVersion.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CameraLens;
class ZqArrayAudioStream;
class ZqArraySensorStream;
class ZqVideoCamera;
class ZqVideoStream;

// The state record of one generation-2 network array, shared by the array object, its
// regulation, firmware, camera and views: what the status reply said, the identity read from
// flash, the register map of its type and firmware, its camera and the streams handed out, and
// the caches filled on first use. The exchanges (ZqNetArrayGen2Record) are serialised by their
// own mutex; every cache is tested and stored under mCacheMutex, never held during an exchange.
class ZqNetMicrophoneArrayGen2_Impl : public ZqNetArrayGen2Record {
 public:
  explicit ZqNetMicrophoneArrayGen2_Impl(const ZqNetworkArrayInformation& information);
  ~ZqNetMicrophoneArrayGen2_Impl();

  const ZqNetworkArrayInformation& Information() const { return mInformation; }
  const std::string& ArrayType() const { return mArrayType; }
  const ZqVersion& FirmwareVersion() const { return mFirmwareVersion; }
  // The firmware version the status reply gives: build 0 for majors 7 and 8 and for 10.0-10.9.
  static ZqVersion FirmwareVersionOf(const ZqNetworkArrayInformation& information);

  // ---- identity, register map, camera (ZqNetMicrophoneArrayGen2_Impl.cpp) ----
  // The identity texts of the info sector's block 0: serial at 2, article at 66, revision at
  // 130, each up to its first zero byte and at most 64 bytes long; all empty when the first byte
  // is 0xFF (erased flash). Reads only the `size` bytes given.
  struct InfoTexts {
    std::string serial, article, revision;
  };
  static InfoTexts ReadInfoSector(const uint8_t* block, size_t size);
  // The lens of the camera: flash sector 4 (binary value, then legacy calibrations newest
  // first), else the default lens of the description's camera data; null when none fits.
  std::shared_ptr<const CameraLens> GetCameraLens(const std::string& name);
  // The array type a fallback array should be.
  std::string GetFallbackArrayType();
  bool HasInternalCamera();
  // Dotted text of the flash field "IP_MULTI"; empty without a register map.
  std::string GetMulticastAddress();
  void SetCameraStreamingEnabled(bool on);
  // The register write convention: a zeroed register image, the value byte at the register's
  // address, WriteRegisterWithRetry over the register's size and address.
  void WriteRegisterValue(const std::string& registerName, const std::string& valueName, int retryCount);
  void WriteRegisterFields(const std::string& registerName, const std::vector<std::string>& fieldNames, int retryCount);
  // A zeroed register image of BlockSize() bytes.
  std::vector<uint8_t> ZeroRegisterImage() const;

  // ---- internal camera register access (ZqNetMicrophoneArrayGen2Camera.cpp) ----
  // Writes `value` into the image sensor's register (low 8 bits of `reg`) through the
  // register mailbox: one write of cameraRegDataMOSI, cameraRegAddressMOSI and cameraRegCommand
  // (consecutive in the map), then 200 ms for the array to carry it out. With `verify` it reads
  // the register back through cameraRegDataMISO / cameraRegAddressMISO (another 200 ms) and
  // throws std::runtime_error "Data not written correctly" when value or number differ.
  // One attempt per exchange; lets the register map's and the exchanges' exceptions through,
  // throws std::range_error "Register <name> lies outside the register image" and
  // std::runtime_error "WriteCameraRegister: the camera mailbox registers are not consecutive"
  // before any traffic.
  void WriteCameraRegister(int reg, uint16_t value, bool verify);
  // The camera's callbacks; they never throw (failures are logged). The auto-exposure switch
  // holds mCameraMutex for its three verified writes; the set-up takes no lock of its own. The
  // set-up runs when cameraAccessControl says 0 (not set up) or when forced, marks it 1 while
  // under way and 2 when done, and lasts at least 5.7 s.
  void SetInternalCameraAutoExposure(bool enabled);
  void InitializeInternalCamera(bool force);

  // ---- sample rate and clock regulation (ZqNetMicrophoneArrayGen2Timing.cpp) ----
  // The sample rate in Hz: from the status reply's sampleRateCode, else from the flash field
  // "sampleMode"; -1.0 when the reply has none and no register map is loaded. Kept once above 0;
  // the first rate kept resets the regulation to the rate's weights and gains. Reads the
  // flash-field block when a register map is loaded (its failures pass on); a field that cannot
  // be decoded throws std::runtime_error "Could not determine samplerate".
  double GetSamplerate();
  // The audio stream's time callback: one offset sample (receive time minus array time minus
  // the transit compensation) into the offset window. Receive thread.
  void AddTimeSample(ZqTimestamp hostReceiveTime, ZqTimestamp arrayTime);
  // One round-trip time of a discovery status request; moves the transit compensation.
  void AddTransitTime(ZqTimeInterval roundTrip);
  // A register map is loaded and has "ResetTime".
  bool TimingSupported() const;
  // Writes the time minus the transit compensation, rounded to the nearest sample period, to
  // "ResetTime" (5 attempts). Never throws: failures are warnings.
  void SetTime(ZqTimestamp time);
  // One regulation step: programs "sampleMode" with regulation on while the start is pending,
  // else writes both timing weights (1 attempt); restarts after 101 saturated steps. Every
  // failure throws. Discovery thread.
  void RegulateTime();
  // One PID step over the window's mean offset; the base low-frequency weight plus the weight
  // times the output, not limited.
  int32_t ComputeLowFrequencyWeight();
  // (mean offset in s, transit compensation in s, low-frequency weight of the last output / 32767).
  ZqMicrophoneArray::RegulationParameters GetRegulationParameters() const;
  void SetRegulationEnabled(bool enabled) { mRegulationEnabled = enabled; }
  // Enabled and no firmware upgrade in progress.
  bool RegulationEnabled() const { return mRegulationEnabled && !mFirmwareUpgradeInProgress; }

  // ---- fields ----
  const ZqNetworkArrayInformation mInformation;
  const std::string mArrayType;
  const ZqVersion mFirmwareVersion;

  ArrayDescription mDescription;
  ArrayNetworkRegisterMapping mRegisterMap;

  std::shared_ptr<ZqVideoCamera> mCamera;
  std::weak_ptr<ZqArrayAudioStream> mAudioStream;
  std::weak_ptr<ZqVideoStream> mVideoStream;
  std::weak_ptr<ZqArraySensorStream> mSensorStream;
  std::mutex mStreamMutex;  // held while a stream is made, so that at most one of each kind lives

  std::atomic<bool> mFirmwareUpgradeInProgress{false};

  std::mutex mCameraMutex;

  mutable std::mutex mCacheMutex;                         // guards the caches below
  ZqMicrophoneArray::ArrayInformation mInformationCache;  // filled when its family is not empty
  std::string mRuntimeInformation;
  std::string mMulticastAddress;
  std::shared_ptr<const CameraLens> mCameraLens;
  std::string mFallbackArrayType;

  // ---- regulation state (ZqNetMicrophoneArrayGen2Timing.cpp adds its fields here) ----
  // Flags read and written without the timing mutex.
  std::atomic<bool> mRegulationStartPending{true};
  std::atomic<int32_t> mSaturationCount{0};
  std::atomic<bool> mRegulationEnabled{false};
  double mSampleRateHz = 0.0;  // under mCacheMutex; 0 until determined

  // Guards the fields below; taken before the window's own mutex, never held during an exchange.
  mutable std::mutex mTimingMutex;
  uint16_t mHighFrequencyWeight = 10000;
  int16_t mBaseLowFrequencyWeight = 16384;
  std::unique_ptr<OffsetWindow> mOffsetWindow = std::make_unique<OffsetWindow>();
  int64_t mLastRegulationNanoseconds = ZqMonotonicClock::NowNanoseconds();  // monotonic clock
  double mProportionalGain = 600.0;
  double mIntegralGain = 100.0;
  double mDerivativeGain = 0.5;
  double mIntegral = 0.0;
  double mDerivative = 0.0;
  double mPreviousOffset = 0.0;
  double mRegulationOutput = 0.0;
  double mTransitAverage = -1.0;  // -1.0: no sample yet
  double mTransitCompensationSeconds = 0.0;
};
