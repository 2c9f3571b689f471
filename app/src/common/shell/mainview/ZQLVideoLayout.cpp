#include <shell/mainview/ZQLVideoLayout.h>

#include <cmath>

std::vector<ZQLVideoLayout::Frame> ZQLVideoLayout::Frames(const Frame& bounds, int count) {
  std::vector<Frame> frames;
  if (count <= 0) {
    return frames;
  }
  frames.push_back(bounds);
  // Computed in double, kept in single precision and rounded half away from zero.
  const float width = std::round(static_cast<float>(bounds.width * 0.35));
  const float height = width * 0.75f;
  const double x = bounds.x + bounds.width - 15.0 - width;
  double y = 15.0;
  for (int i = 1; i < count; ++i) {
    frames.push_back(Frame{x, y, width, height});
    y += height + 3.0;
  }
  return frames;
}
