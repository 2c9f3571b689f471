// The mathematics of the sensor calibration: ellipsoid fits of magnetometer samples (checked
// against numpy where it is installed), their correction, the accelerometer and gyroscope offsets
// and the sphere check.
#include <core/sensor/ZqCalibration.h>

#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zq_calibration_test {

namespace {

using ZqCalibration::EllipsoidMethod;
using Points = std::vector<ZqPoint3<double>>;

// A rotation from three angles (about z, then y, then x).
ZqMatrix3x3<double> Rotation(double a, double b, double c) {
  const ZqMatrix3x3<double> z(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  const ZqMatrix3x3<double> y(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  const ZqMatrix3x3<double> x(1, 0, 0, 0, std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c));
  // Applied to a point, the product turns about the fixed x axis first and about z last. It is a
  // pure rotation, so lengths are kept and its columns are unit vectors, which the axis comparison
  // needs.
  return z * y * x;
}

// n points spread over the ellipsoid offset + R · diag(gains) · u, u on the unit sphere.
Points OnEllipsoid(int n, const ZqPoint3<double>& offset, const ZqPoint3<double>& gains,
                   const ZqMatrix3x3<double>& rotation) {
  Points points;
  // The golden angle, about 137.5 degrees: successive points never line up, so they cover the
  // surface evenly.
  const double golden = M_PI * (3.0 - std::sqrt(5.0));
  for (int i = 0; i < n; ++i) {
    // The half step keeps z off the poles: for n = 50 it runs from 0.98 to -0.98. So r is never 0
    // and the n points are distinct, which the test of the sample minimum needs.
    const double z = 1.0 - 2.0 * (i + 0.5) / n;
    const double r = std::sqrt(1.0 - z * z);
    // The gains are applied before the rotation, so they are the half axes along the columns of
    // the rotation matrix.
    const ZqPoint3<double> u{r * std::cos(golden * i) * gains.x, r * std::sin(golden * i) * gains.y, z * gains.z};
    points.push_back(offset + rotation * u);
  }
  return points;
}

double Norm(const ZqPoint3<double>& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

TEST(ZqCalibrationTest, ARotatedEllipsoidIsRecoveredWithItsAxes) {
  const ZqPoint3<double> offset{0.12, -0.3, 0.05};
  const ZqMatrix3x3<double> rotation = Rotation(0.4, -0.3, 0.7);
  // Gains from the longest axis to the shortest, as the fit reports them.
  const ZqPoint3<double> gains{0.5, 0.45, 0.41};
  const Points samples = OnEllipsoid(600, offset, gains, rotation);
  const auto fit = ZqCalibration::CalibrateMagEllipsoidFit(samples);
  ASSERT_EQ(fit.method, EllipsoidMethod::EllipsoidRotated) << fit.message;
  EXPECT_TRUE(fit.IsRotated());
  EXPECT_EQ(fit.EllipsoidMethodAsString(), "EllipsoidRotated");
  EXPECT_EQ(fit.message, "Calibration succeeded");
  EXPECT_NEAR(fit.offset.x, offset.x, 1e-9);
  EXPECT_NEAR(fit.offset.y, offset.y, 1e-9);
  EXPECT_NEAR(fit.offset.z, offset.z, 1e-9);
  EXPECT_NEAR(fit.gain.x, gains.x, 1e-9);
  EXPECT_NEAR(fit.gain.y, gains.y, 1e-9);
  EXPECT_NEAR(fit.gain.z, gains.z, 1e-9);
  EXPECT_NEAR(fit.meanGain, (gains.x + gains.y + gains.z) / 3, 1e-9);
  // Each column is the axis of its gain, up to its sign.
  for (int column = 0; column < 3; ++column) {
    double dot = 0;
    // The dot product of two unit columns is 1 or -1 exactly when they are parallel. The absolute
    // value is taken because an axis may come out pointing either way.
    for (int row = 0; row < 3; ++row) dot += fit.rotation.At(row, column) * rotation.At(row, column);
    EXPECT_NEAR(std::abs(dot), 1.0, 1e-9) << column;
  }
  for (const auto& p : ZqCalibration::CorrectMagnetometerData(fit, samples)) {
    // Corrected samples lie about the origin on a sphere whose radius is the mean gain, here 1.36
    // / 3 = 0.453, give or take 1%.
    ASSERT_NEAR(Norm(p), fit.meanGain, fit.meanGain * 0.01);
  }
}

TEST(ZqCalibrationTest, EachModelFitsWhatItCanAndGivesWayWhenTheGainsDisagree) {
  struct Case {
    const char* what;
    ZqPoint3<double> gains;
    EllipsoidMethod method;  // Undefined: Ellipsoid or better
  };
  // The longest gain over the shortest is 1, about 1.19 and 1.5 in turn. The second still passes
  // as an ellipsoid and the third does not, so the limit lies somewhere between those two ratios.
  const std::vector<Case> cases = {
      {"a sphere", {0.45, 0.45, 0.45}, EllipsoidMethod::EllipsoidRotated},
      {"an axis-aligned ellipsoid", {0.42, 0.47, 0.5}, EllipsoidMethod::Undefined},
      // The longest radius 1.5 times the shortest fails both ellipsoids on the gain check.
      {"gains 1.5 apart", {0.3, 0.4, 0.45}, EllipsoidMethod::Sphere},
  };
  const ZqPoint3<double> offset{-0.2, 0.1, 0.3};
  for (const Case& c : cases) {
    // The default matrix has to be the identity here; a zero matrix would collapse all samples
    // onto the offset.
    const Points samples = OnEllipsoid(400, offset, c.gains, ZqMatrix3x3<double>());
    const auto fit = ZqCalibration::CalibrateMagEllipsoidFit(samples);
    if (c.method == EllipsoidMethod::Undefined) {
      EXPECT_TRUE(fit.method == EllipsoidMethod::EllipsoidRotated || fit.method == EllipsoidMethod::Ellipsoid)
          << c.what;
      EXPECT_NEAR(fit.offset.x, offset.x, 1e-9) << c.what;
      // The gains of this case are not in descending order and the two accepted models may list
      // them differently, so only their mean is compared, which no order changes.
      EXPECT_NEAR(fit.meanGain, (0.42 + 0.47 + 0.5) / 3, 1e-9) << c.what;
    } else {
      EXPECT_EQ(fit.method, c.method) << c.what;
    }
    if (c.method == EllipsoidMethod::Sphere) {
      // Exact equality is right here: the sphere model has a single radius, stored in all three
      // gains, and leaves the rotation at the identity.
      EXPECT_EQ(fit.gain.x, fit.gain.y) << c.what;
      EXPECT_EQ(fit.gain.y, fit.gain.z) << c.what;
      EXPECT_EQ(fit.rotation.AsList(), ZqMatrix3x3<double>().AsList()) << c.what;
    } else {
      EXPECT_NEAR(fit.offset.y, offset.y, 1e-9) << c.what;
      EXPECT_NEAR(fit.offset.z, offset.z, 1e-9) << c.what;
      for (const auto& p : ZqCalibration::CorrectMagnetometerData(fit, samples)) {
        ASSERT_NEAR(Norm(p), fit.meanGain, fit.meanGain * 0.01) << c.what;
      }
    }
  }
}

TEST(ZqCalibrationTest, TooFewDistinctSamplesAreNotFitted) {
  Points samples = OnEllipsoid(49, {0.1, 0.2, 0.3}, {0.4, 0.4, 0.4}, ZqMatrix3x3<double>());
  // A separate copy, because inserting a vector's own range into itself is not allowed: growing it
  // would invalidate the iterators being read.
  const Points distinct = samples;
  // Makes 6 * 49 = 294 samples of which 49 are distinct, so a plain count would pass the minimum
  // and only a count of distinct samples refuses them.
  for (int copy = 0; copy < 5; ++copy) samples.insert(samples.end(), distinct.begin(), distinct.end());
  const auto few = ZqCalibration::CalibrateMagEllipsoidFit(samples);
  EXPECT_EQ(few.method, EllipsoidMethod::Undefined);
  EXPECT_EQ(few.message, "Too few unique samples to perform an estimation");
  EXPECT_EQ(few.meanGain, 0.0);
  EXPECT_EQ(few.EllipsoidMethodAsString(), "Undefined");
  // The other side of the limit: 50 distinct samples are enough.
  const auto enough =
      ZqCalibration::CalibrateMagEllipsoidFit(OnEllipsoid(50, {0.1, 0.2, 0.3}, {0.4, 0.4, 0.4}, ZqMatrix3x3<double>()));
  EXPECT_NE(enough.method, EllipsoidMethod::Undefined) << enough.message;
}

// Samples of an array turned in one plane only span no ellipsoid: every model is refused, never
// a success with gains that are no numbers.
TEST(ZqCalibrationTest, SamplesInOnePlaneAreRefused) {
  struct Case {
    const char* what;
    ZqMatrix3x3<double> rotation;
  };
  const Case cases[] = {
      {"the sensor's xy plane", ZqMatrix3x3<double>()},
      {"a tilted plane", Rotation(0.4, 0.7, -0.3)},
  };
  for (const Case& c : cases) {
    // A circle of radius 0.4 about (0.1, 0.2, 0.3), in the plane the rotation turns xy to.
    Points samples;
    // 200 distinct points in steps of 1.8 degrees, stopping before the full turn would repeat the
    // first. That is well over the minimum of 50, so the refusal has to come from the models.
    for (int i = 0; i < 200; ++i) {
      const double angle = 2.0 * M_PI * i / 200;
      samples.push_back(ZqPoint3<double>{0.1, 0.2, 0.3} +
                        c.rotation * ZqPoint3<double>{0.4 * std::cos(angle), 0.4 * std::sin(angle), 0.0});
    }
    const auto fit = ZqCalibration::CalibrateMagEllipsoidFit(samples);
    EXPECT_EQ(fit.method, EllipsoidMethod::Undefined)
        << c.what << ": " << fit.gain.x << " " << fit.gain.y << " " << fit.gain.z;
    // Differs from the text for too few samples, which shows that the fits were tried and each was
    // turned down.
    EXPECT_EQ(fit.message, "No method found a solution!") << c.what;
    EXPECT_EQ(fit.meanGain, 0.0) << c.what;
  }
}

TEST(ZqCalibrationTest, MethodTextsAndTheNeutralCalibration) {
  // The match is exact: a lower-case first letter or a trailing space gives Undefined, not an
  // error.
  const std::vector<std::pair<std::string, EllipsoidMethod>> texts = {
      {"Sphere", EllipsoidMethod::Sphere},
      {"Ellipsoid", EllipsoidMethod::Ellipsoid},
      {"EllipsoidRotated", EllipsoidMethod::EllipsoidRotated},
      {"sphere", EllipsoidMethod::Undefined},
      {"Sphere ", EllipsoidMethod::Undefined},
      {"", EllipsoidMethod::Undefined}};
  for (const auto& [text, method] : texts) EXPECT_EQ(ZqCalibration::EllipsoidMethodFromString(text), method) << text;
  ZqCalibration::EllipsoidFitParams zero;
  zero.SetZeroCalibrationMagnetometerData();
  EXPECT_EQ(zero.offset, (ZqPoint3<double>{0, 0, 0}));
  EXPECT_EQ(zero.gain, (ZqPoint3<double>{0.4, 0.4, 0.4}));
  EXPECT_EQ(zero.rotation.AsList(), ZqMatrix3x3<double>().AsList());
  // The neutral calibration leaves meanGain at 0 although each gain is 0.4, so neither can be
  // worked out from the other.
  EXPECT_EQ(zero.meanGain, 0.0);
  EXPECT_EQ(zero.method, EllipsoidMethod::Sphere);
  EXPECT_EQ(zero.message, "Calibration succeeded");
  EXPECT_FALSE(zero.IsRotated());
}

// numpy's least squares and symmetric eigen decomposition on the same design matrix.
TEST(ZqCalibrationTest, TheRotatedFitAgreesWithNumpy) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  const Points samples = OnEllipsoid(500, {0.21, -0.13, 0.4}, {0.52, 0.47, 0.44}, Rotation(1.1, 0.2, -0.5));
  const auto fit = ZqCalibration::CalibrateMagEllipsoidFit(samples);
  ASSERT_EQ(fit.method, EllipsoidMethod::EllipsoidRotated);
  ZqTestTempFolder folder;
  {
    // The inner block closes the stream, so the samples are flushed to disk before the script
    // reads them.
    std::ofstream out(folder / "samples.txt");
    // 17 significant digits bring a double back unchanged. The default of 6 would lose far more
    // than the relative 1e-9 allowed below.
    out.precision(17);
    for (const auto& p : samples) out << p.x << " " << p.y << " " << p.z << "\n";
  }
  // The script drops duplicates, centres the points on their mean, solves for the nine
  // coefficients of a quadric and moves it to its centre. Each eigenvalue is then 1 / gain². eigh
  // lists them in ascending order, so the gains come out descending like those of the fit: 0.52
  // gives 3.70 and precedes 0.44, which gives 5.17. The temporary stream closes at the end of the
  // statement, before the script is run.
  std::ofstream(folder / "fit.py") << R"(import numpy as np, sys
p = np.unique(np.loadtxt(sys.argv[1]), axis=0)
m = p.mean(axis=0)
x, y, z = (p - m).T
d = np.column_stack([x*x, y*y, z*z, 2*x*y, 2*x*z, 2*y*z, 2*x, 2*y, 2*z])
a = np.linalg.lstsq(d, np.ones(len(p)), rcond=None)[0]
A = np.array([[a[0], a[3], a[4], a[6]], [a[3], a[1], a[5], a[7]], [a[4], a[5], a[2], a[8]], [a[6], a[7], a[8], -1]])
c = np.linalg.solve(-A[:3, :3], a[6:9])
T = np.eye(4); T[3, :3] = c
R = T @ A @ T.T
w = np.linalg.eigh(R[:3, :3] / -R[3, 3])[0]
print(*(c + m), *np.sqrt(1 / w))
)";
  const auto result = zqtest::RunForOutput("/usr/bin/python3 " + (folder / "fit.py").string() + " " +
                                           (folder / "samples.txt").string());
  ASSERT_EQ(result.exitCode, 0) << result.output;
  std::istringstream in(result.output);
  // Starts as zeros, and output that is short or not numeric leaves zeros behind, which then fail
  // the comparison.
  std::vector<double> expected(6);
  for (double& value : expected) in >> value;
  const std::vector<double> got = {fit.offset.x, fit.offset.y, fit.offset.z, fit.gain.x, fit.gain.y, fit.gain.z};
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i], expected[i], std::abs(expected[i]) * 1e-9) << i;
  }

  // The sphere check's bins of the raw samples against the fitted gains, as numpy floors them.
  const ZqKeyValueList gainList{{"Gain", ZqPoint3Serializer<double>::AsValue(fit.gain)}};
  // Takes the raw samples, not the corrected ones: with their offset still in place, the distances
  // spread over many bins and give the comparison something to tell apart.
  const auto histogram = ZqCalibration::CheckSphere(gainList, samples, 1000);
  // The radius is summed as y, x, z and multiplied by a rounded third. Another order or a division
  // by 3 could change its last bit and move a distance lying on a bin edge into the neighbouring
  // bin.
  std::ofstream(folder / "bins.py") << R"(import numpy as np, sys
