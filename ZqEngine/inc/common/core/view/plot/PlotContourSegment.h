#pragma once

#include <zqf/geometry/ZqPoint3.h>

// One straight piece of a contour line of a sound map: its level in dB, the index of that level
// in the list the contours were computed for (which also indexes the colour of the level), and
// its ends in array coordinates, z = 0 as the contour calculator reports them.
struct PlotContourSegment {
  float level = 0.0f;
  float levelIndex = 0.0f;
  ZqPoint3<float> start;
  ZqPoint3<float> end;
};
