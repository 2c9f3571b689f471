#pragma once

#include <core/stream/block/VideoInputStreamGroup.h>

#include <memory>

class BlockInputStream;
class ZqVideoCamera;
class ZqVideoStream;

// The input stream group of a camera that is not part of an array: one video stream of "Type"
// "VideoStream". Its attributes are "Type" "ExternalVideoFeed", "CameraName" (the camera's
// device name) and "CameraIdentifier" (its device identifier). The camera's video is received
// from construction to destruction. Every operation may be called from any thread.
class ExternalCameraFeed : public VideoInputStreamGroup {
 public:
  // Creates the camera's video in H.264 when the camera offers it, else in JPEG, and sets it
  // up. Throws std::runtime_error "Missing match between storage format and discovered camera"
  // when the camera offers neither, and lets the camera's errors through.
  explicit ExternalCameraFeed(std::shared_ptr<ZqVideoCamera> camera);
  // Tears the video down; a refusal is logged.
  ~ExternalCameraFeed() override;

  ZqKeyValueList GetInputStreamGroupAttributes() const override;
  std::vector<std::shared_ptr<BlockInputStream>> GetBlockInputStreams() const override;
  CameraDescription GetCameraDescription() const override;

  const std::shared_ptr<ZqVideoCamera>& GetCamera() const { return mCamera; }

 private:
  const std::shared_ptr<ZqVideoCamera> mCamera;
  std::shared_ptr<ZqVideoStream> mVideo;
  std::shared_ptr<BlockInputStream> mStream;
};
