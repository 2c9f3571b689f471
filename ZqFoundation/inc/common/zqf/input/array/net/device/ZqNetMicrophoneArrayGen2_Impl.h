#pragma once

#include <zqf/input/array/ArrayDescription.h>
#include <zqf/input/array/ZqMicrophoneArray.h>
#include <zqf/input/array/net/ArrayNetworkRegisterMapping.h>
#include <zqf/input/array/net/ZqArrayFlashIOStream.h>
#include <zqf/input/array/net/ZqNetArrayGen2Record.h>
#include <zqf/input/array/net/ZqNetArrayStatusPacket.h>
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
  void WriteRegisterFields(const std::string& registerName, const std::vector<std::string>& fieldNames,
                           int retryCount);
  // A zeroed register image of BlockSize() bytes.
  std::vector<uint8_t> ZeroRegisterImage() const;
  // The flash-stream callbacks over one sector, hashed blocks, bound to `record`.
  static ZqArrayFlashIOStream::CreateBlockFunction CreateBlockCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record);
  static ZqArrayFlashIOStream::ReadBlockFunction ReadBlockCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record);
  static ZqArrayFlashIOStream::EraseSectorFunction EraseSectorCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record);
  static ZqArrayFlashIOStream::WriteBlockFunction WriteBlockCallback(std::shared_ptr<ZqNetMicrophoneArrayGen2_Impl> record);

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
  double GetSamplerate();
  // The audio stream's time callback: one offset sample (receive time minus array time minus
  // the transit compensation) into the offset window.
  void AddTimeSample(ZqTimestamp hostReceiveTime, ZqTimestamp arrayTime);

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

  mutable std::mutex mCacheMutex;  // guards the caches below
  ZqMicrophoneArray::ArrayInformation mInformationCache;  // filled when its family is not empty
  std::string mRuntimeInformation;
  std::string mMulticastAddress;
  std::shared_ptr<const CameraLens> mCameraLens;
  std::string mFallbackArrayType;

  // ---- regulation state (ZqNetMicrophoneArrayGen2Timing.cpp adds its fields here) ----
};
