#pragma once

#include <zqf/geometry/ZqMatrix3x3.h>
#include <zqf/geometry/ZqPoint3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RawRgbImage;
class ZqKeyValueList;
class ZqMicrophoneArray;

// The mathematics of an array's sensor calibration: the magnetometer's ellipsoid fit and its
// correction, the accelerometer and gyroscope offsets from the array laid face down and face up,
// the check of corrected magnetometer samples against their sphere, the plots that show a
// magnetometer calibration, and the lookup of a connected array. Stateless; any thread.
namespace ZqCalibration {

enum class EllipsoidMethod : uint32_t {
  EllipsoidRotated = 0,  // an ellipsoid of any orientation, 9 coefficients
  Ellipsoid = 1,         // an ellipsoid whose axes are the sensor axes, 6 coefficients
  Sphere = 2,            // a sphere, 4 coefficients
  Undefined = 3,         // no solution
};

// "Sphere", "Ellipsoid" and "EllipsoidRotated", compared whole and case-sensitive; any other
// text is Undefined.
EllipsoidMethod EllipsoidMethodFromString(const std::string& text);

// The result of a magnetometer fit, in raw sensor units.
struct EllipsoidFitParams {
  ZqPoint3<double> offset;       // the centre of the ellipsoid (hard-iron offset)
  ZqPoint3<double> gain;         // its radii; the i-th belongs to the i-th column of rotation
  ZqMatrix3x3<double> rotation;  // columns: the unit principal axes; identity unless rotated
  double meanGain = 0.0;         // the radius onto which the correction maps the samples
  EllipsoidMethod method = EllipsoidMethod::Undefined;
  std::string message;  // "Calibration succeeded" or why not

  bool IsRotated() const { return method == EllipsoidMethod::EllipsoidRotated; }
  // The method's text; "Undefined" for any value outside the three models.
  std::string EllipsoidMethodAsString() const;
  // The neutral calibration: offset 0, gains 0.4, identity, meanGain 0, Sphere.
  void SetZeroCalibrationMagnetometerData();
};

// Fits the distinct samples by a rotated ellipsoid, else an axis-aligned one, else a sphere. Bad
// data never throw: fewer than 50 distinct samples give "Too few unique samples to perform an
// estimation", no model "No method found a solution!", both with method Undefined.
EllipsoidFitParams CalibrateMagEllipsoidFit(const std::vector<ZqPoint3<double>>& samples);
// The samples mapped with the fit onto the sphere of radius meanGain about the origin.
std::vector<ZqPoint3<double>> CorrectMagnetometerData(const EllipsoidFitParams& params,
                                                      const std::vector<ZqPoint3<double>>& samples);

// The component-wise mean; not a number for no samples.
ZqPoint3<double> CalculateMean(const std::vector<ZqPoint3<double>>& samples);
// The offsets of one accelerometer and one gyroscope from their samples face down and face up
// (both sets cut to the shorter one). The accelerometer's gravity axis is the one of the largest
// face-down magnitude (ties fall to the later axis); only its component uses the face-up mean.
ZqPoint3<double> EstimateAccelerometerOffset(const std::vector<ZqPoint3<double>>& down,
                                             const std::vector<ZqPoint3<double>>& up);
ZqPoint3<double> EstimateGyroOffset(const std::vector<ZqPoint3<double>>& down, const std::vector<ZqPoint3<double>>& up);
// Counts the corrected samples by bin floor((|p| - r) × scale), r the mean of the fit's "Gain".
// Throws the list's errors when "Gain" is missing or no point.
std::map<int32_t, int32_t> CheckSphere(const ZqKeyValueList& fitResult, const std::vector<ZqPoint3<double>>& samples,
                                       double scale);
// The first array of the process-wide discovery with exactly that identifier, or none.
std::shared_ptr<ZqMicrophoneArray> GetMicrophoneArrayWithIdentifier(const std::string& identifier);

// 1500 x 500 RGB (3 bytes per pixel, stride width x 3): the raw (magenta) and corrected (cyan)
// samples projected on XY, ZY and XZ, 300 pixels per unit about each panel's centre, with the
// offset (red) and both mass centres (white, yellow) marked.
RawRgbImage CreateXYZPlot(const std::vector<ZqPoint3<double>>& raw, const std::vector<ZqPoint3<double>>& corrected,
                          const ZqPoint3<double>& offset, EllipsoidMethod method);
// 1000 x 200 RGB: one blue bar of 2 pixels per sample for each bin of the sphere check, bin 0
// at column 500.
RawRgbImage MakeDistributionPlot(const std::map<int32_t, int32_t>& histogram);

}  // namespace ZqCalibration
