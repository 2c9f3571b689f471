#pragma once

#include <core/calibration/CameraSpec.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/value/ZqKeyValueList.h>

#include <array>
#include <span>
#include <string>
#include <vector>

class RawRgbImage;

// The radial distortion of each camera type as a table from its lens's optical design, and the
// mappings of points, radii and images between the real (distorted) and the ideal rectilinear
// geometry. Types 1 to 6 read their table from the protected resource
// "drivers/Camera/zemaxluts/<name>.json" ({"lut": {"values": 101 numbers, "maxAngleInDeg"}}) and
// fall back to a built-in table when the file is missing or unreadable; type 7 always uses its
// built-in table. A file whose "values" are not exactly 101 numbers is refused with an error
// line and the built-in table is used; a file without "lut", "values" or "maxAngleInDeg"
// throws std::invalid_argument out of every mapping. `centre` is the principal point of the real
// image in pixels. Static; any thread.
class ZemaxHelper {
 public:
  static constexpr size_t kTableSize = 101;

  // Sample i belongs to the field angle i x maximum angle / 100; both ascend from 0.
  struct RealAndRefHeights {
    // Real image heights in pixels: table value x (sensor width - 1) / 2.
    std::array<double, kTableSize> realHeights{};
    // Heights of an ideal rectilinear lens of the same focal length, in pixels.
    std::array<double, kTableSize> refHeights{};
  };

  static RealAndRefHeights GetRealAndRefHeights(const CameraSpec::CameraType& type);

  // Points of an ideal image of the sensor's size (centred on the sensor centre, the half width
  // keeping its length) to the real image around `centre`.
  static std::vector<ZqPoint2<float>> DistortPoints(const std::vector<ZqPoint2<float>>& points,
                                                    const ZqPoint2<double>& centre, const CameraSpec& datasheet);
  // Real points around `centre` to ideal points. Throws std::invalid_argument for tables that are
  // empty or of unequal length.
  static std::vector<ZqPoint2<double>> UndistortPoints(std::span<const ZqPoint2<double>> points,
                                                       const ZqPoint2<double>& centre,
                                                       std::span<const double> realHeights,
                                                       std::span<const double> refHeights);
  // Ideal radii to real radii; signs are dropped.
  static std::vector<float> DistortRadialDistances(const std::vector<float>& distances, const CameraSpec& datasheet);
  // The image resampled into the ideal geometry, of the input's size: the output's half height
  // (`useHeight`) or half width keeps the real extent. Images of the type's sensor size are
  // expected. The resampling maps are kept for the last few types, sizes and centres.
  static RawRgbImage Undistort(const RawRgbImage& image, const ZqPoint2<double>& centre,
                               const CameraSpec::CameraType& type, bool useHeight);

  // The logical name of a type's table file ("Zemax-AptinaDSL209_Sunex"); empty for types
  // without one.
  static std::string DistortionTableName(CameraSpec::CameraType type);
  // The decoded document of a table file. Throws when it is missing or unreadable.
  static ZqKeyValueList LoadDistortionTableFile(const std::string& name);
  // The built-in table of a type (all zeros, maximum angle 0, for types without one).
  static std::array<float, kTableSize> BuiltInTable(CameraSpec::CameraType type, double& maxAngleInDeg);

  // Linear interpolation of x from the ascending table `from` onto `to`, clamped at both ends.
  static double Interpolate(double x, std::span<const double> from, std::span<const double> to);
};
