#pragma once

#include <zqf/input/array/ArrayDescription.h>
#include <zqf/input/array/ZqMicrophoneArray.h>
#include <zqf/input/array/net/ZqNetArrayGen1Record.h>
#include <zqf/input/array/net/ZqNetArrayStatusPacket.h>

#include <memory>
#include <mutex>
#include <string>

class CameraLens;
class ZqArrayAudioStream;
class ZqVideoCamera;
class ZqVideoStream;

// The state record of one generation-1 network array: the status reply, the identity read from
// its flash, its description, camera and the streams handed out. Caches are tested and stored
// under mCacheMutex, which is never held during an exchange.
class ZqNetMicrophoneArrayGen1_Impl : public ZqNetArrayGen1Record {
 public:
  explicit ZqNetMicrophoneArrayGen1_Impl(const ZqNetworkArrayInformation& information);
  ~ZqNetMicrophoneArrayGen1_Impl();

  // The lens of the camera from flash sector 4, else the description's default; null when none.
  std::shared_ptr<const CameraLens> GetCameraLens(const std::string& name);

  const ZqNetworkArrayInformation mInformation;
  ArrayDescription mDescription;
  std::shared_ptr<ZqVideoCamera> mCamera;
  std::weak_ptr<ZqArrayAudioStream> mAudioStream;
  std::weak_ptr<ZqVideoStream> mVideoStream;

  mutable std::mutex mCacheMutex;  // guards the caches below
  ZqMicrophoneArray::ArrayInformation mInformationCache;  // filled when its family is not empty
  std::string mRuntimeInformation;
  std::shared_ptr<const CameraLens> mCameraLens;
};
