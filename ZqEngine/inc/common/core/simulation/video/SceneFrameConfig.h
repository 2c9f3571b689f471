#pragma once

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/image/ZqColor.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CameraLens;
class RawRgbImage;

// One drawn item of a simulated video frame, placed at the lens image of its position.
struct SceneFrameElement {
  enum Kind : uint32_t { FilledCircle = 0, FilledRectangle = 1, Image = 2 };

  // Another value draws no shape, only the label.
  uint32_t kind = FilledCircle;
  // Pixels. A circle's radius is the larger of the two; a rectangle or image spans them.
  int32_t width = 0;
  int32_t height = 0;
  // Camera coordinates, as CameraLens::CameraToLensCoordinates takes them.
  ZqPoint3<float> position;
  // Empty for no label.
  std::string label;
  ZqColor labelColor;
  ZqColor fillColor;
  // Drawn by an Image element; may be empty, which draws nothing but the label.
  std::shared_ptr<const RawRgbImage> image;
};

// One simulated video frame: the background, then the elements in order (later ones cover
// earlier ones), all placed by the lens. A frame always carries a lens.
struct SceneFrameConfig {
  SceneFrameElement background;
  std::vector<SceneFrameElement> elements;
  std::shared_ptr<const CameraLens> lens;
};
