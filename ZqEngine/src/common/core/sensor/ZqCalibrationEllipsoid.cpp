/*
 * Fits a sphere or ellipsoid to magnetometer samples and uses the result to map samples onto a
 * sphere. CalibrateMagEllipsoidFit drops duplicates and tries the models from the most general to
 * the plainest; FitEllipsoid solves one model by least squares and throws when the result is
 * unusable, which moves the loop on to the next. The centre becomes the offset, the radii the
 * gains and the axes the rotation, and CorrectMagnetometerData applies them together, so they must
 * come from the same fit.
 */
#include <core/sensor/ZqCalibration.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>

namespace {

constexpr size_t kMinimumDistinctSamples = 50;
// Limit for the largest radius over the smallest: 0.50 to 0.40 is 1.25 and passes, 0.50 to 0.38 is
// about 1.32 and is refused.
constexpr double kAcceptedGainRatio = 1.3;
constexpr double kRotationTolerance = 1e-7;
constexpr double kNeutralGain = 0.4;
constexpr double kThird = 0.3333333333333333;
// The least spread across the samples' plane, against the spread along it, of a set that is fitted.
constexpr double kFlatSpreadRatio = 0.05;
const std::string kBanner(71, '!');

// The normal equations of N·q = b solved by LU; a singular system gives the zero vector.
cv::Mat SolveNormal(const cv::Mat& n, const cv::Mat& b) {
  cv::Mat q;
  cv::solve(n, b, q, cv::DECOMP_LU | cv::DECOMP_NORMAL);
  return q;
}

std::string ValuesText(const cv::Mat& values) {
  std::ostringstream text;
  text.precision(17);
  for (int i = 0; i < values.rows * values.cols; ++i) {
    if (i != 0) text << ' ';
    text << values.at<double>(i);
  }
  return text.str();
}

struct Fit {
  cv::Mat centre;  // 3x1
  cv::Mat radii;   // 3x1
  cv::Mat axes;    // 3x3
};

// Samples of an array turned in one plane only (or along a line) span no ellipsoid: every
// model's system is singular, or so near it that rounding decides the result. Their spread across
// the plane, the root of the smallest eigenvalue of their covariance, is then far below the
// spread along it; a set turned through all orientations spreads alike in every direction.
void RefuseFlatSamples(const std::vector<ZqPoint3<double>>& samples, const ZqPoint3<double>& mean) {
  cv::Mat covariance = cv::Mat::zeros(3, 3, CV_64F);
  for (const auto& p : samples) {
    const double d[3] = {p.x - mean.x, p.y - mean.y, p.z - mean.z};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) covariance.at<double>(i, j) += d[i] * d[j];
    }
  }
  cv::Mat values;
  // cv::eigen sorts the eigenvalues in descending order, so index 0 is the largest and index 2 the
  // smallest. They are squared spreads, which is why the ratio is squared below, 0.05 becoming
  // 0.0025; dividing the sums by the sample count would not change the comparison.
  cv::eigen(covariance, values);
  const double largest = values.at<double>(0);
  const double smallest = values.at<double>(2);
  // Written as negated comparisons so that a not-a-number eigenvalue is refused too.
  if (!(largest > 0.0) || !(smallest >= kFlatSpreadRatio * kFlatSpreadRatio * largest)) {
    throw std::runtime_error("The samples lie in one plane");
  }
}

