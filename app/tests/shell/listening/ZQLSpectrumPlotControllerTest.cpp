// The spectrum plot controller: a burst of value sets is drawn once with the newest, the
// weighting chooses the plot box, the exported rows follow the rendering mode, the resolution
// label and the progress dimming follow the engine, the equaliser's band-pass is the selection
// and a click on a band sets it, and a set arriving while the session is cleared is dropped.
#include "ListeningPanelFixture.h"
#include "SpectrumFixtures.h"

#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace zqlspectrum_plot_controller_test {

namespace {

using spectrum_test::Flat;
using spectrum_test::Set;

// Holds the posted tasks until the test runs them.
class HeldQueue : public ZQLCocoaDispatch::MainQueue {
 public:
  // Storing the task without running it lets a test look at the state between a post and its
  // execution.
  void Post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  // The task is moved out and removed before it runs, so it may post further tasks without
  // touching its own entry. Tasks run in the order they were posted.
  void RunOne() {
    std::function<void()> task = std::move(tasks.front());
    tasks.pop_front();
    task();
  }
  // Looping until the queue is empty also runs what the tasks post themselves; it would not end if
  // a task kept posting anew.
  void RunAll() {
    while (!tasks.empty()) RunOne();
  }
  std::deque<std::function<void()>> tasks;
};

class SpectrumPlotControllerTest : public ::testing::Test {
 protected:
  SpectrumPlotControllerTest() {
    view.resize(400, 200);
    // View and label are connected before awakeFromNib, the order in which a nib hands a
    // controller its outlets.
    controller->plotView = &view;
    controller->plotResolutionLabel = &label;
    controller->awakeFromNib();
  }

  // The last curve of the view, or null if it has none. The pointer is borrowed from the view and
  // is of use only while the view keeps that curve.
  const ZQLPlotCurve* Shown() const { return view.curves().empty() ? nullptr : view.curves().back().get(); }

