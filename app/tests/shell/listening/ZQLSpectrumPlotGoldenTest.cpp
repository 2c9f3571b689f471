// Golden frames of the spectrum view in each rendering mode with a listening band selected, with
// a hover readout, dimmed with a progress text, and with a message strip (labels in the pinned
// DejaVu Sans).
#include "ListeningPanelFixture.h"
#include "SpectrumFixtures.h"

#include "shell/controls/ControlsGolden.h"

#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QFont>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zqlspectrum_plot_golden_test {

namespace {

class SpectrumPlotGoldenTest : public ::testing::Test {
 protected:
  SpectrumPlotGoldenTest() {
    view.resize(400, ZQLSpectrumPlotView::kHeight);
    plot->plotView = &view;
    plot->setWeightingMode(NoWeighting);
    // The font is fixed because a system's default font would change the label pixels and with
    // them the frames.
    view.plotBox()->labelFont = QFont("DejaVu Sans", 9);
    // A falling spectrum with a tone at 1 kHz and one at 5 kHz (10 Hz bins).
    std::vector<float> powers(2049);
    // The floor falls from 40 dB at 0 Hz to 37 dB at 500 Hz, where the divisor is 2. Against it
    // the tones stand at 70 dB (1e-5) and 63 dB (2e-6).
    for (size_t i = 0; i < powers.size(); ++i) powers[i] = 1e-8f / (1.0f + static_cast<float>(i) / 50.0f);
    powers[100] = 1e-5f;
    powers[500] = 2e-6f;
    plot->frequencyPlotDataUpdated(spectrum_test::Set(powers, 40960.0));
  }
  // The font belongs to the box, not to the view, so it is set again on whichever box the view
  // holds after the controller was used.
  void Pin() { view.plotBox()->labelFont = QFont("DejaVu Sans", 9); }

  QApplication& application = listening_test::Application();
  std::shared_ptr<ZQLMeasuremntSpectrumPlotController> plot = std::make_shared<ZQLMeasuremntSpectrumPlotController>();
  ZQLSpectrumPlotView view;
};

TEST_F(SpectrumPlotGoldenTest, EachRenderingModeWithTheListeningBandSelected) {
  // The range is the octave around 1 kHz. It takes in the first tone but not the one at 5 kHz, so
  // each frame shows selected and unselected parts. The selection is set once and stays through
  // the changes of mode.
  view.setFrequencySelectionFrom(710.0, 1420.0);
  const struct {
    uint64_t mode;
    const char* name;
  } modes[] = {{MinMaxLine, "spectrum-minmax-line"},
               {Line, "spectrum-line"},
               {ThirdOctaveBands, "spectrum-third-octaves"},
               {OctaveBands, "spectrum-octaves"}};
  for (const auto& mode : modes) {
    plot->setRenderingMode(mode.mode);
    Pin();
    controls_test::ExpectMatchesGolden(mode.name, controls_test::Render(view), 40, "listening");
  }
}

TEST_F(SpectrumPlotGoldenTest, AHoverReadoutADimmedProgressAndAMessageStrip) {
  plot->setRenderingMode(ThirdOctaveBands);
  Pin();
  view.snapshot();  // lays the box out at the view's size
  const QPointF point(view.plotBox()->xForFrequencyInHz(1000.0), 100.0);
  // The pointer enters before it moves, as Qt would report it, so the view knows it is inside when
  // the move arrives.
  QEnterEvent enter(point, point, view.mapToGlobal(point));
  QCoreApplication::sendEvent(&view, &enter);
  QMouseEvent move(QEvent::MouseMove, point, view.mapToGlobal(point), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &move);
  controls_test::ExpectMatchesGolden("spectrum-hover", controls_test::Render(view), 40, "listening");
  // rfind with position 0 tests for a prefix. Only the frequency is compared as text, the centre
  // of the band under the pointer; the level is left to the frame.
  EXPECT_EQ(view.indicatorText().rfind("1000.0 Hz / ", 0), 0u) << view.indicatorText();
  // The pointer leaves so that the following frames are drawn without the hover.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&view, &leave);

  plot->progressUpdatedOnCalculatingPostProcessingFFT(0.425, "Calculating...");
  controls_test::ExpectMatchesGolden("spectrum-dimmed-progress", controls_test::Render(view), 40, "listening");
  // The pass has to end before the message is set, because finishing empties the message along
  // with the dimming.
  plot->progressUpdatedOnCalculatingPostProcessingFFT(1.0, "Done");
  view.setMessage("Hold shift for bandpass, ctrl for peakfilter.");
  controls_test::ExpectMatchesGolden("spectrum-message", controls_test::Render(view), 40, "listening");
}

}  // namespace

}  // namespace zqlspectrum_plot_golden_test