Fit FitEllipsoid(const std::vector<ZqPoint3<double>>& samples, ZqCalibration::EllipsoidMethod method) {
  using ZqCalibration::EllipsoidMethod;
  const int n = static_cast<int>(samples.size());
  ZqPoint3<double> sum;
  for (const auto& p : samples) sum = sum + p;
  // The fit runs in coordinates relative to the mean. The model sets its quadratic form equal to
  // 1, which no surface through the origin can satisfy, so the origin is moved in among the
  // samples; the mean is added back to the centre at the end.
  const ZqPoint3<double> mean{sum.x / n, sum.y / n, sum.z / n};
  RefuseFlatSamples(samples, mean);

  // Unknowns per model: three squares, three mixed and three linear terms; the same without the
  // mixed ones; or one shared square and three linear terms.
  const int columns = method == EllipsoidMethod::EllipsoidRotated ? 9 : method == EllipsoidMethod::Ellipsoid ? 6 : 4;
  cv::Mat d(n, columns, CV_64F);
  for (int i = 0; i < n; ++i) {
    const double x = samples[static_cast<size_t>(i)].x - mean.x;
    const double y = samples[static_cast<size_t>(i)].y - mean.y;
    const double z = samples[static_cast<size_t>(i)].z - mean.z;
    double* row = d.ptr<double>(i);
    if (method == EllipsoidMethod::EllipsoidRotated) {
      const double values[] = {x * x, y * y, z * z, 2 * x * y, 2 * x * z, 2 * y * z, 2 * x, 2 * y, 2 * z};
      std::copy(std::begin(values), std::end(values), row);
    } else if (method == EllipsoidMethod::Ellipsoid) {
      const double values[] = {x * x, y * y, z * z, 2 * x, 2 * y, 2 * z};
      std::copy(std::begin(values), std::end(values), row);
    } else {
      const double values[] = {x * x + y * y + z * z, 2 * x, 2 * y, 2 * z};
      std::copy(std::begin(values), std::end(values), row);
    }
  }
  const cv::Mat ones = cv::Mat::ones(n, 1, CV_64F);
  const cv::Mat q = SolveNormal(d.t() * d, d.t() * ones);

  Fit fit;
  if (method != EllipsoidMethod::EllipsoidRotated) {
    double a[9];
    if (method == EllipsoidMethod::Sphere) {
      const double s = q.at<double>(0);
      const double v[9] = {s, s, s, 0, 0, 0, q.at<double>(1), q.at<double>(2), q.at<double>(3)};
      std::copy(std::begin(v), std::end(v), a);
    } else {
      const double v[9] = {q.at<double>(0), q.at<double>(1), q.at<double>(2), 0, 0, 0,
                           q.at<double>(3), q.at<double>(4), q.at<double>(5)};
      std::copy(std::begin(v), std::end(v), a);
    }
    // Completing the square gives centre and radii. A sphere of radius 2 around (1, 0, 0) solves
    // to a square term of 1/3 and a linear x term of -1/3: the centre is 1, g is 1 + (1/9)/(1/3) =
    // 4/3, and the radius is sqrt((4/3)/(1/3)) = 2. The root of a negative quotient is not a
    // number and is refused by the finite check further down.
    fit.centre = (cv::Mat_<double>(3, 1) << -a[6] / a[0], -a[7] / a[1], -a[8] / a[2]);
    const double g = 1 + a[6] * a[6] / a[0] + a[7] * a[7] / a[1] + a[8] * a[8] / a[2];
    fit.radii = (cv::Mat_<double>(3, 1) << std::sqrt(g / a[0]), std::sqrt(g / a[1]), std::sqrt(g / a[2]));
    fit.axes = cv::Mat::eye(3, 3, CV_64F);
  } else {
    const auto a = [&q](int i) { return q.at<double>(i - 1); };
    // The surface as a symmetric 4x4 form over (x, y, z, 1); the -1 in the corner is the
    // right-hand side of the fit brought over.
    const cv::Mat big = (cv::Mat_<double>(4, 4) << a(1), a(4), a(5), a(7),  //
                         a(4), a(2), a(6), a(8),                            //
                         a(5), a(6), a(3), a(9),                            //
                         a(7), a(8), a(9), -1.0);
    const cv::Mat a3 = big(cv::Rect(0, 0, 3, 3));
    fit.centre = SolveNormal(-a3, (cv::Mat_<double>(3, 1) << a(7), a(8), a(9)));
    cv::Mat t = cv::Mat::eye(4, 4, CV_64F);
    for (int i = 0; i < 3; ++i) t.at<double>(3, i) = fit.centre.at<double>(i);
    // Moving the origin to the centre removes the linear terms. Dividing by the negated corner
    // then leaves a 3x3 matrix whose form equals 1 on the surface and whose eigenvalues are
    // 1/radius², so 0.25 stands for a radius of 2.
    const cv::Mat r = t * big * t.t();
    const cv::Mat m = r(cv::Rect(0, 0, 3, 3)) / -r.at<double>(3, 3);
    cv::Mat values;
    cv::Mat vectors;
    cv::eigen(m, values, vectors);
    // From descending to ascending, so the longest radius comes first. The eigenvectors get the
    // matching flip further down; without it a radius would be paired with the wrong axis.
    cv::flip(values, values, 0);
    double smallest = 0;
    cv::minMaxLoc(values, &smallest);
    // A negative eigenvalue belongs to a surface that is no ellipsoid. The SVD route squares the
    // singular values and takes the root, so only magnitudes go on: -0.2 continues as 0.2.
    if (smallest < 0) {
      std::cout << kBanner << "\n"
                << "Eigenvalues:\r\n"
                << ValuesText(values) << "\n"
                << kBanner << "\n"
                << "Attempting SVD!" << std::endl;
      cv::Mat w;
      cv::Mat u;
      cv::Mat vt;
      cv::SVD::compute(m, w, u, vt);
      const cv::Mat s = cv::Mat::diag(w);
      const cv::Mat v = vt.t();
      const cv::Mat product = u * s * v * v.t() * s * u.t();
      cv::eigen(product, values, vectors);
      cv::sqrt(values, values);
      cv::flip(values, values, 0);
    }
    // cv::eigen returns eigenvectors as rows; the transpose makes them columns and the flip
    // reverses the columns to follow the values.
    cv::Mat axes = vectors.t();
    cv::flip(axes, axes, 1);
    cv::Mat inverse;
    cv::invert(axes, inverse, cv::DECOMP_LU);
    const cv::Mat transposed = axes.t();
    // Only prints a message; the fit goes on. The test accepts any orthogonal matrix, mirrored
    // ones included, which suits the correction because it applies both the matrix and its
    // transpose.
    if (cv::norm(inverse, transposed, cv::NORM_INF) > kRotationTolerance) {
      std::cout << "This is not a rotation matrix!" << std::endl;
    }
    fit.axes = axes;
    fit.radii = cv::Mat(3, 1, CV_64F);
    for (int i = 0; i < 3; ++i) fit.radii.at<double>(i) = std::sqrt(1.0 / values.at<double>(i));
  }
  // Samples that do not span the three axes (turned in one plane only) leave the system singular:
  // its zero solution gives gains and a centre that are no numbers, which no ratio check sees.
  for (const cv::Mat* values : {&fit.radii, &fit.centre}) {
    for (int i = 0; i < 3; ++i) {
      if (!std::isfinite(values->at<double>(i))) throw std::runtime_error("The fit gives gains that are no numbers");
    }
  }
  double smallest = 0;
  double largest = 0;
  cv::minMaxLoc(fit.radii, &smallest, &largest);
  // The sphere's radii are equal, so this can refuse only the two ellipsoid models.
  if (std::abs(largest / smallest) > kAcceptedGainRatio) {
    std::cout << kBanner << "\n"
              << "Ellipsoid has very different gains:\r\n"
              << ValuesText(fit.radii) << "\n"
              << kBanner << std::endl;
    throw std::runtime_error("Difference between gains indicate bad data");
  }
  fit.centre.at<double>(0) += mean.x;
  fit.centre.at<double>(1) += mean.y;
  fit.centre.at<double>(2) += mean.z;
  return fit;
}