p = np.loadtxt(sys.argv[1])
r = (float(sys.argv[3]) + float(sys.argv[2]) + float(sys.argv[4])) * 0.3333333333333333
bins, counts = np.unique(np.floor((np.sqrt((p * p).sum(axis=1)) - r) * 1000).astype(np.int32), return_counts=True)
print(*[f"{b}:{c}" for b, c in zip(bins, counts)])
)";
  std::ostringstream gains;
  gains.precision(17);
  gains << fit.gain.x << " " << fit.gain.y << " " << fit.gain.z;
  const auto bins = zqtest::RunForOutput("/usr/bin/python3 " + (folder / "bins.py").string() + " " +
                                         (folder / "samples.txt").string() + " " + gains.str());
  ASSERT_EQ(bins.exitCode, 0) << bins.output;
  std::string ours;
  // The map runs through its bins in ascending order, as np.unique returns them, so the two lists
  // can be compared as text.
  for (const auto& [bin, count] : histogram) {
    if (!ours.empty()) ours += ' ';
    ours += std::to_string(bin) + ":" + std::to_string(count);
  }
  EXPECT_EQ(ours + "\n", bins.output);
  EXPECT_GT(histogram.size(), 3u) << "the samples spread over several bins";
}

TEST(ZqCalibrationTest, OffsetsFromTheArrayLaidDownAndUp) {
  // In the accelerometer offset, the axis along gravity is the mean of the down and up values,
  // where gravity cancels out, and the other two axes are taken from the down samples. In the
  // first case z is (-1.0 + 1.04) / 2 = 0.02, while x and y stay 0.01 and -0.02. The gyroscope
  // offset is the mean of both positions on each axis, so x is (0.01 + 0.03) / 2 = 0.02. With the
  // two extra face-up samples in the last case, z would be 0.83 instead of 0.05.
  struct Case {
    const char* what;
    Points down;
    Points up;
    ZqPoint3<double> accelerometer;
    ZqPoint3<double> gyroscope;
  };
  const std::vector<Case> cases = {
      {"gravity along z", {{0.01, -0.02, -1.0}}, {{0.03, 0.0, 1.04}}, {0.01, -0.02, 0.02}, {0.02, -0.01, 0.02}},
      {"gravity along x", {{-1.0, 0.1, 0.2}}, {{1.2, 0.3, 0.4}}, {0.1, 0.1, 0.2}, {0.1, 0.2, 0.3}},
      // |x| = |y| above |z|: neither is greater than the other, so the axis is z.
      {"a tie falls to z", {{0.5, -0.5, 0.1}}, {{0.3, 0.3, 0.3}}, {0.5, -0.5, 0.2}, {0.4, -0.1, 0.2}},
      // Only the first 3 face-up samples count.
      {"the longer set is cut",
       {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}},
       {{0, 0, 1.1}, {0, 0, 1.1}, {0, 0, 1.1}, {5, 5, 5}, {5, 5, 5}},
       {0, 0, 0.05},
       {0, 0, 0.05}},
  };
  // Sums such as -1.0 + 1.04 are not exact in binary, hence the tolerance. A NaN in any component
  // gives false, since comparisons with NaN fail.
  const auto near = [](const ZqPoint3<double>& a, const ZqPoint3<double>& b) {
    return std::abs(a.x - b.x) < 1e-12 && std::abs(a.y - b.y) < 1e-12 && std::abs(a.z - b.z) < 1e-12;
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(near(ZqCalibration::EstimateAccelerometerOffset(c.down, c.up), c.accelerometer)) << c.what;
    EXPECT_TRUE(near(ZqCalibration::EstimateGyroOffset(c.down, c.up), c.gyroscope)) << c.what;
  }
  EXPECT_TRUE(near(ZqCalibration::EstimateGyroOffset({{0.2, 0.0, -0.1}}, {{0.0, 0.2, 0.1}}), {0.1, 0.1, 0.0}));
  // The mean of no samples is NaN and not an exception, so a caller with an empty set has to look
  // for it.
  EXPECT_TRUE(std::isnan(ZqCalibration::CalculateMean({}).x));
}

