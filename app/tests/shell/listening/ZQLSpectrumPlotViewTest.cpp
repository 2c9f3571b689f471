// The spectrum plot view draws its curves over the box: a narrowband peak shows at its frequency,
// the bands as bars, a selection brightens only its band, the indicator follows the pointer or
// marks the peak, a running pass dims it and the message strip shows at the bottom; input is
// reported through the callbacks; the snapshot is the plot as shown, RGBA, at its size.
#include "ListeningPanelFixture.h"
#include "SpectrumFixtures.h"

#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <zqf/image/RawRgbImage.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace zqlspectrum_plot_view_test {

namespace {

using spectrum_test::Set;

// The theme's spectrum colours: much more blue than red.
bool IsCurve(const RawRgbImage& image, int x, int y) {
  // Rows are found through rowStride, since a row may be longer than its pixels. A pixel takes
  // four bytes in the order red, green, blue, alpha.
  const uint8_t* p = image.Data() + static_cast<size_t>(y) * image.rowStride + static_cast<size_t>(x) * 4;
  // Grey labels and grid lines drop out because their blue does not exceed red by 40, and nearly
  // black pixels because blue must be above 60. For example (10, 120, 200) counts, (200, 200, 200)
  // does not.
  return p[2] > 60 && p[2] > p[0] + 40;
}

int CurvePixels(const RawRgbImage& image) {
  int count = 0;
  for (int x = 0; x < image.size.width; ++x) {
    for (int y = 0; y < image.size.height; ++y) count += IsCurve(image, x, y) ? 1 : 0;
  }
  return count;
}

// The mean over the pixels of red + green + blue, from 0 to 765, with alpha left out. The rows
// from fromY to the bottom are counted, so fromY must be less than the height, or the division is
// by zero.
double Brightness(const RawRgbImage& image, int fromY = 0) {
  double sum = 0.0;
  for (int y = fromY; y < image.size.height; ++y) {
    for (int x = 0; x < image.size.width; ++x) {
      const uint8_t* p = image.Data() + static_cast<size_t>(y) * image.rowStride + static_cast<size_t>(x) * 4;
      sum += p[0] + p[1] + p[2];
    }
  }
  return sum / (image.size.width * (image.size.height - fromY));
}

class SpectrumPlotViewTest : public ::testing::Test {
 protected:
  SpectrumPlotViewTest() {
    view.resize(400, ZQLSpectrumPlotView::kHeight);
    // A filled black background gives each snapshot the same ground, so differences in brightness
    // come from what the plot draws.
    view.setAutoFillBackground(true);
    view.setPalette(QPalette(Qt::black));
    plot->plotView = &view;
    plot->setWeightingMode(NoWeighting);
    // Quiet everywhere but at 1 kHz (10 Hz bins).
    std::vector<float> powers(2049, 1e-12f);
    // The peak is 10 * log10(1e-4) + 120 = 80 dB, and the quiet bins at 1e-12 lie at 0 dB, the
    // middle of the -60 to 60 dB scale. No weighting is applied, so the readouts show these levels
    // unchanged.
    powers[100] = 1e-4f;
    plot->frequencyPlotDataUpdated(Set(powers, 40960.0));
  }

  // sendEvent returns after the view has handled the event, so a test can check the effect on the
  // next line.
  void Send(QEvent& event) { QCoreApplication::sendEvent(&view, &event); }
  // No button is held, which makes this a hover and not a drag.
  void MoveTo(QPointF point, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, point, view.mapToGlobal(point), Qt::NoButton, Qt::NoButton, modifiers);
    Send(move);
  }

  QApplication& application = listening_test::Application();
  std::shared_ptr<ZQLMeasuremntSpectrumPlotController> plot = std::make_shared<ZQLMeasuremntSpectrumPlotController>();
  ZQLSpectrumPlotView view;
};

TEST_F(SpectrumPlotViewTest, ThePeakShowsAtItsFrequencyAndTheSnapshotIsThePlot) {
  plot->setRenderingMode(Line);
  const std::shared_ptr<RawRgbImage> image = view.snapshot();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size.width, 400);
  EXPECT_EQ(image->size.height, ZQLSpectrumPlotView::kHeight);
  EXPECT_EQ(image->pixelSize, 4);
  int top = image->size.height;
  int topX = -1;
  for (int x = 0; x < image->size.width; ++x) {
    for (int y = 0; y < image->size.height; ++y) {
      // Finds the highest curve pixel. The strict comparison keeps the leftmost column when
      // several reach the same row, and topX stays -1 if there is no curve pixel at all.
      if (IsCurve(*image, x, y) && y < top) {
        top = y;
        topX = x;
      }
    }
  }
  ASSERT_GE(topX, 0) << "the curve is drawn";
  EXPECT_NEAR(topX, view.plotBox()->xForFrequencyInHz(1000.0), 3.0);
  EXPECT_LE(top, 2) << "80 dB lies above the -60 to 60 dB scale: the line leaves at the top";
}