ZqCalibration::EllipsoidFitParams Failed(const std::string& message) {
  ZqCalibration::EllipsoidFitParams params;
  params.message = message;
  return params;
}

}  // namespace

namespace ZqCalibration {

// Matches exactly, case included; for the three models it reverses EllipsoidMethodAsString.
EllipsoidMethod EllipsoidMethodFromString(const std::string& text) {
  if (text == "Sphere") return EllipsoidMethod::Sphere;
  if (text == "Ellipsoid") return EllipsoidMethod::Ellipsoid;
  if (text == "EllipsoidRotated") return EllipsoidMethod::EllipsoidRotated;
  return EllipsoidMethod::Undefined;
}

std::string EllipsoidFitParams::EllipsoidMethodAsString() const {
  switch (method) {
    case EllipsoidMethod::EllipsoidRotated:
      return "EllipsoidRotated";
    case EllipsoidMethod::Ellipsoid:
      return "Ellipsoid";
    case EllipsoidMethod::Sphere:
      return "Sphere";
    default:
      return "Undefined";
  }
}

void EllipsoidFitParams::SetZeroCalibrationMagnetometerData() {
  offset = {0.0, 0.0, 0.0};
  gain = {kNeutralGain, kNeutralGain, kNeutralGain};
  rotation = ZqMatrix3x3<double>::IdentityMatrix();
  meanGain = 0.0;
  method = EllipsoidMethod::Sphere;
  message = "Calibration succeeded";
}

EllipsoidFitParams CalibrateMagEllipsoidFit(const std::vector<ZqPoint3<double>>& samples) {
  std::vector<ZqPoint3<double>> distinct = samples;
  const auto key = [](const ZqPoint3<double>& p) { return std::tie(p.x, p.y, p.z); };
  // std::unique drops only neighbouring equals, hence the sort. Repeated samples would otherwise
  // count towards the minimum and weigh on the fit.
  std::sort(distinct.begin(), distinct.end(), [&key](const auto& a, const auto& b) { return key(a) < key(b); });
  distinct.erase(
      std::unique(distinct.begin(), distinct.end(), [&key](const auto& a, const auto& b) { return key(a) == key(b); }),
      distinct.end());
  if (distinct.size() < kMinimumDistinctSamples) {
    return Failed("Too few unique samples to perform an estimation");
  }
  for (const EllipsoidMethod method :
       {EllipsoidMethod::EllipsoidRotated, EllipsoidMethod::Ellipsoid, EllipsoidMethod::Sphere}) {
    try {
      const Fit fit = FitEllipsoid(distinct, method);
      EllipsoidFitParams params;
      params.offset = {fit.centre.at<double>(0), fit.centre.at<double>(1), fit.centre.at<double>(2)};
      params.gain = {fit.radii.at<double>(0), fit.radii.at<double>(1), fit.radii.at<double>(2)};
      for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) params.rotation.At(row, column) = fit.axes.at<double>(row, column);
      }
      params.meanGain = (params.gain.y + params.gain.x + params.gain.z) * kThird;
      params.method = method;
      params.message = "Calibration succeeded";
      return params;
    } catch (const std::exception&) {
      // the next model
    }
  }
  return Failed("No method found a solution!");
}