  // The order of the members matters. The application exists before the view and label, which are
  // widgets, and the queue before the scope that installs it. Destruction runs the other way, so
  // the fixture gives up its controller first, while the view and label still exist.
  QApplication& application = listening_test::Application();
  HeldQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue mainQueue{queue};
  ZQLSpectrumPlotView view;
  QLabel label;
  std::shared_ptr<ZQLMeasuremntSpectrumPlotController> controller =
      std::make_shared<ZQLMeasuremntSpectrumPlotController>();
};

TEST_F(SpectrumPlotControllerTest, TwoSetsBeforeTheMainThreadRunsDrawOnceTheSecond) {
  // Flat takes the number of bins, the bin width in Hz and the power of each bin. The two sets
  // differ only in the width, which tells below which one was drawn.
  controller->frequencyPlotDataUpdated(Flat(1025, 10.0, 1e-6f));
  controller->frequencyPlotDataUpdated(Flat(1025, 20.0, 1e-6f));
  ASSERT_EQ(queue.tasks.size(), 2u) << "one post per set";
  EXPECT_TRUE(view.curves().empty()) << "nothing drawn before the main thread runs";
  // Each set replaces the one waiting in the slot, so the first task already finds the 20 Hz set
  // and takes it out.
  queue.RunOne();
  ASSERT_EQ(view.curves().size(), 1u);
  const ZQLPlotCurve* drawn = Shown();
  EXPECT_FLOAT_EQ(drawn->curveFrequencyIncrement(), 20.0f) << "the newest set";
  // No mode or weighting was chosen in this test, so these are the controller's defaults.
  EXPECT_EQ(drawn->renderingMode, ThirdOctaveBands);
  // The static_cast checks nothing at run time: it relies on the controller putting a
  // ZQLFFTPlotCurve into the view.
  EXPECT_EQ(static_cast<const ZQLFFTPlotCurve*>(drawn)->weightingMode(), AWeighting);
  EXPECT_EQ(label.text().toStdString(), "Resolution: 20.00 Hz");
  queue.RunOne();
  EXPECT_EQ(Shown(), drawn) << "the second post finds the slot empty";
  // The label is written only when the resolution changes.
  label.setText("kept");
  // The power changes but the bin width stays at 20 Hz, so a rewritten label would show up as
  // "Resolution: 20.00 Hz".
  controller->frequencyPlotDataUpdated(Flat(1025, 20.0, 1e-5f));
  queue.RunAll();
  EXPECT_EQ(label.text().toStdString(), "kept");
  // A null set takes the same way through the queue as any other, so the view is cleared once the
  // task has run.
  controller->frequencyPlotDataUpdated(nullptr);
  queue.RunAll();
  EXPECT_TRUE(view.curves().empty()) << "an empty set clears the view";
}

TEST_F(SpectrumPlotControllerTest, TheWeightingChoosesThePlotBox) {
  const std::shared_ptr<ZQLFrequencyPlotBox> initial = view.plotBox();
  ASSERT_TRUE(std::dynamic_pointer_cast<ZQLDecibelFrequencyPlotBox>(initial));
  controller->setWeightingMode(CWeighting);
  EXPECT_EQ(view.plotBox(), initial) << "dB weightings keep the box and its drag";
  // Going from decibels to pascals changes the unit of the value axis, so here the box itself is
  // replaced.
  controller->setWeightingMode(Pascal);
  const auto pascal = std::dynamic_pointer_cast<ZQLPascalFrequencyPlotBox>(view.plotBox());
  ASSERT_TRUE(pascal);
  EXPECT_DOUBLE_EQ(pascal->minValue(), 2e-8);
  EXPECT_DOUBLE_EQ(pascal->maxValue(), 0.02);
  EXPECT_DOUBLE_EQ(pascal->minFrequencyInHz(), 22.0);
  EXPECT_DOUBLE_EQ(pascal->maxFrequencyInHz(), 22720.0);
  controller->setWeightingMode(NoWeighting);
  const auto fresh = std::dynamic_pointer_cast<ZQLDecibelFrequencyPlotBox>(view.plotBox());
  ASSERT_TRUE(fresh);
  // The test still holds the first box, so its address cannot be reused and the comparison is
  // meaningful. Returning to decibels starts from the default scale rather than from the earlier
  // box.
  EXPECT_NE(fresh, initial);
  EXPECT_DOUBLE_EQ(fresh->minValue(), -60.0);
  EXPECT_DOUBLE_EQ(fresh->dragMaxValue(), 126.0);
  EXPECT_EQ(fresh->valueLineSpacing(), 12.0);
}

TEST_F(SpectrumPlotControllerTest, TheExportedRowsFollowTheRenderingMode) {
  EXPECT_TRUE(controller->getCurrentPlotData().empty()) << "no set, no rows";
  std::vector<float> powers(2049, 1e-6f);
  powers[3] = 0.0f;
  // 2049 bins belong to a transform of 4096 samples, and 40960 / 4096 = 10 Hz. The last bin lies
  // at 20480 Hz.
  controller->frequencyPlotDataUpdated(Set(powers, 40960.0));  // 10 Hz bins
  queue.RunAll();
  struct Case {
    uint64_t mode;
    size_t rows;
    float first;
    float last;
  };
  // The band modes give one row per band, starting at its centre frequency; the line modes give
  // one per bin, starting at 0 Hz.
  for (const Case& c : {Case{OctaveBands, 10, 31.5f, 16000.0f}, Case{ThirdOctaveBands, 30, 25.0f, 20000.0f},
                        Case{MinMaxLine, 2049, 0.0f, 20480.0f}, Case{Line, 2049, 0.0f, 20480.0f}}) {
    controller->setRenderingMode(c.mode);
    // Runs whatever the change of mode has posted before the rows are read.
    queue.RunAll();
    const auto rows = controller->getCurrentPlotData();
    ASSERT_EQ(rows.size(), c.rows) << c.mode;
    EXPECT_FLOAT_EQ(rows.front().first, c.first) << c.mode;
    EXPECT_FLOAT_EQ(rows.back().first, c.last) << c.mode;
  }
  controller->setWeightingMode(NoWeighting);
  queue.RunAll();
  const auto rows = controller->getCurrentPlotData();
  // 10 * log10(1e-6) + 120 = 60 dB with no weighting applied.
  EXPECT_NEAR(rows[1].second, 60.0f, 1e-4);
  // The logarithm of zero would be minus infinity; the row carries the finite -1000 instead.
  EXPECT_EQ(rows[3].second, -1000.0f) << "a zero bin";
  controller->setWeightingMode(Pascal);
  queue.RunAll();
  // Pascal rows hold an amplitude: the square root of 1e-6 is 1e-3, and with the factor this gives
  // about 0.01995, without a logarithm.
  EXPECT_NEAR(controller->getCurrentPlotData()[1].second, 1e-3 * 19.952623, 1e-6) << "pascal rows are raw";
}

TEST_F(SpectrumPlotControllerTest, AProgressDimsTheViewWithItsText) {
  // The progress is a fraction and is shown as a percentage with one decimal. The view changes
  // within the call, since the held queue is never run here.
  controller->progressUpdatedOnCalculatingPostProcessingFFT(0.425, "Calculating...");
  EXPECT_TRUE(view.isDimmed());
  EXPECT_EQ(view.message(), "Calculating... (42.5 %)");
  // A progress of 1 ends the dimming and empties the view's message, while the controller keeps
  // the last text.
  controller->progressUpdatedOnCalculatingPostProcessingFFT(1.0, "Done");
  EXPECT_FALSE(view.isDimmed());
  EXPECT_EQ(view.message(), "");
  EXPECT_EQ(controller->postProcessingProgress().second, "Done");
}

TEST_F(SpectrumPlotControllerTest, TheEqualisersBandPassIsTheSelectionAndABandClickSetsIt) {
  const auto config = ParametricEqualizerConfig::Create();
  config->GetHighpassFilter()->SetCutoffFrequency(500.0f);
  config->GetLowpassFilter()->SetCutoffFrequency(700.0f);
  config->GetHighpassFilter()->SetEnabled(true);
  config->GetLowpassFilter()->SetEnabled(false);
  // From here on the filters are changed through the config alone, and the view has to follow. A
  // selection needs both filters enabled, as its two ends are their cutoff frequencies.
  controller->setEqConfigToTrack(config, nullptr);
  EXPECT_FALSE(view.frequencyRangeSelected()) << "only the high-pass is on";
  config->GetLowpassFilter()->SetEnabled(true);
  ASSERT_TRUE(view.frequencyRangeSelected());
  EXPECT_FLOAT_EQ(view.frequencySelectedStart(), 500.0f);
  EXPECT_FLOAT_EQ(view.frequencySelectedEnd(), 700.0f);

  // A click low in the 1250 Hz third octave takes its edges; with Shift the selection joins in.
  controller->setWeightingMode(NoWeighting);
  controller->frequencyPlotDataUpdated(Flat(2049, 10.0, 1e-6f));
  queue.RunAll();
  // The snapshot lays the box out at the view's size; without it the x position computed next
  // could belong to another frame.
  view.snapshot();
  const QPointF point(view.plotBox()->xForFrequencyInHz(1250.0), 190.0);
  // With Shift the result spans both ranges: 500 to 700 Hz joined with the band from 1122 to 1413
  // Hz gives 500 to 1413 Hz.
  QMouseEvent press(QEvent::MouseButtonPress, point, view.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                    Qt::ShiftModifier);
  QCoreApplication::sendEvent(&view, &press);
  EXPECT_FLOAT_EQ(config->GetHighpassFilter()->GetCutoffFrequency(), 500.0f);
  EXPECT_FLOAT_EQ(config->GetLowpassFilter()->GetCutoffFrequency(), 1413.0f);
  // Without a modifier the band replaces the selection, so the lower end moves from 500 up to 1122
  // Hz.
  QMouseEvent plain(QEvent::MouseButtonPress, point, view.mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &plain);
  EXPECT_FLOAT_EQ(config->GetHighpassFilter()->GetCutoffFrequency(), 1122.0f);
  EXPECT_FLOAT_EQ(config->GetLowpassFilter()->GetCutoffFrequency(), 1413.0f);
  // The click writes to the filters, and the tracked config then reports the new cutoffs back to
  // the view.
  EXPECT_FLOAT_EQ(view.frequencySelectedStart(), 1122.0f) << "the change comes back as the selection";
  // Above the bars: a miss changes nothing.
  const QPointF high(point.x(), 2.0);
  QMouseEvent miss(QEvent::MouseButtonPress, high, view.mapToGlobal(high), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(&view, &miss);
  EXPECT_FLOAT_EQ(config->GetHighpassFilter()->GetCutoffFrequency(), 1122.0f);
}

TEST_F(SpectrumPlotControllerTest, ASetArrivingWhileTheSessionIsClearedIsNeverDrawn) {
  controller->frequencyPlotDataUpdated(Flat(1025, 10.0, 1e-6f));
  queue.RunAll();
  ASSERT_EQ(view.curves().size(), 1u);
  controller->frequencyPlotDataUpdated(Flat(1025, 20.0, 1e-6f));
  // The 20 Hz set is still waiting when the session is cleared. Its task stays in the queue and
  // later finds nothing to draw, while the view is emptied at once.
  controller->clearSession();
  EXPECT_TRUE(view.curves().empty());
  queue.RunAll();
  EXPECT_TRUE(view.curves().empty()) << "the set posted before the clearing is dropped";
  EXPECT_TRUE(controller->getCurrentPlotData().empty());
  // A change of mode draws the last set again, so that set has to be forgotten too, or the old
  // curve would return.
  controller->setRenderingMode(Line);
  queue.RunAll();
  EXPECT_TRUE(view.curves().empty()) << "nothing left to draw again";
  // Clearing does not shut the controller down: a later set is drawn as usual.
  controller->frequencyPlotDataUpdated(Flat(1025, 30.0, 1e-6f));
  queue.RunAll();
  ASSERT_EQ(view.curves().size(), 1u) << "the next session draws";
  EXPECT_FLOAT_EQ(Shown()->curveFrequencyIncrement(), 30.0f);
}

}  // namespace

}  // namespace zqlspectrum_plot_controller_test