TEST_F(SpectrumPlotViewTest, BandsAreBarsASelectionBrightensItsBandAndARunningPassDims) {
  plot->setRenderingMode(Line);
  const std::shared_ptr<RawRgbImage> line = view.snapshot();
  plot->setRenderingMode(OctaveBands);
  const std::shared_ptr<RawRgbImage> bars = view.snapshot();
  ASSERT_TRUE(line && bars);
  // The octave of 1 kHz is one bar from 710 Hz to 1420 Hz: at 800 Hz it reaches the top, the
  // line there lies low.
  const auto topAt = [](const RawRgbImage& image, int x) {
    for (int y = 0; y < image.size.height; ++y) {
      if (IsCurve(image, x, y)) return y;
    }
    return image.size.height;
  };
  // The position is asked for after the snapshots, when the box has been laid out at the view's
  // size.
  const int x800 = static_cast<int>(view.plotBox()->xForFrequencyInHz(800.0));
  // The bar carries the power of the whole octave, so the tone at 1 kHz lifts it to 80 dB at 800
  // Hz as well, past the top of the scale.
  EXPECT_LE(topAt(*bars, x800), 2);
  EXPECT_GT(topAt(*line, x800), ZQLSpectrumPlotView::kHeight / 3) << "0 dB lies half way down";
  EXPECT_GT(CurvePixels(*bars), 0);
  view.setFrequencySelectionFrom(710.0, 1420.0);
  const std::shared_ptr<RawRgbImage> selected = view.snapshot();
  EXPECT_LT(Brightness(*selected), Brightness(*bars)) << "only the selected band stays bright";
  plot->progressUpdatedOnCalculatingPostProcessingFFT(0.5, "Calculating...");
  const std::shared_ptr<RawRgbImage> dimmed = view.snapshot();
  ASSERT_TRUE(dimmed);
  EXPECT_LT(Brightness(*dimmed), 0.8 * Brightness(*selected));
  plot->progressUpdatedOnCalculatingPostProcessingFFT(1.0, "Done");
  // The finished pass has to bring back the earlier picture, selection included, to within 0.5 of
  // 765.
  EXPECT_NEAR(Brightness(*view.snapshot()), Brightness(*selected), 0.5);
  // The message strip darkens the bottom when not dimmed.
  const double bottom = Brightness(*view.snapshot(), ZQLSpectrumPlotView::kHeight - 10);
  view.setMessage("Hold shift for bandpass, ctrl for peakfilter.");
  EXPECT_NE(Brightness(*view.snapshot(), ZQLSpectrumPlotView::kHeight - 10), bottom);
}

TEST_F(SpectrumPlotViewTest, TheIndicatorMarksThePeakOutsideAndFollowsThePointerInside) {
  plot->setRenderingMode(ThirdOctaveBands);
  view.snapshot();
  // A frequency of -1 stands for no indicator.
  EXPECT_EQ(view.hoverFrequency(), -1.0) << "no indicator over bands while outside";
  plot->setRenderingMode(MinMaxLine);
  view.snapshot();
  EXPECT_DOUBLE_EQ(view.hoverFrequency(), 1000.0) << "the peak";
  // The bin at index 100 of 10 Hz gives the 1000 Hz, and its power of 1e-4 the 80 dB.
  EXPECT_EQ(view.indicatorText(), "1000.0 Hz / 80.0 dB");

  std::vector<std::tuple<uint64_t, double, double>> hovers;
  int entered = 0;
  int exited = 0;
  view.setFrequencyShiftHoverCallback([&](uint64_t flags, double f, double v) { hovers.emplace_back(flags, f, v); });
  view.setMouseEnteredCallback([&] { ++entered; });
  view.setMouseExitedCallback([&] { ++exited; });
  const QPointF point(view.plotBox()->xForFrequencyInHz(2000.0), 100.0);
  QEnterEvent enter(point, point, view.mapToGlobal(point));
  Send(enter);
  EXPECT_EQ(entered, 1);
  // This move also places the pointer for the key press below, which carries no position of its
  // own.
  MoveTo(point);
  EXPECT_TRUE(hovers.empty()) << "no modifier, no hover callback";
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  // Pressing Shift reports a hover at once, without waiting for the pointer to move.
  Send(shift);
  ASSERT_EQ(hovers.size(), 1u);
  EXPECT_EQ(std::get<0>(hovers[0]), ZQLSpectrumPlotView::kShift);
  // The callback gets the frequency under the pointer itself, whereas the readout further down
  // snaps to a bin nearby and so needs a wider tolerance.
  EXPECT_NEAR(std::get<1>(hovers[0]), 2000.0, 1.0);
  MoveTo(point, Qt::ShiftModifier);
  EXPECT_EQ(hovers.size(), 2u) << "movement with a modifier is reported";
  view.snapshot();
  EXPECT_NEAR(view.plotBox()->xForFrequencyInHz(view.hoverFrequency()), point.x(), 4.5)
      << "the readout follows the pointer (the highest bin within 4 points)";
  QEvent leave(QEvent::Leave);
  Send(leave);
  EXPECT_EQ(exited, 1);
  // Leaving sends one more hover without flags and with a frequency of -1, by which a receiver can
  // tell that the pointer is gone.
  EXPECT_EQ(hovers.back(), std::make_tuple(uint64_t{0}, -1.0, 0.0)) << "leaving ends a temporary change";
  EXPECT_EQ(view.mouseFrequency(), -1.0);
}

