#pragma once

#include <core/stream/block/VideoInputStreamGroup.h>

#include <memory>

class BlockInputStream;
class VideoCameraConnection;
class ZqVideoCamera;

// The input stream group of a camera that is not part of an array: one video stream, a
// VideoCameraConnection without lens, which publishes every picture of the camera as a
// "VideoStream" block (read on its "VideoReadThread" where the camera's stream delivers a
// picture per read). Its attributes are "Type" "ExternalVideoFeed", "CameraName" (the camera's
// device name), "CameraIdentifier" (its device identifier) and "CameraDescription" (its
// description as a list). The camera's video is received from construction to destruction.
// Every operation may be called from any thread.
class ExternalCameraFeed : public VideoInputStreamGroup {
 public:
  // Creates the camera's video in H.264 when the camera offers it, else in JPEG, and starts
  // receiving it. Throws std::runtime_error "Missing match between storage format and
  // discovered camera" when the camera offers neither, and lets the camera's and the
  // connection's errors through.
  explicit ExternalCameraFeed(std::shared_ptr<ZqVideoCamera> camera);
  // Stops receiving; an error of the stop is logged ("ExternalCameraFeed: stopping the camera's
  // video: <error>").
  ~ExternalCameraFeed() override;

  ZqKeyValueList GetInputStreamGroupAttributes() const override;
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override;
  CameraDescription GetCameraDescription() const override;

  const std::shared_ptr<ZqVideoCamera>& GetCamera() const { return mCamera; }

 private:
  const std::shared_ptr<ZqVideoCamera> mCamera;
  std::shared_ptr<VideoCameraConnection> mConnection;
};
