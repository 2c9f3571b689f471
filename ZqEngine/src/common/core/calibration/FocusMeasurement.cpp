/*
 * Measures how sharp the middle of a camera frame is and draws the result over the picture. The
 * calculator averages the strong brightness steps along the rows of a central region and keeps the
 * current and highest value together with the region and frame size. The renderer reads these as
 * one key-value list, so a calculator must have processed a frame before anything is drawn, and it
 * scales the region to the frame it paints, which may differ in size. Values and last frames are
 * guarded by mutexes so that other threads can query them.
 */
#include <core/calibration/FocusMeasurement.h>

#include <core/calibration/CenterOffsetEstimation.h>

#include "CalibrationMat.h"

#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqValue.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace {

using FocusColour = FocusMeasurementRendrer::Colour;

const FocusColour kFocusRed{255, 0, 0, 255};
const FocusColour kFocusGreen{0, 255, 0, 255};
const FocusColour kFocusBlue{0, 0, 255, 255};
const FocusColour kFocusGrey{200, 200, 200, 255};

constexpr int kRegionWidth = 400;
constexpr int kRegionHeight = 80;

bool FocusDrawable(const RawRgbImage& frame) { return frame.pixelSize == 3 || frame.pixelSize == 4; }

cv::Scalar FocusScalar(const FocusColour& colour) { return cv::Scalar(colour[0], colour[1], colour[2], colour[3]); }

// The part of the box inside the frame.
cv::Rect Clipped(const RawRgbImage& frame, cv::Rect box) {
  return box & cv::Rect(0, 0, frame.size.width, frame.size.height);
}

// A box reaching over the edge has to be cut first, because OpenCV throws when asked for a part of
// a matrix outside its bounds.
void FillBox(const RawRgbImage& frame, cv::Rect box, const FocusColour& colour) {
  const cv::Rect inside = Clipped(frame, box);
  if (inside.area() > 0) {
    CalibrationMatOver(frame)(inside).setTo(FocusScalar(colour));
  }
}

// opt_med5 reorders its input. The copy keeps the row of grey values intact for the next,
// overlapping window.
int Median5(const int* values) {
  int v[5] = {values[0], values[1], values[2], values[3], values[4]};
  return opt_med5(v);
}

}  // namespace

