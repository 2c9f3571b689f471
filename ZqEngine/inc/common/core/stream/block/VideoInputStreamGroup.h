#pragma once

#include <core/stream/block/InputStreamGroup.h>

#include <zqf/camera/description/CameraDescription.h>

// The streams of one camera, such as an external camera feed.
class VideoInputStreamGroup : public InputStreamGroup {
 public:
  virtual CameraDescription GetCameraDescription() const = 0;
};