std::vector<ZqPoint3<double>> CorrectMagnetometerData(const EllipsoidFitParams& params,
                                                      const std::vector<ZqPoint3<double>>& samples) {
  const double s = params.meanGain;
  const ZqPoint3<double>& g = params.gain;
  const ZqMatrix3x3<double>& r = params.rotation;
  std::vector<ZqPoint3<double>> corrected;
  corrected.reserve(samples.size());
  for (const auto& p : samples) {
    const ZqPoint3<double> d = p - params.offset;
    if (params.method == EllipsoidMethod::EllipsoidRotated) {
      // Brings the sample into the ellipsoid's axes with the transposed rotation, scales each axis
      // to the mean gain and turns it back. With a mean gain of 0.45, a point 0.50 out on an axis
      // of gain 0.50 ends at 0.45.
      ZqPoint3<double> w{r.At(0, 0) * d.x + r.At(1, 0) * d.y + r.At(2, 0) * d.z,
                         r.At(0, 1) * d.x + r.At(1, 1) * d.y + r.At(2, 1) * d.z,
                         r.At(0, 2) * d.x + r.At(1, 2) * d.y + r.At(2, 2) * d.z};
      w = {w.x * s / g.x, w.y * s / g.y, w.z * s / g.z};
      corrected.push_back(r * w);
    } else {
      corrected.push_back({d.x * s / g.x, d.y * s / g.y, d.z * s / g.z});
    }
  }
  return corrected;
}

}  // namespace ZqCalibration
