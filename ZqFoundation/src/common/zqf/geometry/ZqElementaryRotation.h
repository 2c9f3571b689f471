#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqFixedMatrix.h>

#include <array>
#include <cmath>
#include <optional>

// The 3x3 block of an elementary rotation, row-major; empty for an unknown axis. Sine and
// cosine are evaluated in single precision for every element type.
template <typename T>
std::optional<std::array<T, 9>> ZqElementaryRotation(ZqAngle<T> angle, ZqFixedMatrix::RotationAxis axis) {
  const float radians = float(angle.Rad());
  const T s = T(std::sin(radians));
  const T c = T(std::cos(radians));
  switch (axis) {
    case ZqFixedMatrix::X:
      return std::array<T, 9>{1, 0, 0, 0, c, -s, 0, s, c};
    case ZqFixedMatrix::Y:
      return std::array<T, 9>{c, 0, s, 0, 1, 0, -s, 0, c};
    case ZqFixedMatrix::Z:
      return std::array<T, 9>{c, -s, 0, s, c, 0, 0, 0, 1};
  }
  return std::nullopt;
}
