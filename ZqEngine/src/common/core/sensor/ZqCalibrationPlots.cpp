/*
 * Draws two diagnostic images into RGB buffers with OpenCV: raw and corrected samples projected
 * onto three planes, and a histogram of distances from a sphere. The OpenCV matrices are views
 * onto the image's own memory, so drawing on a panel or on the whole changes the returned image
 * directly, and the views must not outlive it. Later drawing covers earlier drawing, which makes
 * the order of calls part of the result.
 */
#include <core/sensor/ZqCalibration.h>

#include <zqf/image/RawRgbImage.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The channels are in the buffer's order, red, green, blue, not in OpenCV's usual blue-first
// order.
const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kMagenta(255, 0, 255);
const cv::Scalar kCyan(0, 255, 255);
const cv::Scalar kYellow(255, 255, 0);
const cv::Scalar kRed(255, 0, 0);
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kBlue(0, 0, 255);
constexpr int kPanel = 500;

// A black RGB image, 3 bytes per pixel, rows of width x 3 bytes.
RawRgbImage BlackImage(int width, int height) {
  RawRgbImage image({width, height}, 3, width * 3);
  std::memset(image.Data(), 0, image.SizeInBytes());
  return image;
}

cv::Mat View(const RawRgbImage& image) {
  return cv::Mat(image.size.height, image.size.width, CV_8UC3, image.Data(), static_cast<size_t>(image.rowStride));
}

// Truncated toward zero; far-off values (and not-a-number) are kept well outside the panel.
int Pixel(double v) { return std::isnan(v) ? -100000 : static_cast<int>(std::clamp(v, -100000.0, 100000.0)); }
int Column(double v) { return Pixel(v * 300 + 250); }
int Row(double v) { return Pixel(250 - v * 300); }

// The three panels: XY, ZY and XZ, each a view of its own so nothing is drawn across its border.
struct Panels {
  explicit Panels(const cv::Mat& image)
      : xy(image(cv::Rect(0, 0, kPanel, kPanel))),
        zy(image(cv::Rect(kPanel, 0, kPanel, kPanel))),
        xz(image(cv::Rect(2 * kPanel, 0, kPanel, kPanel))) {}
  cv::Mat xy;
  cv::Mat zy;
  cv::Mat xz;

  // Projects one point onto the three planes and hands each panel with its pixel position to draw;
  // the vertical axis is y in the first two panels and z in the third.
  template <typename Draw>
  void Each(const ZqPoint3<double>& p, Draw draw) {
    draw(xy, cv::Point(Column(p.x), Row(p.y)));
    draw(zy, cv::Point(Column(p.z), Row(p.y)));
    draw(xz, cv::Point(Column(p.x), Row(p.z)));
  }
};

void DrawCrossMarker(Panels& panels, const ZqPoint3<double>& p, const cv::Scalar& colour) {
  panels.Each(p, [&colour](cv::Mat& panel, cv::Point at) {
    cv::line(panel, at + cv::Point(-8, -8), at + cv::Point(8, 8), colour, 2, cv::LINE_8);
    cv::line(panel, at + cv::Point(-8, 8), at + cv::Point(8, -8), colour, 2, cv::LINE_8);
  });
}

}  // namespace

