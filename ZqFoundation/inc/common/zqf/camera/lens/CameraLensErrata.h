#pragma once

#include <cstdint>

// The repairs a stored lens description already carries, so that each is applied once. A lens
// lists them in its "Camera errata" entry, a value list of their texts.
class CameraLensErrata {
 public:
  enum Bugfix : int32_t {
    // The image sensor offset was stored with its sign reversed; text "SensorOffsetReversed".
    SensorOffsetReversed = 0,
  };
};
