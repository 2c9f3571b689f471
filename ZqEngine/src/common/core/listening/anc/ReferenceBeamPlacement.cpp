/*
 * Finds places for a reference beam around a focus, in coordinates whose polar angle is measured
 * from the z axis. Candidate points sweep away from the focus, and the first one whose power has
 * dropped far enough wins; other functions blend two level-drop points or nudge the focus
 * sideways. No state is kept between calls.
 */
#include <core/listening/anc/ReferenceBeamPlacement.h>

#include <algorithm>
#include <cmath>

namespace ReferenceBeamPlacement {

namespace {

constexpr double kDegree = M_PI / 180.0;

ZqPoint3<float> Spherical(double distance, double azimuthDegrees, double polarDegrees) {
  const double azimuth = azimuthDegrees * kDegree;
  const double polar = polarDegrees * kDegree;
  return {static_cast<float>(distance * std::cos(azimuth) * std::sin(polar)),
          static_cast<float>(distance * std::sin(azimuth) * std::sin(polar)),
          static_cast<float>(distance * std::cos(polar))};
}

}  // namespace

// The weight of the x point grows with the focus's angle from the z axis in the x-z plane and
// stops at 1 from 20 degrees: at 5 degrees the result is 0.25 px + 0.75 py.
ZqPoint3<float> CombineLevelDropPoints(const ZqPoint3<float>& focus, const ZqDsp::DbLevelInfo& alongX,
                                       const ZqDsp::DbLevelInfo& alongY) {
  const ZqPoint3<float> px = focus.x >= 0.0f ? alongX.lowerPoint : alongX.upperPoint;
  const ZqPoint3<float> py = focus.y >= 0.0f ? alongY.lowerPoint : alongY.upperPoint;
  const double angle = std::fabs(std::atan2(static_cast<double>(focus.x), static_cast<double>(focus.z))) / kDegree;
  const float w = static_cast<float>(std::min(angle, 20.0) * 0.05);
  return px * w + py * (1.0f - w);
}

std::vector<ZqPoint3<float>> FilterAndSumCandidates(const ZqPoint3<float>& focus) {
  const double x = focus.x;
  const double y = focus.y;
  const double z = focus.z;
  const double azimuth = std::atan2(y, x) / kDegree;
  const double elevation = std::atan2(z, std::hypot(x, y)) / kDegree;
  std::vector<ZqPoint3<float>> candidates;
  if (std::fabs(elevation) >= 15.0) {
    const double distance = std::sqrt(x * x + y * y + z * z);
    const double theta0 = 90.0 - elevation;
    // At elevation 45, n is 90: 90 points run from the focus up to the pole and 91 go down the far
    // side. At -15 or lower n exceeds 181, so the second loop adds nothing.
    const int n = static_cast<int>(std::trunc(181.0 * theta0 / 90.0));
    for (int k = 0; k < n; ++k) {
      const double polar = n == 1 ? theta0 : theta0 - k * theta0 / (n - 1);
      candidates.push_back(Spherical(distance, azimuth, polar));
    }
    for (int j = 1; j <= 181 - n; ++j) {
      candidates.push_back(Spherical(distance, azimuth + 180.0, j * (90.0 - theta0) / (180 - n)));
    }
  } else {
    double phi = std::fmod(azimuth - 90.0, 360.0);
    if (phi < 0.0) {
      phi += 360.0;
    }
    // phi is now in [90, 450), so the sweep sets off towards 270 degrees from either side: azimuth
    // 0 becomes 360 and runs down to 315.
    phi += 90.0;
    const double step = phi <= 270.0 ? 1.0 : -1.0;
    for (int k = 0; k <= 45; ++k) {
      const double angle = (phi + k * step) * kDegree;
      candidates.emplace_back(static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)), 0.0f);
    }
  }
  return candidates;
}

// Entry 0 is the reference and the powers are linear: with dropDb 6, powers 1, 0.5 and 0.1 lie 0,
// 3 and 10 dB down, which gives index 2.
std::size_t FirstCandidateBelow(const std::vector<float>& powers, float dropDb) {
  if (powers.empty()) {
    return 0;
  }
  const double first = 10.0 * std::log10(static_cast<double>(powers[0]));
  for (std::size_t k = 1; k < powers.size(); ++k) {
    if (first - 10.0 * std::log10(static_cast<double>(powers[k])) > dropDb) {
      return k;
    }
  }
  // No candidate is quiet enough: the farthest one is the best there is.
  return powers.size() - 1;
}

ZqPoint3<float> ShiftTowardsAxis(const ZqPoint3<float>& focus) {
  const float shift = focus.x > 0.0f ? -0.1f : 0.1f;
  return {focus.x + shift * focus.Abs(), focus.y, focus.z};
}

ZqPoint3<float> ManualReferencePoint(const ZqPoint3<float>& focus) {
  const float distance = focus.Abs();
  const ZqPoint3<float> shifted = ShiftTowardsAxis(focus);
  const float length = shifted.Abs();
  // Only a focus at the origin gets here; it has no direction to rescale to the original distance.
  if (length == 0.0f) {
    return shifted;
  }
  return shifted / length * distance;
}

}  // namespace ReferenceBeamPlacement
