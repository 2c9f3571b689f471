// The focus measurement of the middle region of frames and its overlay.
#include <core/calibration/FocusMeasurement.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

// Calls grey(x, y) once per pixel and writes the result to all three channels, in packed rows.
std::shared_ptr<RawRgbImage> FocusFrame(int width, int height, const std::function<uint8_t(int, int)>& grey) {
  auto frame = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::memset(frame->Data() + y * frame->rowStride + 3 * x, grey(x, y), 3);
    }
  }
  return frame;
}

// A vertical edge from black to `step` in the middle of the frame.
std::shared_ptr<RawRgbImage> Edge(int width, int height, int step) {
  // The column width / 2 is the first bright one, 640 in a 1280 wide frame. The step must fit a
  // byte, as it is narrowed to uint8_t.
  return FocusFrame(width, height, [=](int x, int) { return uint8_t(x < width / 2 ? 0 : step); });
}

// Reads three bytes per pixel, so it suits only the 3-channel frames made here, with coordinates
// inside them.
std::vector<uint8_t> Pixel(const RawRgbImage& frame, int x, int y) {
  const uint8_t* p = frame.Data() + y * frame.rowStride + 3 * x;
  return {p[0], p[1], p[2]};
}

const std::vector<uint8_t> kRedPixel{255, 0, 0};
const std::vector<uint8_t> kGreenPixel{0, 255, 0};
const std::vector<uint8_t> kGreyPixel{200, 200, 200};
const std::vector<uint8_t> kBlackPixel{0, 0, 0};

TEST(FocusMeasurementTest, MeasuresTheMiddleRegion) {
  FocusMeasurementCalculator calculator;
  EXPECT_EQ(calculator.GetLastFrame(), nullptr);
  const auto frame = Edge(1280, 720, 255);
  EXPECT_EQ(calculator.ProcessFrame(frame), frame);
  // The value equals the height of the edge, which at column 640 lies inside the measured columns
  // 440 to 840.
  EXPECT_EQ(calculator.GetCurrentFocusValue(), 255);
  const ZqKeyValueList values = calculator.GetFocusValues();
  std::vector<std::string> keys;
  for (const auto& pair : values) {
    keys.push_back(pair.Key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"CurrentFocusValue", "HighestFocusValue", "StartColumn", "EndColumn",
                                            "StartRow", "EndRow", "SourceSizeWidth", "SourceSizeHeight"}));
  // The region is 400x80 and centred: (1280 - 400) / 2 = 440 and (720 - 80) / 2 = 320. The end
  // values 840 and 400 are one past the last column and row.
  EXPECT_EQ(values.Get("StartColumn").GetInt(), 440);
  EXPECT_EQ(values.Get("EndColumn").GetInt(), 840);
  EXPECT_EQ(values.Get("StartRow").GetInt(), 320);
  EXPECT_EQ(values.Get("EndRow").GetInt(), 400);
  EXPECT_EQ(values.Get("SourceSizeWidth").GetInt(), 1280);
  EXPECT_EQ(values.Get("SourceSizeHeight").GetInt(), 720);
  const auto last = calculator.GetLastFrame();
  ASSERT_NE(last, nullptr);
  // The calculator keeps a copy with the same bytes, so drawing an overlay into the original later
  // does not change it.
  EXPECT_NE(last, frame);
  EXPECT_EQ(std::memcmp(last->Data(), frame->Data(), size_t(frame->SizeInBytes())), 0);

  const ZqRectangle2<int> region(440, 320, 400, 80);
  EXPECT_EQ(FocusMeasurementCalculator::FocusEstimate(FocusFrame(1280, 720, [](int, int) { return 90; }), region), 0);
  // Steps of 6 grey levels are noise; of 7 they count.
  EXPECT_EQ(FocusMeasurementCalculator::FocusEstimate(
                FocusFrame(1280, 720, [](int x, int) { return uint8_t(std::max(0, x - 440) / 20 * 6); }), region),
            0);
  // The staircase climbs 7 every 20 columns and the result is 7, the largest single step and not
  // the sum of the 19 steps in the region. The grey value wraps past 255 only from column 1180 on,
  // outside the region.
  EXPECT_EQ(FocusMeasurementCalculator::FocusEstimate(
                FocusFrame(1280, 720, [](int x, int) { return uint8_t(std::max(0, x - 440) / 20 * 7); }), region),
            7);
  // A negative width must throw. ADD_FAILURE reports the case where nothing is thrown, and the
  // message is compared in full, including the function signature.
  try {
    FocusMeasurementCalculator::FocusEstimate(frame, ZqRectangle2<int>(10, 10, -1, 5));
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "static double FocusMeasurementCalculator::FocusEstimate(std::shared_ptr<RawRgbImage>, ZqRectangle2i) "
              "Number of rows or columns wrong");
  }
}

