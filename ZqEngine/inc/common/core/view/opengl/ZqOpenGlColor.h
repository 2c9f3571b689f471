#pragma once

#include <zqf/image/ZqColor.h>

// An RGBA colour of four floats in [0, 1] laid out like ZqColor (red, green, blue, alpha), so
// that its address can stand for a GL colour vector. Nothing is clamped.
struct ZqOpenGlColor {
  float red = 1.0f;
  float green = 1.0f;
  float blue = 1.0f;
  float alpha = 1.0f;

  ZqOpenGlColor() = default;
  ZqOpenGlColor(float r, float g, float b, float a) : red(r), green(g), blue(b), alpha(a) {}
  // The same four components.
  explicit ZqOpenGlColor(const ZqColor& color)
      : red(color.Red()), green(color.Green()), blue(color.Blue()), alpha(color.Alpha()) {}

  const float* Data() const { return &red; }
  bool operator==(const ZqOpenGlColor&) const = default;
};

static_assert(sizeof(ZqOpenGlColor) == 4 * sizeof(float));
