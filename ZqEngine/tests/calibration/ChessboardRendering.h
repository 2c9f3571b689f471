#pragma once

// Test chessboards seen by a camera of a known type: the board model of the type under a known
// pose, through the type's lens (fisheye or radial with the type's coefficients, or its
// distortion table) around a chosen principal point, rendered by remapping a board picture,
// with optional blur and noise. The true image positions of the inner corners come with it.

#include <core/calibration/CameraSpec.h>
#include <core/calibration/ZemaxHelper.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqOpenCVUtils.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace calibrationtest {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;

inline Vec3 Times(const Mat3& m, const Vec3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

inline Mat3 Times(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      m[size_t(3 * r + c)] = a[size_t(3 * r)] * b[size_t(c)] + a[size_t(3 * r + 1)] * b[size_t(3 + c)] +
                             a[size_t(3 * r + 2)] * b[size_t(6 + c)];
    }
  }
  return m;
}

inline Mat3 Transposed(const Mat3& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

// Rotation matrix of a Rodrigues vector.
inline Mat3 RotationOf(const Vec3& r) {
  const double angle = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (angle < 1e-15) {
    return {1, 0, 0, 0, 1, 0, 0, 0, 1};
  }
  const double x = r[0] / angle, y = r[1] / angle, z = r[2] / angle;
  const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
  return {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
          t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
}

// Rodrigues vector of a rotation matrix (angles below pi).
inline Vec3 RodriguesOf(const Mat3& m) {
  const double cosAngle = std::clamp((m[0] + m[4] + m[8] - 1) / 2, -1.0, 1.0);
  const double angle = std::acos(cosAngle);
  if (angle < 1e-15) {
    return {0, 0, 0};
  }
  const double f = angle / (2 * std::sin(angle));
  return {(m[7] - m[5]) * f, (m[2] - m[6]) * f, (m[3] - m[1]) * f};
}

struct BoardPose {
  // The board's rotation (Rodrigues) and centre in the camera frame, metres.
  Vec3 rotation{0, 0, M_PI / 2};
  Vec3 translation{0, 0, 0};
};

// The pose a type's test rig nominally gives, turned by `tilt` (Rodrigues, in the camera frame)
// and moved along the axis by `distanceOffset` metres.
inline BoardPose NominalPose(const CameraSpec& datasheet, Vec3 tilt = {0, 0, 0}, double distanceOffset = 0) {
  BoardPose pose;
  pose.rotation = RodriguesOf(Times(RotationOf(tilt), RotationOf(Vec3{0, 0, M_PI / 2})));
  pose.translation = {0, 0, datasheet.ChessboardDistance() + distanceOffset};
  return pose;
}

struct RenderOptions {
  // Offset of the principal point from the sensor centre, pixels.
  ZqPoint2<double> principalPointOffset{0, 0};
  // Rendered at this fraction of the resolution and scaled up: blur.
  bool blurred = false;
  // Standard deviation of the grey-level noise.
  double noise = 0;
  bool withoutBoard = false;
};

struct RenderedBoard {
  // Grey in three channels.
  RawRgbImage image{RawRgbImage::Size{0, 0}, 3, 0};
  ZqPoint2<double> principalPoint;
  // In the board model's corner order.
  std::vector<ZqPoint2<double>> corners;
};

class LensModel {
 public:
  LensModel(const CameraSpec& datasheet, ZqPoint2<double> principalPoint)
      : mSpec(datasheet), mPrincipalPoint(principalPoint), mFocal(datasheet.LensFocalLength()) {
    if (datasheet.GetType() == CameraSpec::LIAR1335C097H) {
      const ZemaxHelper::RealAndRefHeights heights = ZemaxHelper::GetRealAndRefHeights(datasheet.GetType());
      mReal.assign(heights.realHeights.begin(), heights.realHeights.end());
      mRef.assign(heights.refHeights.begin(), heights.refHeights.end());
    } else {
      mCoefficients = datasheet.DistortionCoefficients();
    }
  }

  // The rays (x, y, 1) of pixels; nothing beyond the lens's field.
  std::vector<std::optional<Vec3>> Rays(const std::vector<ZqPoint2<double>>& pixels) const {
    std::vector<std::optional<Vec3>> rays;
    rays.reserve(pixels.size());
    if (!mReal.empty()) {
      for (const ZqPoint2<double>& ideal : ZemaxHelper::UndistortPoints(pixels, mPrincipalPoint, mReal, mRef)) {
        rays.push_back(Vec3{(ideal.x - mPrincipalPoint.x) / mFocal, (ideal.y - mPrincipalPoint.y) / mFocal, 1});
      }
      return rays;
    }
    for (const ZqPoint2<double>& pixel : pixels) {
      rays.push_back(Ray((pixel.x - mPrincipalPoint.x) / mFocal, (pixel.y - mPrincipalPoint.y) / mFocal));
    }
    return rays;
  }

  // Through the lens to pixels.
  ZqPoint2<double> Project(const Vec3& camera) const {
    const double x = camera[0] / camera[2];
    const double y = camera[1] / camera[2];
    const double r = std::hypot(x, y);
    double scale = 1;
    if (!mReal.empty()) {
      const double ideal = r * mFocal;
      scale = ideal > 1e-9 ? ZemaxHelper::Interpolate(ideal, mRef, mReal) / ideal : 1;
    } else if (mSpec.IsWideAngle()) {
      const double theta = std::atan(r);
      const double t2 = theta * theta;
      const double* k = mCoefficients.data();
      const double thetaD = theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3]))));
      scale = r > 1e-12 ? thetaD / r : 1;
    } else {
      const double r2 = r * r;
      scale = 1 + r2 * (mCoefficients[0] + r2 * (mCoefficients[1] + r2 * mCoefficients[4]));
    }
    return {mPrincipalPoint.x + mFocal * x * scale, mPrincipalPoint.y + mFocal * y * scale};
  }

 private:
  std::optional<Vec3> Ray(double xd, double yd) const {
    if (mSpec.IsWideAngle()) {
      const double thetaD = std::hypot(xd, yd);
      if (thetaD < 1e-12) {
        return Vec3{0, 0, 1};
      }
      const double* k = mCoefficients.data();
      double theta = thetaD;
      for (int i = 0; i < 8; ++i) {
        const double t2 = theta * theta;
        const double g = theta * (1 + t2 * (k[0] + t2 * (k[1] + t2 * (k[2] + t2 * k[3])))) - thetaD;
        const double dg = 1 + t2 * (3 * k[0] + t2 * (5 * k[1] + t2 * (7 * k[2] + t2 * 9 * k[3])));
        theta -= g / dg;
      }
      if (!(theta > 0 && theta < M_PI / 2 - 0.05)) {
        return std::nullopt;
      }
      const double scale = std::tan(theta) / thetaD;
      return Vec3{xd * scale, yd * scale, 1};
    }
    double x = xd;
    double y = yd;
    for (int i = 0; i < 20; ++i) {
      const double r2 = x * x + y * y;
      const double radial = 1 + r2 * (mCoefficients[0] + r2 * (mCoefficients[1] + r2 * mCoefficients[4]));
      x = xd / radial;
      y = yd / radial;
    }
    return Vec3{x, y, 1};
  }

  CameraSpec mSpec;
  ZqPoint2<double> mPrincipalPoint;
  double mFocal;
  std::vector<double> mCoefficients;
  std::vector<double> mReal;
  std::vector<double> mRef;
};

