#pragma once

#include <zqf/geometry/ZqPoint3.h>

// One direction in which a sound source was found on a scan grid, with how strongly it stood out.
// Positions have the form of the scan-grid points' positions (a direction vector from the array;
// only its direction counts); the strength is the finder's own measure (1 when it has none).
struct TargetPosition {
  ZqPoint3<float> position;
  float strength = 0.0f;

  bool operator==(const TargetPosition&) const = default;
};