TEST(FocusMeasurementTest, KeepsTheHighestValue) {
  FocusMeasurementCalculator calculator;
  // The largest step comes second, so the highest value has to survive a lower one: it stays 60
  // while the current value drops to 30.
  for (const int step : {40, 60, 30}) {
    calculator.ProcessFrame(Edge(800, 600, step));
  }
  EXPECT_EQ(calculator.GetCurrentFocusValue(), 30);
  EXPECT_EQ(calculator.GetHighestFocusValue(), 60);
}

TEST(FocusMeasurementTest, SmallFramesAreMeasuredInsideThemselves) {
  FocusMeasurementCalculator calculator;
  // The frame is smaller than the 400x80 region in both directions, so the region shrinks to the
  // whole frame, 0 to 320 by 0 to 60.
  calculator.ProcessFrame(Edge(320, 60, 100));
  EXPECT_EQ(calculator.GetCurrentFocusValue(), 100);
  const ZqKeyValueList values = calculator.GetFocusValues();
  EXPECT_EQ(values.Get("StartColumn").GetInt(), 0);
  EXPECT_EQ(values.Get("EndColumn").GetInt(), 320);
  EXPECT_EQ(values.Get("StartRow").GetInt(), 0);
  EXPECT_EQ(values.Get("EndRow").GetInt(), 60);
  // An empty frame is accepted and measures 0; it resets the current value but not the highest.
  calculator.ProcessFrame(std::make_shared<RawRgbImage>(RawRgbImage::Size{0, 0}, 3, 0));
  EXPECT_EQ(calculator.GetCurrentFocusValue(), 0);
  EXPECT_EQ(calculator.GetHighestFocusValue(), 100);
  // A region beyond the frame is read inside it only.
  EXPECT_EQ(FocusMeasurementCalculator::FocusEstimate(Edge(320, 60, 100), ZqRectangle2<int>(-40, -10, 400, 80)), 100);
}

TEST(FocusMeasurementTest, TheOverlayShowsSquareBarAndValues) {
  auto calculator = std::make_shared<FocusMeasurementCalculator>();
  // Measured 40 (current 30 after) with an edge of 60 first.
  calculator->ProcessFrame(Edge(1280, 720, 60));
  // This order leaves the highest value at 60 and the current one at 30, so the bar has two ends
  // to tell apart.
  calculator->ProcessFrame(Edge(1280, 720, 30));
  FocusMeasurementRendrer rendrer(calculator, false);
  EXPECT_EQ(rendrer.GetLastFrame(), nullptr);
  const auto frame = FocusFrame(1280, 720, [](int, int) { return 0; });
  EXPECT_EQ(rendrer.ProcessFrame(frame), frame);
  // Unlike the calculator, the overlay hands back the very frame it drew into.
  EXPECT_EQ(rendrer.GetLastFrame(), frame);
  // The square (440, 320, 400, 80), thickness 5.
  EXPECT_EQ(Pixel(*frame, 440, 320), kRedPixel);
  // The last pixel inside the square is 440 + 400 - 1 by 320 + 80 - 1. The middle stays black
  // below, as only the outline is drawn.
  EXPECT_EQ(Pixel(*frame, 839, 399), kRedPixel);
  EXPECT_EQ(Pixel(*frame, 640, 360), kBlackPixel);
  // The grey box (6, 0) 646 x 12, the green line to 327 and the red one to 646 at y 5.
  EXPECT_EQ(Pixel(*frame, 6, 11), kGreyPixel);
  EXPECT_EQ(Pixel(*frame, 651, 11), kGreyPixel);
  EXPECT_EQ(Pixel(*frame, 652, 11), kBlackPixel);
  EXPECT_EQ(Pixel(*frame, 5, 11), kBlackPixel);
  EXPECT_EQ(Pixel(*frame, 100, 5), kGreenPixel);
  EXPECT_EQ(Pixel(*frame, 320, 5), kGreenPixel);
  // Beyond the end of the green line the red one shows, marking the stretch from the current value
  // up to the highest. At 1280 / 120 pixels per unit, 60 takes 640 pixels, which from x = 6 ends
  // at 646.
  EXPECT_EQ(Pixel(*frame, 500, 5), kRedPixel);
  EXPECT_EQ(Pixel(*frame, 645, 5), kRedPixel);
  // "30.0" on a box from (640, 27) 80 wide, "60.0" on one from (655, 0).
  EXPECT_EQ(Pixel(*frame, 640, 27), kGreyPixel);
  EXPECT_EQ(Pixel(*frame, 719, 53), kGreyPixel);
  EXPECT_EQ(Pixel(*frame, 720, 53), kBlackPixel);
  EXPECT_EQ(Pixel(*frame, 734, 12), kGreyPixel);
  EXPECT_EQ(Pixel(*frame, 735, 12), kBlackPixel);

  // With true as the second argument the square and the bar are left out and a red hint is drawn
  // near the top left instead.
  FocusMeasurementRendrer hint(calculator, true);
  const auto hinted = FocusFrame(1280, 720, [](int, int) { return 0; });
  hint.ProcessFrame(hinted);
  EXPECT_EQ(Pixel(*hinted, 440, 320), kBlackPixel);
  EXPECT_EQ(Pixel(*hinted, 6, 11), kBlackPixel);
  int red = 0;
  for (int y = 10; y < 70; ++y) {
    for (int x = 20; x < 600; ++x) {
      red += Pixel(*hinted, x, y) == kRedPixel;
    }
  }
  // The bound only proves that a fair amount of pure red was drawn in this area; it does not check
  // what the hint says.
  EXPECT_GT(red, 500);
}