TEST_F(SpectrumPlotViewTest, ClicksReportTheBandOrAMissAndDisabledEventsAreIgnored) {
  std::vector<std::tuple<bool, double, double>> clicks;
  // A null curve means that the click hit nothing clickable; the two frequencies are the lower and
  // upper end of the range.
  view.setFrequencyClickedCallback([&](std::shared_ptr<ZQLPlotCurve> curve, double lower, double upper) {
    clicks.emplace_back(curve != nullptr, lower, upper);
  });
  // The pointer is moved to the point before the press, without a modifier, so that the move
  // itself reports no hover.
  const auto click = [&](double frequency, double y, Qt::KeyboardModifiers modifiers) {
    const QPointF point(view.plotBox()->xForFrequencyInHz(frequency), y);
    MoveTo(point);
    QMouseEvent press(QEvent::MouseButtonPress, point, view.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      modifiers);
    Send(press);
  };
  plot->setRenderingMode(Line);
  click(1000.0, 140.0, Qt::NoModifier);
  ASSERT_EQ(clicks.size(), 1u);
  EXPECT_FALSE(std::get<0>(clicks[0])) << "a line is not clickable";
  EXPECT_DOUBLE_EQ(std::get<1>(clicks[0]), std::get<2>(clicks[0]));
  plot->setRenderingMode(ThirdOctaveBands);
  view.setFrequencySelectionFrom(500.0, 700.0);
  // Clearing switches the selection off but keeps its two ends, which the Shift click then uses.
  view.clearFrequencySelection();
  // The band holds quiet bins alone: about 29 bins of 1e-12 make some 14.6 dB, a much shorter bar
  // than that of the tone, so the click is placed low. The stored 500 to 700 Hz and the band from
  // 1122 to 1413 Hz join to 500 to 1413 Hz.
  click(1250.0, 148.0, Qt::ShiftModifier);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_TRUE(std::get<0>(clicks[1]));
  EXPECT_DOUBLE_EQ(std::get<1>(clicks[1]), 500.0) << "the stored selection joins in, also when off";
  EXPECT_FLOAT_EQ(std::get<2>(clicks[1]), 1413.0f);
  // In this mode a click gives a narrow range around the centre instead of the band's edges: 1250
  // / 1.05 = 1190.5 Hz to 1250 * 1.05 = 1312.5 Hz.
  plot->setFrequencyMode(BandCentre);
  click(1250.0, 148.0, Qt::NoModifier);
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_NEAR(std::get<1>(clicks[2]), 1250.0 / 1.05, 1e-3);
  EXPECT_NEAR(std::get<2>(clicks[2]), 1250.0 * 1.05, 1e-3);
  plot->setDisableEvents(true);
  // The same click as before, so the unchanged count can only come from the disabled events.
  click(1250.0, 148.0, Qt::NoModifier);
  EXPECT_EQ(clicks.size(), 3u);
}

TEST_F(SpectrumPlotViewTest, DraggingMovesTheValueScaleWithinItsLimits) {
  const QPointF from(200.0, 50.0);
  QMouseEvent press(QEvent::MouseButtonPress, from, view.mapToGlobal(from), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  Send(press);
  const QPointF to(200.0, 5000.0);
  // Unlike MoveTo, this move carries the held left button, which makes it a drag. It goes far
  // beyond the view to run into the limit.
  QMouseEvent drag(QEvent::MouseMove, to, view.mapToGlobal(to), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  Send(drag);
  // Dragging down raises the scale until its top reaches 126 dB. Both ends move by the same 66 dB,
  // from 60 to 126 and from -60 to 6, so the span stays 120 dB.
  EXPECT_DOUBLE_EQ(view.plotBox()->maxValue(), 126.0);
  EXPECT_DOUBLE_EQ(view.plotBox()->minValue(), 6.0);
}

}  // namespace

}  // namespace zqlspectrum_plot_view_test