namespace ZqCalibration {

RawRgbImage CreateXYZPlot(const std::vector<ZqPoint3<double>>& raw, const std::vector<ZqPoint3<double>>& corrected,
                          const ZqPoint3<double>& offset, EllipsoidMethod method) {
  RawRgbImage image = BlackImage(3 * kPanel, kPanel);
  cv::Mat whole = View(image);
  Panels panels(whole);
  const auto circles = [&panels](const std::vector<ZqPoint3<double>>& samples, const cv::Scalar& colour) {
    for (const auto& p : samples) {
      panels.Each(p, [&colour](cv::Mat& panel, cv::Point at) { cv::circle(panel, at, 2, colour, 1, cv::LINE_8); });
    }
  };
  // Raw samples go first, then corrected ones, axes and markers, so the markers stay visible on
  // dense clouds.
  circles(raw, kMagenta);
  circles(corrected, kCyan);
  const std::pair<cv::Mat*, std::pair<const char*, const char*>> axes[] = {
      {&panels.xy, {"X", "Y"}}, {&panels.zy, {"Z", "Y"}}, {&panels.xz, {"X", "Z"}}};
  for (const auto& [panel, names] : axes) {
    cv::arrowedLine(*panel, {0, 250}, {500, 250}, kWhite, 2, cv::LINE_8, 0, 0.025);
    cv::arrowedLine(*panel, {250, 500}, {250, 0}, kWhite, 2, cv::LINE_8, 0, 0.025);
    cv::putText(*panel, names.first, {480, 275}, cv::FONT_HERSHEY_DUPLEX, 0.8, kWhite, 2, cv::LINE_8);
    cv::putText(*panel, names.second, {255, 30}, cv::FONT_HERSHEY_DUPLEX, 0.8, kWhite, 2, cv::LINE_8);
  }
  // The guards keep CalculateMean from dividing by a count of zero.
  if (!raw.empty()) DrawCrossMarker(panels, CalculateMean(raw), kWhite);
  if (!corrected.empty()) DrawCrossMarker(panels, CalculateMean(corrected), kYellow);
  DrawCrossMarker(panels, offset, kRed);
  // Drawn on the whole image, since the text may run across panel borders.
  cv::putText(whole, "Red: offset, white: mass center, yellow: mass center corrected", {5, 495},
              cv::FONT_HERSHEY_SIMPLEX, 0.8, kWhite, 1, cv::LINE_8);
  const char* status = nullptr;
  switch (method) {
    case EllipsoidMethod::EllipsoidRotated:
      status = "Calibration successful, method: Rotated Ellipsoid";
      break;
    case EllipsoidMethod::Ellipsoid:
      status = "Calibration successful, method: Ellipsoid";
      break;
    case EllipsoidMethod::Sphere:
      status = "Calibration successful, method: Sphere";
      break;
    case EllipsoidMethod::Undefined:
      status = "Calibration NOT successful";
      break;
  }
  if (status != nullptr) {
    cv::putText(whole, status, {5, 480}, cv::FONT_HERSHEY_SIMPLEX, 0.8, kWhite, 1, cv::LINE_8);
  }
  return image;
}

RawRgbImage MakeDistributionPlot(const std::map<int32_t, int32_t>& histogram) {
  RawRgbImage image = BlackImage(1000, 200);
  cv::Mat view = View(image);
  cv::line(view, {500, 200}, {500, 0}, kGreen, 2, cv::LINE_8);
  for (const auto& [bin, count] : histogram) {
    // Bars far outside are clipped; the arithmetic stays in 64 bits and within OpenCV's range.
    const long long x = std::clamp<long long>(500LL + bin, -10000, 10000);
    // Two pixels per sample, so 100 samples fill the height; bin -30 with 40 samples is a bar at x
    // 470 from row 120 down.
    const long long top = std::clamp<long long>(200LL - 2LL * count, -10000, 10000);
    cv::line(view, {static_cast<int>(x), static_cast<int>(top)}, {static_cast<int>(x), 200}, kBlue, 2, cv::LINE_8);
  }
  // The last tick is at 998 because column 1000 lies outside the image.
  for (const int x : {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 998}) {
    cv::line(view, {x, 200}, {x, 195}, kGreen, 2, cv::LINE_8);
  }
  // The columns cover bins -500 to 499, which is half the radius either way when the scale given
  // to CheckSphere is 1000 divided by the radius.
  cv::putText(view, "[-50%, +50%]", {10, 40}, cv::FONT_HERSHEY_DUPLEX, 0.4, kWhite, 1, cv::LINE_8);
  cv::putText(view, "Inside sphere", {10, 20}, cv::FONT_HERSHEY_DUPLEX, 0.4, kWhite, 1, cv::LINE_8);
  cv::putText(view, "Outside sphere", {900, 20}, cv::FONT_HERSHEY_DUPLEX, 0.4, kWhite, 1, cv::LINE_8);
  return image;
}

}  // namespace ZqCalibration