TEST(ZqCalibrationTest, TheSphereCheckCountsDistancesByBin) {
  const ZqKeyValueList fit{{"Gain", ZqPoint3Serializer<double>::AsValue({1, 1, 1})}};
  // The radius is 1, so the scaled distances are 0.4, -0.4 and 0. Rounding down puts -0.4 into bin
  // -1; cutting off the fraction would put all three into bin 0.
  EXPECT_EQ(ZqCalibration::CheckSphere(fit, {{1.0004, 0, 0}, {0, 0.9996, 0}, {0, 0, 1.0}}, 1000),
            (std::map<int32_t, int32_t>{{-1, 1}, {0, 2}}));
  // A list without a "Gain" entry is refused; no default radius is used.
  EXPECT_THROW(ZqCalibration::CheckSphere(ZqKeyValueList{}, {{1, 0, 0}}, 1000), std::invalid_argument);
  // The bins of corrected fit samples, as numpy's floor counts them.
  const Points samples = OnEllipsoid(300, {0.1, 0.1, 0.1}, {0.5, 0.46, 0.44}, Rotation(0.3, 0.2, 0.1));
  const auto params = ZqCalibration::CalibrateMagEllipsoidFit(samples);
  const Points corrected = ZqCalibration::CorrectMagnetometerData(params, samples);
  const ZqKeyValueList result{{"Gain", ZqPoint3Serializer<double>::AsValue(params.gain)}};
  const auto histogram = ZqCalibration::CheckSphere(result, corrected, 1000);
  int total = 0;
  for (const auto& [bin, count] : histogram) {
    // Corrected samples differ from the mean gain by rounding alone, and a tiny difference of
    // either sign falls into bin 0 or -1. A bin is 0.001 wide, which makes this stricter than the
    // 1% allowed in the fit tests.
    EXPECT_GE(bin, -1);
    EXPECT_LE(bin, 0);
    total += count;
  }
  // Each sample is counted once, so none is lost on the way through the correction and the
  // histogram.
  EXPECT_EQ(total, 300);
}

}  // namespace

}  // namespace zq_calibration_test
