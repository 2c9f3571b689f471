#pragma once

#include <vector>

// Where the video area puts its views: the main view fills it, every further view is a thumbnail
// in its lower right corner, 0.35 of the area's width wide at 4:3, 15 points from the right and
// the bottom, stacked upwards 3 points apart. Points, y up from the bottom.
struct ZQLVideoLayout {
  struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Frame&) const = default;
  };

  // The frames of `count` views in an area of the bounds: the main one first.
  static std::vector<Frame> Frames(const Frame& bounds, int count);
};
