#pragma once

#include <core/simulation/video/SceneFrameConfig.h>

#include <memory>
#include <string>

class RawRgbImage;
class ZqColor;
class ZqDataBlock;

// Draws the synthetic camera picture of a simulation. Keeps no state; both operations may run
// on any thread at once.
class VideoSimulator {
 public:
  // A new width x height picture (3 bytes R, G, B per pixel) on black: the background element,
  // then each element in order. Whatever falls outside the picture is left out, and so is an
  // element whose position the lens cannot image (at or behind the lens). Throws
  // std::invalid_argument for a negative size or a frame without a lens, the lens's error when it
  // cannot project, and the drawing operations' errors for an image they refuse.
  static std::shared_ptr<RawRgbImage> RenderFrame(const SceneFrameConfig& config, int width, int height);

  // "#RRGGBB" (the first character is skipped whatever it is; either letter case) as an opaque
  // colour, each byte scaled by 0.003921569 (255 gives 1). Throws std::out_of_range for an empty
  // text and std::invalid_argument "Failed to parse string <text> as hex color" when six
  // characters do not follow the first, or a pair does not start with a hexadecimal digit.
  static ZqColor ColorFromHexString(const std::string& text);
};

// Draws the frames of one video, each the same to the byte as VideoSimulator::RenderFrame draws
// it. Keeps the background drawn for the last size, lens and background element (holding its
// image and lens), so a frame costs what its elements change; another size, lens or background
// draws the background anew. One thread at a time.
class VideoFrameRenderer {
 public:
  VideoFrameRenderer();
  ~VideoFrameRenderer();
  VideoFrameRenderer(const VideoFrameRenderer&) = delete;
  VideoFrameRenderer& operator=(const VideoFrameRenderer&) = delete;

  // A new picture as VideoSimulator::RenderFrame gives it, with the same errors.
  std::shared_ptr<RawRgbImage> RenderFrame(const SceneFrameConfig& config, int width, int height);
  // JpegCodec::EncodeRawToJpeg(RenderFrame(config, width, height), quality) to the byte, with the
  // errors of both; the colour conversion of the rows the elements leave as they were is kept
  // with the background.
  std::shared_ptr<ZqDataBlock> EncodeFrame(const SceneFrameConfig& config, int width, int height, float quality);

 private:
  struct State;
  std::unique_ptr<State> mState;
};