TEST(FocusMeasurementTest, TheOverlayStaysInsideSmallFrames) {
  auto calculator = std::make_shared<FocusMeasurementCalculator>();
  // A highest value beyond the bar's 120 units.
  calculator->ProcessFrame(Edge(320, 60, 200));
  FocusMeasurementRendrer rendrer(calculator, false);
  const auto frame = FocusFrame(320, 60, [](int, int) { return 0; });
  // At 320 / 120 pixels per unit a value of 200 would need about 533 pixels, more than the frame
  // has, so the drawing must be cut off at the edge.
  EXPECT_NO_THROW(rendrer.ProcessFrame(frame));
  // The measured region is the whole frame here, so the square's outline starts in the corner.
  EXPECT_EQ(Pixel(*frame, 0, 0), kRedPixel);
  EXPECT_EQ(Pixel(*frame, 20, 5), kGreenPixel);
  EXPECT_EQ(Pixel(*frame, 319, 11), kGreyPixel);
  EXPECT_EQ(rendrer.GetLastFrame(), frame);

  // Nothing measured yet: nothing drawn.
  FocusMeasurementRendrer idle(std::make_shared<FocusMeasurementCalculator>(), false);
  const auto untouched = FocusFrame(320, 60, [](int, int) { return 0; });
  EXPECT_NO_THROW(idle.ProcessFrame(untouched));
  EXPECT_EQ(Pixel(*untouched, 0, 0), kBlackPixel);
}

TEST(FocusMeasurementTest, PlacementOfTheSourceInTheTarget) {
  ZqPoint2<int> position;
  ZqSize2<int> size;
  // The smaller ratio decides the scale: 640 / 1920 is a third, giving 640x360, and the spare 280
  // rows are split into 140 above and below.
  FocusMeasurementRendrer::ComputeTargetPositionAndSize({1920, 1080}, {640, 640}, position, size);
  EXPECT_EQ(size, (ZqSize2<int>{640, 360}));
  EXPECT_EQ(position, (ZqPoint2<int>{0, 140}));
  FocusMeasurementRendrer::ComputeTargetPositionAndSize({1280, 720}, {1280, 720}, position, size);
  EXPECT_EQ(size, (ZqSize2<int>{1280, 720}));
  EXPECT_EQ(position, (ZqPoint2<int>{0, 0}));
  // Here the height limits the scale to 0.8, so the margins of 400 are at the sides.
  FocusMeasurementRendrer::ComputeTargetPositionAndSize({1000, 1000}, {1600, 800}, position, size);
  EXPECT_EQ(size, (ZqSize2<int>{800, 800}));
  EXPECT_EQ(position, (ZqPoint2<int>{400, 0}));
  // Rounding carries into the whole number, and the trailing zero is kept.
  EXPECT_EQ(FocusMeasurementRendrer::ToString(29.96, 1), "30.0");
}

}  // namespace
