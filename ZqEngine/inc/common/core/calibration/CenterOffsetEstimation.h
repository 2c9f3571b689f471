#pragma once

#include <core/calibration/VideoFrameProcessor.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/value/ZqKeyValueList.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class RawRgbImage;

// Stores the colour histograms of frames for the camera centring check: under "Histograms" of
// the default atomic key-value store, "Blue", "Green" and "Red", each 256 float counts (host
// byte order) of that channel. Runs on the caller's thread; store errors pass on.
class CenterOffsetEstimationCalculator : public VideoFrameProcessor {
 public:
  // Histograms are stored only when set.
  bool storeHistograms = false;
  // The analysis list of the frame; not needed for the histograms.
  std::optional<std::function<ZqKeyValueList()>> analysisProvider;

  // The frame, unchanged.
  std::shared_ptr<RawRgbImage> ProcessFrame(std::shared_ptr<RawRgbImage> frame) override;
  // Frames of three or four bytes a pixel; other pixel sizes store nothing.
  static void StoreHistogram(const std::shared_ptr<RawRgbImage>& frame);
};

// Draws the outcome of the chessboard checks over a live frame, the analysed image fitted into
// it and centred: the principal point of the complete analysis with its coordinates, or the
// detected corners with status lines telling the operator what to correct. The lists come from
// the providers (an empty provider gives an empty list); a validation list without "ImageSize"
// leaves the frame untouched. Draws in place on frames of three or four bytes a pixel; the
// frame must not be read by others meanwhile. Provider and list errors pass on.
class CenterOffsetEstimationRendrer : public VideoFrameProcessor {
 public:
  using Colour = std::array<double, 4>;

  // The complete analysis's list ("PrincipalPoint").
  std::optional<std::function<ZqKeyValueList()>> principalPointProvider;
  // The frame validation's list ("ImageSize", "BoardSize", "ChessboardFound", "CornersFound",
  // "Corners", "Rotation", "Incidence", "Fill").
  std::optional<std::function<ZqKeyValueList()>> validationProvider;

  std::shared_ptr<RawRgbImage> ProcessFrame(std::shared_ptr<RawRgbImage> frame) override;

  // One line in Hershey simplex, origin at the text's bottom-left.
  static void DrawText(const std::shared_ptr<RawRgbImage>& frame, const std::string& text, double fontScale,
                       ZqPoint2<int> origin, Colour colour, int thickness);
  // Fixed-point with `decimals` decimals.
  static std::string ToString(double value, int decimals);
  // "( x , y )" with one decimal each.
  static std::string ToString(ZqPoint2<float> point, int decimals);
  static std::string ToString(int value);
};

// The median of 3, 5, 7, 9 or 25 values by the optimal exchange networks; reorders the array.
int opt_med3(int* values);
int opt_med5(int* values);
int opt_med7(int* values);
int opt_med9(int* values);
int opt_med25(int* values);
