#pragma once

#include <core/stream/InputStreamGroup.h>

#include <zqf/input/camera/CameraDescription.h>

// The streams of one camera, such as an external camera feed.
class VideoInputStreamGroup : public InputStreamGroup {
 public:
  virtual CameraDescription GetCameraDescription() const = 0;
};
