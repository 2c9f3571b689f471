// The spectrum plot view draws its controller's rows: a narrowband peak shows at its frequency, the
// bands as bars; a running pass dims it; the snapshot is the plot as shown, RGBA, at its size.
#include "ListeningPanelFixture.h"

#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/panels/ZQLSpectrumPlotController.h>

#include <zqf/image/RawRgbImage.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

// The curve's colour: much more red than blue.
bool IsCurve(const RawRgbImage& image, int x, int y) {
  const uint8_t* p = image.Data() + static_cast<size_t>(y) * image.rowStride + static_cast<size_t>(x) * 4;
  return p[0] > 150 && p[0] > p[2] + 100;
}

// How many pixels have the curve's colour.
int CurvePixels(const RawRgbImage& image) {
  int count = 0;
  for (int x = 0; x < image.size.width; ++x) {
    for (int y = 0; y < image.size.height; ++y) count += IsCurve(image, x, y) ? 1 : 0;
  }
  return count;
}

double Brightness(const RawRgbImage& image) {
  double sum = 0.0;
  for (int y = 0; y < image.size.height; ++y) {
    for (int x = 0; x < image.size.width; ++x) {
      const uint8_t* p = image.Data() + static_cast<size_t>(y) * image.rowStride + static_cast<size_t>(x) * 4;
      sum += p[0] + p[1] + p[2];
    }
  }
  return sum / (image.size.width * image.size.height);
}

class SpectrumPlotViewTest : public ::testing::Test {
 protected:
  SpectrumPlotViewTest() {
    plot = std::make_shared<ZQLSpectrumPlotController>();
    view.setController(plot);
    view.resize(400, ZQLSpectrumPlotView::kHeight);
    // Quiet everywhere but at 1 kHz.
    plot->setPowers([](int) {
      ZQLSpectrumPlotController::BinPowers bins;
      bins.powers.assign(2049, 1e-12f);
      bins.powers[100] = 1e-4f;
      bins.resolutionHz = 10.0;
      return bins;
    });
  }

  QApplication& application = listening_test::Application();
  std::shared_ptr<ZQLSpectrumPlotController> plot;
  ZQLSpectrumPlotView view;
};

TEST_F(SpectrumPlotViewTest, ThePeakShowsAtItsFrequencyAndTheSnapshotIsThePlot) {
  const std::shared_ptr<RawRgbImage> image = view.snapshot();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size.width, 400);
  EXPECT_EQ(image->size.height, ZQLSpectrumPlotView::kHeight);
  EXPECT_EQ(image->pixelSize, 4);
  // The curve rises from the floor to the peak at 1 kHz: its highest point lies in the column of
  // 1 kHz, half way along the logarithmic axis from 20 Hz to 20 kHz (0.566 of it).
  int top = image->size.height;
  int topX = -1;
  for (int x = 0; x < image->size.width; ++x) {
    for (int y = 0; y < image->size.height; ++y) {
      if (IsCurve(*image, x, y) && y < top) {
        top = y;
        topX = x;
      }
    }
  }
  ASSERT_GE(topX, 0) << "the curve is drawn";
  const double left = 38.0;
  const double width = 400.0 - 44.0;
  const double expected = left + std::log10(1000.0 / 20.0) / std::log10(20000.0 / 20.0) * width;
  EXPECT_NEAR(topX, expected, 3.0);
  EXPECT_LT(top, image->size.height / 2) << "80 dB lies in the upper half of 0 to 120 dB";
}

TEST_F(SpectrumPlotViewTest, BandsAreBarsAndARunningPassDimsThePlot) {
  const std::shared_ptr<RawRgbImage> line = view.snapshot();
  plot->setRenderingMode(3);
  const std::shared_ptr<RawRgbImage> bars = view.snapshot();
  ASSERT_TRUE(line && bars);
  EXPECT_GT(CurvePixels(*bars), 2 * CurvePixels(*line)) << "the octave of 1 kHz is a wide bar";
  plot->progressUpdatedOnCalculatingPostProcessingFFT(0.5, "Calculating...");
  const std::shared_ptr<RawRgbImage> dimmed = view.snapshot();
  ASSERT_TRUE(dimmed);
  EXPECT_LT(Brightness(*dimmed), 0.8 * Brightness(*bars));
  plot->progressUpdatedOnCalculatingPostProcessingFFT(1.0, "Done");
  EXPECT_NEAR(Brightness(*view.snapshot()), Brightness(*bars), 0.5);
}

}  // namespace