inline RenderedBoard RenderBoard(const CameraSpec& datasheet, const BoardPose& pose,
                                 const RenderOptions& options = {}) {
  constexpr int kGrid = 8;
  const ZqSize2<int> sensor = datasheet.SensorSize();
  const ZqSize2<int> pattern = datasheet.ChessboardSize();
  const double square = datasheet.ChessboardSquareSize();
  RenderedBoard rendered;
  rendered.principalPoint = datasheet.SensorCenter() + options.principalPointOffset;
  const LensModel lens(datasheet, rendered.principalPoint);

  // Rendered at twice the resolution (or half of it when blurred), then scaled to the sensor.
  const double factor = options.blurred ? 0.5 : 2.0;
  const int width = int(sensor.width * factor);
  const int height = int(sensor.height * factor);

  // The board picture, of the fine picture's size (the remap keeps the source's size): (corners
  // + 1) squares each way inside a white margin of one square, centred.
  const int squaresX = pattern.width + 1;
  const int squaresY = pattern.height + 1;
  const int texelsPerSquare = std::max(1, std::min(width / (squaresX + 2), height / (squaresY + 2)));
  RawRgbImage texture(RawRgbImage::Size{width, height}, 3, width * 3);
  std::memset(texture.Data(), 90, size_t(texture.SizeInBytes()));
  const int left = (width - (squaresX + 2) * texelsPerSquare) / 2;
  const int top = (height - (squaresY + 2) * texelsPerSquare) / 2;
  for (int y = top; y < top + (squaresY + 2) * texelsPerSquare; ++y) {
    uint8_t* row = texture.Data() + y * texture.rowStride;
    for (int x = left; x < left + (squaresX + 2) * texelsPerSquare; ++x) {
      const int qx = (x - left) / texelsPerSquare - 1;
      const int qy = (y - top) / texelsPerSquare - 1;
      const bool inside = qx >= 0 && qy >= 0 && qx < squaresX && qy < squaresY;
      std::memset(row + 3 * x, inside && !options.withoutBoard && (qx + qy) % 2 == 0 ? 20 : 235, 3);
    }
  }
  const double texelsPerMetre = texelsPerSquare / square;
  const double textureCentreX = left + (squaresX + 2) * texelsPerSquare * 0.5;
  const double textureCentreY = top + (squaresY + 2) * texelsPerSquare * 0.5;

  const Mat3 inverse = Transposed(RotationOf(pose.rotation));
  const Vec3 tBoard = Times(inverse, pose.translation);

  // Board coordinates on a coarse grid of the fine picture, interpolated between.
  const int gridColumns = width / kGrid + 2;
  const int gridRows = height / kGrid + 2;
  std::vector<ZqPoint2<double>> gridPixels;
  for (int gy = 0; gy < gridRows; ++gy) {
    for (int gx = 0; gx < gridColumns; ++gx) {
      gridPixels.push_back({(gx * kGrid + 0.5) / factor - 0.5, (gy * kGrid + 0.5) / factor - 0.5});
    }
  }
  const std::vector<std::optional<Vec3>> rays = lens.Rays(gridPixels);
  std::vector<float> gridX(rays.size(), -1e6f);
  std::vector<float> gridY(rays.size(), -1e6f);
  for (size_t i = 0; i < rays.size(); ++i) {
    if (!rays[i]) {
      continue;
    }
    // lambda * ray = R * board + t with board z = 0.
    const Vec3 rayBoard = Times(inverse, *rays[i]);
    const double lambda = tBoard[2] / rayBoard[2];
    if (!(lambda > 0)) {
      continue;
    }
    gridX[i] = float(textureCentreX + (rayBoard[0] * lambda - tBoard[0]) * texelsPerMetre - 0.5);
    gridY[i] = float(textureCentreY + (rayBoard[1] * lambda - tBoard[1]) * texelsPerMetre - 0.5);
  }
  ZqMatrix<float> mapX(height, width);
  ZqMatrix<float> mapY(height, width);
  for (int y = 0; y < height; ++y) {
    const int gy = y / kGrid;
    const float fy = float(y - gy * kGrid) / kGrid;
    float* rowX = mapX.Row(size_t(y)).data();
    float* rowY = mapY.Row(size_t(y)).data();
    for (int x = 0; x < width; ++x) {
      const int gx = x / kGrid;
      const float fx = float(x - gx * kGrid) / kGrid;
      const size_t i = size_t(gy * gridColumns + gx);
      const size_t below = i + size_t(gridColumns);
      rowX[x] =
          (gridX[i] * (1 - fx) + gridX[i + 1] * fx) * (1 - fy) + (gridX[below] * (1 - fx) + gridX[below + 1] * fx) * fy;
      rowY[x] =
          (gridY[i] * (1 - fx) + gridY[i + 1] * fx) * (1 - fy) + (gridY[below] * (1 - fx) + gridY[below + 1] * fx) * fy;
    }
  }
  // The picture where the view leaves the texture: a darker wall.
  const RawRgbImage fine = ZqOpenCVUtils::Remap(texture, mapX, mapY);
  rendered.image = ZqOpenCVUtils::Resize(fine, sensor);
  if (options.noise > 0) {
    uint32_t state = 12345;
    for (int y = 0; y < sensor.height; ++y) {
      uint8_t* row = rendered.image.Data() + y * rendered.image.rowStride;
      for (int x = 0; x < sensor.width; ++x) {
        // Sum of four uniform values: near-normal with the given deviation.
        double sum = 0;
        for (int k = 0; k < 4; ++k) {
          state = state * 1664525u + 1013904223u;
          sum += double(state >> 8) / double(1u << 24) - 0.5;
        }
        const int value = std::clamp(int(std::lround(row[3 * x] + sum * options.noise * std::sqrt(3.0))), 0, 255);
        std::memset(row + 3 * x, value, 3);
      }
    }
  }
  const Mat3 rotation = RotationOf(pose.rotation);
  for (const ZqPoint3<double>& corner : datasheet.CalcBoardCenteredCornerPositions()) {
    Vec3 camera = Times(rotation, Vec3{corner.x, corner.y, corner.z});
    for (int k = 0; k < 3; ++k) {
      camera[size_t(k)] += pose.translation[size_t(k)];
    }
    rendered.corners.push_back(lens.Project(camera));
  }
  return rendered;
}

}  // namespace calibrationtest
