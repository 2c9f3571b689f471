#pragma once

#include <cstdint>
#include <string>

// A colour of the theme: red, green, blue and alpha in 0..1, with the colour space it was made
// in (the drawing code hands calibrated, sRGB and device colours on the same way; the space is
// kept so that a theme's values compare as they were written).
struct ZQLColor {
  enum class Space : int32_t { Calibrated, Srgb, Device };

  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float alpha = 0.0f;
  Space space = Space::Calibrated;

  static ZQLColor Calibrated(double red, double green, double blue, double alpha);
  // A calibrated grey level.
  static ZQLColor CalibratedWhite(double white, double alpha);
  static ZQLColor Srgb(double red, double green, double blue, double alpha);
  static ZQLColor Device(double red, double green, double blue, double alpha);
  static ZQLColor Black() { return CalibratedWhite(0.0, 1.0); }
  static ZQLColor White() { return CalibratedWhite(1.0, 1.0); }
  static ZQLColor Red() { return Calibrated(1.0, 0.0, 0.0, 1.0); }
  static ZQLColor Cyan() { return Calibrated(0.0, 1.0, 1.0, 1.0); }
  static ZQLColor Clear() { return CalibratedWhite(0.0, 0.0); }

  // Each of the four components moved by the fraction toward the other colour's (0 gives this
  // colour, 1 the other); the space stays this colour's.
  ZQLColor Blend(double fraction, const ZQLColor& other) const;
  // Blended toward white (the highlight colour) or black (the shadow colour), alpha kept.
  ZQLColor Lighten(double fraction) const;
  ZQLColor Darken(double fraction) const;
  ZQLColor WithAlpha(double alpha) const;

  bool operator==(const ZQLColor&) const = default;
};

// A linear gradient from the first colour (position 0) to the second (position 1).
struct ZQLGradient {
  ZQLColor start;
  ZQLColor end;

  bool operator==(const ZQLGradient&) const = default;
};

// A font of the platform: the regular or bold system font at a size in points.
struct ZQLFont {
  // The platform's small system font size in points.
  static constexpr double kSmallSystemSize = 11.0;

  double pointSize = 13.0;
  bool bold = false;

  static ZQLFont System(double pointSize) { return ZQLFont{pointSize, false}; }
  static ZQLFont SmallSystem(bool bold) { return ZQLFont{kSmallSystemSize, bold}; }

  bool operator==(const ZQLFont&) const = default;
};

// A size in points (shadow offsets: width to the right, height up).
struct ZQLOffset {
  double width = 0.0;
  double height = 0.0;

  bool operator==(const ZQLOffset&) const = default;
};
