#pragma once

#include <memory>

class RawRgbImage;

// A step that camera test tools pass each frame through: it measures or draws on the frame
// (8-bit channels red, green, blue) and returns the same image object.
class VideoFrameProcessor {
 public:
  virtual ~VideoFrameProcessor() = default;
  virtual std::shared_ptr<RawRgbImage> ProcessFrame(std::shared_ptr<RawRgbImage> frame) = 0;
};
