#pragma once

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/net/protocol/ZqNetArrayGen1Record.h>
#include <zqf/array/net/protocol/ZqNetArrayStatusPacket.h>
#include <zqf/version/ZqVersion.h>

#include <memory>
#include <mutex>
#include <string>

class CameraLens;
class ZqArrayAudioStream;
class ZqDataBlock;
class ZqKeyValueList;
class ZqVideoCamera;
class ZqVideoStream;

// The state record of one generation-1 network array: the status reply, the identity read from
// its flash, its description, camera and the streams handed out, and the caches filled on first
// use. Flash exchanges are those of ZqNetArrayGen1Record, serialised by its own mutex; the
// caches are tested and stored under mCacheMutex, which is never held during an exchange (two
// callers that miss a cache at once may both read the array; the later store wins). Any thread.
class ZqNetMicrophoneArrayGen1_Impl : public ZqNetArrayGen1Record {
 public:
  // Copies the status reply, derives the type text, firmware version and flash geometry; no
  // traffic.
  explicit ZqNetMicrophoneArrayGen1_Impl(const ZqNetworkArrayInformation& information);
  ~ZqNetMicrophoneArrayGen1_Impl();

  // The firmware version the status reply gives: build 0 for majors 7 and 8 and for 10.0-10.9.
  static ZqVersion FirmwareVersionOf(const ZqNetworkArrayInformation& information);

  // The three texts of the identity block: serial at payload offset 2, article at 258 (block
  // size 1024) or 66, revision at 514 (block size 1024) or 130. Each ends at its first zero
  // byte, at the latest at the payload's end; one whose offset lies outside the payload is empty.
  struct IdentityTexts {
    std::string serialNumber;
    std::string articleNumber;
    std::string revisionNumber;
  };
  static IdentityTexts ReadIdentityTexts(const ZqDataBlock& payload, int blockSize);

  // The cached information, else a new one with the identity block (sector 0, block 0, hashed,
  // 4 attempts; none when the hashed payload size is 0). A failed read logs the warning "<sig>
  // Failed to load array info: <error>" and leaves the three texts empty; the result is cached
  // either way. Never throws for the flash.
  ZqMicrophoneArray::ArrayInformation GetArrayInformation();

  // Hz: the stored rate, else from the status reply's code (1 and 3: 44100, others 33075),
  // stored. Code 0xFFFF throws std::runtime_error "Sample rate from register is not supported
  // for this array generation" and stores nothing.
  double GetSamplerate();

  // The lens of the camera, cached once found: sector 4 as a flash stream of one binary value,
  // then the legacy calibrations of sector 4, newest first, then the first lens of the
  // description's camera data whose name contains "Axis" (DefaultCameraLens; a lens known by
  // name alone is described by its description file of the array-processing store), after the
  // warning "<sig> Failed to load camera calibration: <error>". Null, and nothing cached, when
  // no lens name contains "Axis"; an error of the camera data (no camera, a lens without
  // description, missing entries) passes to the caller.
  std::shared_ptr<const CameraLens> GetCameraLens(const std::string& name);

  // The default lens from the camera data's key-value list (ZqCameraData::AsList): the lens
  // entry of the first "lenstypes" entry whose "lens" "name" contains `cameraWord`, at the
  // camera data's position with rotations and sensor offsets 0; null when none. Throws the
  // key-value list's errors for missing entries.
  static std::shared_ptr<const CameraLens> DefaultCameraLens(const ZqKeyValueList& cameraData,
                                                             const std::string& cameraWord, const std::string& name);

  const ZqNetworkArrayInformation mInformation;
  const std::string mArrayType;
  const ZqVersion mFirmwareVersion;
  ArrayDescription mDescription;
  std::shared_ptr<ZqVideoCamera> mCamera;

  std::mutex mStreamMutex;  // held while a stream is made; guards the three below
  std::weak_ptr<ZqArrayAudioStream> mAudioStream;
  std::weak_ptr<ZqVideoStream> mVideoStream;
  std::string mMulticastGroup;  // "225.0.0.201" once the first audio stream is made

  mutable std::mutex mCacheMutex;                         // guards the caches below
  ZqMicrophoneArray::ArrayInformation mInformationCache;  // filled when its family is not empty
  std::string mRuntimeInformation;
  double mSampleRateHz = 0.0;
  std::shared_ptr<const CameraLens> mCameraLens;
};
