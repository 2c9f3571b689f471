/*
 * Fills a rounded box with a vertical colour gradient, as one triangle strip of horizontal slices
 * sent to the current pipeline.
 */
#include <core/view/opengl/ZqGlRoundedBox.h>

#include <core/view/opengl/ZqGlPipeline.h>

#include <algorithm>
#include <cmath>

void ZqDrawRoundedBox(const ZqOpenGlColor& top, const ZqOpenGlColor& bottom, float x, float y, float width,
                      float height, float radius) {
  // Limited to half of each side so opposite corners cannot overlap; a radius or side of zero or
  // less draws nothing.
  const float r = std::min({radius, height / 2.0f, width / 2.0f});
  if (!(r > 0.0f)) {
    return;
  }
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float left = x;
  const float right = x + width;
  const float lower = y;
  const float upper = y + height;
  const int steps = static_cast<int>(std::ceil(r));
  const float step = static_cast<float>(M_PI_2) / r;
  const auto slice = [&](float sliceY, float inset) {
    // Runs from 0 at the lower edge to 1 at the upper one.
    const float f = (sliceY - lower) / height;
    gl.Color4f(bottom.red + (top.red - bottom.red) * f, bottom.green + (top.green - bottom.green) * f,
               bottom.blue + (top.blue - bottom.blue) * f, bottom.alpha + (top.alpha - bottom.alpha) * f);
    gl.Vertex2f(left + inset, sliceY);
    gl.Vertex2f(right - inset, sliceY);
  };
  // A strip of triangles over the slices covers what a strip of quads between them covers.
  gl.Begin(ZqGlPipeline::Primitive::TriangleStrip);
  // For r 4 the angle grows by 22.5 degrees: slice 0 lies at the upper edge with inset 4, slice 2
  // about 1.17 below it with inset 1.17.
  for (int i = 0; i < steps; ++i) {
    const float angle = static_cast<float>(i) * step;
    slice(upper - r + r * std::cos(angle), r - r * std::sin(angle));
  }
  for (int i = 0; i < steps; ++i) {
    const float angle = static_cast<float>(M_PI_2) + static_cast<float>(i) * step;
    slice(lower + r + r * std::cos(angle), r - r * std::sin(angle));
  }
  gl.End();
}
