#pragma once

#include <core/calibration/VideoFrameProcessor.h>

#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>
#include <zqf/value/ZqKeyValueList.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>

class RawRgbImage;

// Measures the sharpness of a 400 x 80 region in the middle of each frame (clipped to the
// frame), keeping the current value and the highest one seen. ProcessFrame runs on the feeding
// thread; the values and the last frame may be read from any thread.
class FocusMeasurementCalculator : public VideoFrameProcessor {
 public:
  std::shared_ptr<RawRgbImage> ProcessFrame(std::shared_ptr<RawRgbImage> frame) override;

  // The mean size of the steps above 6 grey levels along the rows of the region (clipped to the
  // frame) after a five-point median; 0 without such steps. A region of negative width or
  // height throws std::runtime_error.
  static double FocusEstimate(std::shared_ptr<RawRgbImage> frame, ZqRectangle2<int> region);

  // "CurrentFocusValue", "HighestFocusValue", "StartColumn", "EndColumn", "StartRow", "EndRow",
  // "SourceSizeWidth", "SourceSizeHeight" (the region's ends exclusive).
  ZqKeyValueList GetFocusValues() const;
  double GetHighestFocusValue() const;
  double GetCurrentFocusValue() const;
  // A copy of the last frame; empty before the first one.
  std::shared_ptr<RawRgbImage> GetLastFrame() const;

 private:
  // Guards the measurement, so that readers see it whole.
  mutable std::mutex mValuesMutex;
  double mHighestFocusValue = 0;
  double mCurrentFocusValue = 0;
  int32_t mSourceWidth = 0;
  int32_t mSourceHeight = 0;
  ZqRectangle2<int> mRegion;
  mutable std::mutex mFrameMutex;
  std::shared_ptr<RawRgbImage> mLastFrame;
};

// Draws a calculator's measurement over a frame (possibly a scaled copy of the measured one):
// the region as a red square, a bar from the left (green up to the current value, red up to the
// highest; 120 units span the width) and both numbers; or only a hint to switch off the
// distortion correction. Boxes that would reach beyond the frame are clipped.
class FocusMeasurementRendrer : public VideoFrameProcessor {
 public:
  using Colour = std::array<double, 4>;

  FocusMeasurementRendrer(std::shared_ptr<FocusMeasurementCalculator> calculator, bool showDisableHint);

  std::shared_ptr<RawRgbImage> ProcessFrame(std::shared_ptr<RawRgbImage> frame) override;
  std::shared_ptr<RawRgbImage> GetLastFrame() const;

  // The source fitted into the target, centred.
  static void ComputeTargetPositionAndSize(ZqSize2<int> source, ZqSize2<int> target, ZqPoint2<int>& position,
                                           ZqSize2<int>& size);
  static void RenderRedSquare(const std::shared_ptr<RawRgbImage>& frame, ZqRectangle2<int> rect);
  static void RenderRedBar(const std::shared_ptr<RawRgbImage>& frame, double current, ZqPoint2<int> start,
                           ZqPoint2<int> end, double highest);
  // On a grey box of that level when `background` is not negative.
  static void DrawText(const std::shared_ptr<RawRgbImage>& frame, const std::string& text, double fontScale,
                       ZqPoint2<int> origin, Colour colour, int thickness, int background);
  static std::string ToString(double value, int decimals);

 private:
  std::shared_ptr<FocusMeasurementCalculator> mCalculator;
  bool mShowDisableHint;
  mutable std::mutex mMutex;
  std::shared_ptr<RawRgbImage> mLastFrame;
};