std::shared_ptr<RawRgbImage> FocusMeasurementCalculator::ProcessFrame(std::shared_ptr<RawRgbImage> frame) {
  const int width = frame->size.width;
  const int height = frame->size.height;
  // Centred in the frame and clipped to it: a small frame has a smaller region.
  const int x0 = std::max(0, (width - kRegionWidth) / 2);
  // A 1600 x 1200 frame gives columns 600 to 1000 and rows 560 to 640. At a width of 300 the left
  // edge would be -50, so the columns become 0 to 300.
  const int y0 = std::max(0, (height - kRegionHeight) / 2);
  const int x1 = std::min(width, (width - kRegionWidth) / 2 + kRegionWidth);
  const int y1 = std::min(height, (height - kRegionHeight) / 2 + kRegionHeight);
  const ZqRectangle2<int> region(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
  // The slow part runs before a lock is taken, so readers are not held up by it.
  const double focus = FocusEstimate(frame, region);
  {
    // Everything is changed under one lock, so GetFocusValues cannot pair a new focus value with
    // an old region.
    std::lock_guard lock(mValuesMutex);
    mCurrentFocusValue = focus;
    mHighestFocusValue = std::max(mHighestFocusValue, focus);
    mSourceWidth = width;
    mSourceHeight = height;
    mRegion = region;
  }
  // The block above has released the first mutex, so the two are not held together here. The
  // pointer is shared, not the pixels copied: what is later drawn into this frame shows in
  // mLastFrame too.
  std::lock_guard lock(mFrameMutex);
  mLastFrame = frame;
  return frame;
}

// Returns the mean of the brightness steps above 6 between neighbouring pixels of a row, or 0 if
// there are none. A sharp edge puts its whole change into one step while a blurred one spreads it
// over several, so sharper pictures score higher.
double FocusMeasurementCalculator::FocusEstimate(std::shared_ptr<RawRgbImage> frame, ZqRectangle2<int> region) {
  if (region.GetMaxX() - region.GetMinX() < 0 || region.GetMaxY() - region.GetMinY() < 0) {
    throw std::runtime_error(
        "static double FocusMeasurementCalculator::FocusEstimate(std::shared_ptr<RawRgbImage>, ZqRectangle2i) Number "
        "of rows or columns wrong");
  }
  // Only pixels of the frame are read.
  const int minX = std::clamp(region.GetMinX(), 0, frame->size.width);
  const int maxX = std::clamp(region.GetMaxX(), 0, frame->size.width);
  const int minY = std::clamp(region.GetMinY(), 0, frame->size.height);
  const int maxY = std::clamp(region.GetMaxY(), 0, frame->size.height);
  const int n = maxX - minX;
  double sum = 0;
  int64_t count = 0;
  // Five pixels are the width of the median window, and three bytes are needed for the colours.
  if (n < 5 || frame->pixelSize < 3) {
    return 0;
  }
  std::vector<int> grey(size_t(n), 0);
  std::vector<int> median(size_t(n), 0);
  for (int y = minY; y < maxY; ++y) {
    // Rows are found by their stride in bytes, so padding at the end of a row does no harm.
    const uint8_t* row = frame->Data() + int64_t(y) * frame->rowStride;
    for (int i = 0; i < n; ++i) {
      const uint8_t* pixel = row + int64_t(minX + i) * frame->pixelSize;
      // A weighted grey value, cut to a whole number: (100, 150, 200) gives 29.9 + 88.05 + 22.8 =
      // 140.75 and so 140.
      grey[size_t(i)] = int(float(pixel[0]) * 0.299f + float(pixel[1]) * 0.587f + float(pixel[2]) * 0.114f);
    }
    // The two pixels at each end have no full window and keep their plain grey value.
    median[0] = grey[0];
    median[1] = grey[1];
    median[size_t(n - 2)] = grey[size_t(n - 2)];
    median[size_t(n - 1)] = grey[size_t(n - 1)];
    for (int i = 2; i <= n - 3; ++i) {
      // The median of five removes single noisy pixels but keeps a step edge in place, which an
      // average would smear.
      median[size_t(i)] = Median5(&grey[size_t(i - 2)]);
    }
    if (n >= 6) {
      // Starts at 3 and stops at n - 3 so that both values compared are medians, not the raw ends.
      // Six pixels give one comparison and five give none.
      for (int k = 3; k <= n - 3; ++k) {
        const int d = std::abs(median[size_t(k)] - median[size_t(k - 1)]);
        // Small steps count as noise and enter neither sum nor count. Medians of 50, 50, 120, 125
        // differ by 0, 70 and 5, so the row adds 70 and one step.
        if (d > 6) {
          sum += d;
          ++count;
        }
      }
    }
  }
  // A positive sum implies at least one counted step, so nothing is divided by zero. A result
  // other than 0 is at least 7.
  return sum > 0 ? sum / double(count) : 0;
}

// The renderer looks these keys up by name, so a change to one has to be made in both places.
ZqKeyValueList FocusMeasurementCalculator::GetFocusValues() const {
  std::lock_guard lock(mValuesMutex);
  ZqKeyValueList values;
  values.AddOrOverwrite({"CurrentFocusValue", mCurrentFocusValue});
  values.AddOrOverwrite({"HighestFocusValue", mHighestFocusValue});
  values.AddOrOverwrite({"StartColumn", mRegion.GetMinX()});
  values.AddOrOverwrite({"EndColumn", mRegion.GetMaxX()});
  values.AddOrOverwrite({"StartRow", mRegion.GetMinY()});
  values.AddOrOverwrite({"EndRow", mRegion.GetMaxY()});
  values.AddOrOverwrite({"SourceSizeWidth", mSourceWidth});
  values.AddOrOverwrite({"SourceSizeHeight", mSourceHeight});
  return values;
}

double FocusMeasurementCalculator::GetHighestFocusValue() const {
  std::lock_guard lock(mValuesMutex);
  return mHighestFocusValue;
}

double FocusMeasurementCalculator::GetCurrentFocusValue() const {
  std::lock_guard lock(mValuesMutex);
  return mCurrentFocusValue;
}

// Hands out a new image object, or null before the first frame, whereas the renderer's method of
// the same name returns the shared frame itself.
std::shared_ptr<RawRgbImage> FocusMeasurementCalculator::GetLastFrame() const {
  std::lock_guard lock(mFrameMutex);
  return mLastFrame ? std::make_shared<RawRgbImage>(*mLastFrame) : nullptr;
}

FocusMeasurementRendrer::FocusMeasurementRendrer(std::shared_ptr<FocusMeasurementCalculator> calculator,
                                                 bool showDisableHint)
    : mCalculator(std::move(calculator)), mShowDisableHint(showDisableHint) {}

std::shared_ptr<RawRgbImage> FocusMeasurementRendrer::ProcessFrame(std::shared_ptr<RawRgbImage> frame) {
  const ZqKeyValueList values = mCalculator->GetFocusValues();
  const ZqSize2<int> source(values.Get("SourceSizeWidth").GetInt(), values.Get("SourceSizeHeight").GetInt());
  // Nothing measured yet: nothing to place.
  if (source.width > 0 && source.height > 0 && FocusDrawable(*frame)) {
    ZqPoint2<int> position;
    ZqSize2<int> size;
    ComputeTargetPositionAndSize(source, {frame->size.width, frame->size.height}, position, size);
    // The picture keeps its proportions, so one scale serves both axes. From 1600 x 1200 to 800 x
    // 600 it is 0.5, and columns 600 to 1000 become 300 to 500.
    const double scale = double(size.width) / source.width;
    const int startColumn = values.Get("StartColumn").GetInt();
    const int startRow = values.Get("StartRow").GetInt();
    const ZqRectangle2<int> region(position.x + int(startColumn * scale), position.y + int(startRow * scale),
                                   int((values.Get("EndColumn").GetInt() - startColumn) * scale),
                                   int((values.Get("EndRow").GetInt() - startRow) * scale));
    // The hint takes the place of the region, bar and numbers.
    if (mShowDisableHint) {
      DrawText(frame, "Disable distortion correction for focus adjustment", 0.75, {position.x + 20, position.y + 30},
               kFocusRed, 1, -1);
      DrawText(frame, "or center-offset estimation (with focus measurements)", 0.75, {position.x + 20, position.y + 60},
               kFocusRed, 1, -1);
    } else {
      const double current = values.Get("CurrentFocusValue").GetDouble();
      const double highest = values.Get("HighestFocusValue").GetDouble();
      RenderRedSquare(frame, region);
      RenderRedBar(frame, current, {position.x + 10, position.y}, {frame->size.width, 0}, highest);
      // Follows the tip of the bar in steps of 5 pixels. With a width of 1200 and a highest value
      // of 30.1 the inner product is 60.2, so t is 300. The bar itself ends near 308, so the
      // numbers stay close to it.
      const int t = 5 * int(highest * 0.0016666666666666668 * frame->size.width);
      DrawText(frame, ToString(current, 1), 1.0, {position.x + t, position.y + 52}, kFocusBlue, 2, 200);
      DrawText(frame, ToString(highest, 1), 1.0, {position.x + t + 15, position.y + 25}, kFocusRed, 2, 200);
    }
  }
  std::lock_guard lock(mMutex);
  mLastFrame = frame;
  return frame;
}

std::shared_ptr<RawRgbImage> FocusMeasurementRendrer::GetLastFrame() const {
  std::lock_guard lock(mMutex);
  return mLastFrame;
}

void FocusMeasurementRendrer::ComputeTargetPositionAndSize(ZqSize2<int> source, ZqSize2<int> target,
                                                           ZqPoint2<int>& position, ZqSize2<int>& size) {
  const double rx = double(source.width) / target.width;
  const double ry = double(source.height) / target.height;
  // The larger ratio is the side that limits the fit; the other is centred. 1600 x 1200 into 1000
  // x 600 has ratios 1.6 and 2, which gives a size of 800 x 600 at (100, 0).
  if (rx > ry) {
    size = {target.width, int(source.height / rx)};
    position = {0, (target.height - size.height) / 2};
  } else {
    size = {int(source.width / ry), target.height};
    position = {(target.width - size.width) / 2, 0};
  }
}

void FocusMeasurementRendrer::RenderRedSquare(const std::shared_ptr<RawRgbImage>& frame, ZqRectangle2<int> rect) {
  if (!FocusDrawable(*frame)) {
    return;
  }
  cv::Mat target = CalibrationMatOver(*frame);
  cv::rectangle(target, cv::Rect(rect.GetMinX(), rect.GetMinY(), rect.size.width, rect.size.height),
                FocusScalar(kFocusRed), 5, cv::LINE_8);
}

void FocusMeasurementRendrer::RenderRedBar(const std::shared_ptr<RawRgbImage>& frame, double current,
                                           ZqPoint2<int> start, ZqPoint2<int> end, double highest) {
  if (!FocusDrawable(*frame)) {
    return;
  }
  // A value of 120 would fill the whole span from start to end. From 10 to 1210 a unit is about 10
  // pixels: a current value of 20.05 and a highest of 30.05 give a green line from 10 to 210 and a
  // red one on to 311.
  const double unit = (end.x - start.x) * 0.008333333333333333;
  const int xh = start.x + int(highest * unit);
  const int xe = int(xh + 1.5);
  // The grey backing has to be painted before the lines, or it would cover them.
  FillBox(*frame, cv::Rect(start.x - 4, start.y, xe - start.x + 10, 12), kFocusGrey);
  const int xc = start.x + int(unit * current);
  cv::Mat target = CalibrationMatOver(*frame);
  cv::line(target, {start.x, start.y + 5}, {xc, start.y + 5}, FocusScalar(kFocusGreen), 5, cv::LINE_8);
  cv::line(target, {xc, start.y + 5}, {xe, start.y + 5}, FocusScalar(kFocusRed), 5, cv::LINE_8);
}

void FocusMeasurementRendrer::DrawText(const std::shared_ptr<RawRgbImage>& frame, const std::string& text,
                                       double fontScale, ZqPoint2<int> origin, Colour colour, int thickness,
                                       int background) {
  if (!FocusDrawable(*frame)) {
    return;
  }
  // A negative background means no box. Otherwise the box allows 20 pixels per character, whatever
  // the font scale, and runs from 25 pixels above the baseline to 2 below it: "12.3" gets 80 x 27.
  if (background >= 0) {
    FillBox(*frame, cv::Rect(origin.x, origin.y - 25, 20 * int(text.size()), 27),
            {double(background), double(background), double(background), 255});
  }
  cv::Mat target = CalibrationMatOver(*frame);
  cv::putText(target, text, {origin.x, origin.y}, cv::FONT_HERSHEY_SIMPLEX, fontScale, FocusScalar(colour), thickness,
              cv::LINE_8);
}

std::string FocusMeasurementRendrer::ToString(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}
