/*
 * Builds colours from double components and derives new ones by mixing. No method here changes the
 * colour it is called on, and components are neither clamped nor converted between colour spaces.
 */
#include <shell/theme/ZQLColor.h>

namespace {

ZQLColor Make(double red, double green, double blue, double alpha, ZQLColor::Space space) {
  return ZQLColor{static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                  static_cast<float>(alpha), space};
}

// A fraction of 0 gives from and 1 gives to: from 0.2 towards 1.0 by 0.25 gives 0.4.
float Towards(float from, float to, double fraction) { return static_cast<float>(from + (to - from) * fraction); }

}  // namespace

ZQLColor ZQLColor::Calibrated(double red, double green, double blue, double alpha) {
  return Make(red, green, blue, alpha, Space::Calibrated);
}

ZQLColor ZQLColor::CalibratedWhite(double white, double alpha) {
  return Make(white, white, white, alpha, Space::Calibrated);
}

ZQLColor ZQLColor::Srgb(double red, double green, double blue, double alpha) {
  return Make(red, green, blue, alpha, Space::Srgb);
}

ZQLColor ZQLColor::Device(double red, double green, double blue, double alpha) {
  return Make(red, green, blue, alpha, Space::Device);
}

// Alpha is mixed like the other components. The result keeps this colour's space, and the other
// colour's numbers are used as they are, even if its space differs.
ZQLColor ZQLColor::Blend(double fraction, const ZQLColor& other) const {
  return ZQLColor{Towards(red, other.red, fraction), Towards(green, other.green, fraction),
                  Towards(blue, other.blue, fraction), Towards(alpha, other.alpha, fraction), space};
}

// White first takes on this colour's alpha, so only the colour components move and the
// transparency stays.
ZQLColor ZQLColor::Lighten(double fraction) const { return Blend(fraction, White().WithAlpha(alpha)); }

ZQLColor ZQLColor::Darken(double fraction) const { return Blend(fraction, Black().WithAlpha(alpha)); }

ZQLColor ZQLColor::WithAlpha(double newAlpha) const {
  ZQLColor color = *this;
  color.alpha = static_cast<float>(newAlpha);
  return color;
}
