// The band of the main window over the demo simulation, dragged with xdotool: the sound map is
// computed for the band shown, and the live beam, band-filtered, plays only that band.
#include "ListeningDemoWindowFixture.h"
#include "WindowSteps.h"

#include <shell/controls/ZQLRangedSlider.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/session/PlottingResource.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <QAbstractItemView>
#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zqlmain_window_band_test {

namespace {

using namespace demowindow;

class ZQLMainWindowBandTest : public DemoWindowTest {
 protected:
  ZqSoundVisualization& Visualization() {
    return *GetSession()->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  }
};

// From 1-5 kHz to 4-20 kHz: the 1 kHz tone falls below the band, so the map peaks on the 3 kHz
// sawtooth's harmonics and the heard 1 kHz tone goes away.
TEST_F(ZQLMainWindowBandTest, DraggingTheBandAboveTheToneMovesTheMapAndFiltersTheLiveBeam) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    ASSERT_NE(view, nullptr);
    WidenToThePicturesShape(application);
    ASSERT_TRUE(WaitForPlots(application, 40)) << "the demo's map reaches the window";
    const auto plotting = MainRecord(application)->GetPlottingControllerLayer();
    ASSERT_EQ(Visualization().GetFrequencySelection(), std::make_pair(1000.0f, 5000.0f));
    std::shared_ptr<RawRgbImage> frame = view->readPixelBuffer(3);
    ASSERT_TRUE(frame);
    const double width = frame->size.width;
    const double height = frame->size.height;
    const Pixel tone = PixelOf(kTone[0], kTone[1], kTone[2], width, height);
    const Pixel sawtooth = PixelOf(kSawtooth[0], kSawtooth[1], kSawtooth[2], width, height);
    Pixel hottest = HottestPixel(*frame);
    ASSERT_NEAR(hottest.x, tone.x, width / 13.0) << "at 1-5 kHz the map peaks on the tone";

    // The grips, from their middles (view pixels from the bottom) to where the band's new ends lie.
    PlotRangeAndFrequencySelectors& selectors = plotting->selectors;
    auto grab = [&](const ZqRectangle2<float>& grip) {
      return view->mapToGlobal(
          QPoint(int(grip.origin.x + grip.size.width / 2), view->height() - int(grip.origin.y + grip.size.height / 2)));
    };
    auto moved = [&](float from, float to) {
      return QPoint(
          int(std::lround(selectors.GetTrackPositionForFrequency(to) - selectors.GetTrackPositionForFrequency(from))),
          0);
    };
    const float highest = std::min(20000.0f, plotting->GetMaximumFrequency());
    QPoint from = grab(selectors.GetFrequencyRangeHighHandleRect());
    Drag(from, from + moved(5000.0f, highest) + QPoint(40, 0));
    from = grab(selectors.GetFrequencyRangeLowHandleRect());
    Drag(from, from + moved(1000.0f, 4000.0f));
    ASSERT_TRUE(Settles([&] {
      const auto [low, high] = Visualization().GetFrequencySelection();
      return std::abs(low - 4000.0f) < 400.0f && high > 15000.0f;
    })) << Visualization().GetFrequencySelection().first
        << " to " << Visualization().GetFrequencySelection().second;
    const auto beam = Listening()->GetBeams().begin()->second;
    EXPECT_NEAR(beam->GetOutputEffectNode()->GetParametricEqualizerConfig()->GetHighpassFilter()->GetCutoffFrequency(),
                Visualization().GetFrequencySelection().first, 1.0)
        << "the listening band follows the map's";

    // The running average forgets the old band.
    ASSERT_TRUE(WaitForPlots(application, 40));
    frame = view->readPixelBuffer(3);
    ASSERT_TRUE(frame);
    // Right of the colour scale and above the band's strip, whose ends are red too.
    hottest = HottestPixel(*frame, selectors.GetPlotRangeSelectorWidth(), selectors.GetFrequencyRangeSelectorHeight());
    EXPECT_NEAR(hottest.x, sawtooth.x, width / 13.0) << "hottest at " << hottest.x << ", " << hottest.y;
    EXPECT_NEAR(hottest.y, sawtooth.y, height / 9.0) << "hottest at " << hottest.x << ", " << hottest.y;
    // A second and a half of the new band's sound.
    ASSERT_TRUE(WaitForPlots(application, 40));
  });
  // The 1 kHz tone heard before the change, and gone at its end.
  const std::vector<double> levels = HeardLevels(1000.0, 0.25);
  ASSERT_GE(levels.size(), 8u) << "the beam was heard";
  const double before = *std::max_element(levels.begin(), levels.begin() + levels.size() / 2);
  const double after = std::max(levels[levels.size() - 1], levels[levels.size() - 2]);
  EXPECT_GT(before, -60.0) << "the tone is heard at 1-5 kHz";
  EXPECT_LT(after, before - 20.0) << "heard at 4-20 kHz: " << after << " dBFS, before: " << before << " dBFS";
}

// The band and distance panel of the main window, moved with xdotool: its band slider shows the
// map's band and sends the dragged band to the engine; its distance slider's top is the far
// field, "∞ m".
// "Band Filter" switches the beams' equaliser, which the listening panel's "Equalizer" and "Off"
// also switch: with the band filter clicked off, choosing "Equalizer" turns it on again, as the
// item's tip says where it is chosen and the band filter's tip says too.
TEST_F(ZQLMainWindowBandTest, ChoosingEqualizerSaysThatItSwitchesTheBandFilterOn) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 3));
    QWidget* window = MainVideoView()->window();
    auto* band = window->findChild<ZQLSegmentedControl*>("bandFilteringControls");
    const auto main = Main(application);
    ASSERT_TRUE(band && main && main->audioStackController);
    ZQLParametricEqualizerController* equalizer = main->audioStackController->parametericEqualizerController();
    ASSERT_NE(equalizer, nullptr);
    QComboBox* modes = equalizer->eqModePopop();
    EXPECT_NE(band->segment(0).toolTip.toStdString().find("\"Equalizer\""), std::string::npos)
        << "the band filter's tip: " << band->segment(0).toolTip.toStdString();
    const auto filtering = [&] {
      const auto beams = Listening()->GetBeams();
      return !beams.empty() &&
             beams.begin()->second->GetOutputEffectNode()->GetParametricEqualizerConfig()->IsEnabled();
    };
    ASSERT_NE(band->actionGroup(), nullptr);
    QAction* on = band->actionGroup()->actions().front();
    ASSERT_TRUE(Settles([&] { return filtering() && on->isChecked(); })) << "the path starts filtered";
    Click(band->mapToGlobal(band->rect().center()));
    ASSERT_TRUE(Settles([&] { return !filtering() && !on->isChecked(); })) << "the click turns it off";
    ASSERT_TRUE(Settles([&] { return modes->isVisible() && modes->currentIndex() == 0; })) << "the mode shows Off";

    Click(modes->mapToGlobal(modes->rect().center()));
    QAbstractItemView* items = modes->view();
    ASSERT_TRUE(Settles([&] { return items->isVisible(); })) << "the modes open";
    const QModelIndex equalizerItem = items->model()->index(ZQLParametricEqualizerController::kModeEqualizer, 0);
    EXPECT_EQ(items->model()->data(equalizerItem, Qt::DisplayRole).toString().toStdString(), "Equalizer");
    EXPECT_EQ(items->model()->data(equalizerItem, Qt::ToolTipRole).toString().toStdString(),
              ZQLParametricEqualizerController::kEqualizerTip);
    Click(items->viewport()->mapToGlobal(items->visualRect(equalizerItem).center()));
    ASSERT_TRUE(Settles([&] { return filtering() && on->isChecked(); }))
        << "choosing Equalizer switches the band filter on";
    EXPECT_EQ(modes->currentIndex(), ZQLParametricEqualizerController::kModeEqualizer);
  });
}

// The spectrum under the listening panel's "Sound tuning" row shows every value label whole, its
// top one below the row.
TEST_F(ZQLMainWindowBandTest, TheSpectrumsLabelsStandWholeBelowTheSoundTuningRow) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 3));
    const auto main = Main(application);
    ASSERT_TRUE(main && main->audioStackController && main->audioStackController->spectrumPlotView());
    ZQLSpectrumPlotView* plot = main->audioStackController->spectrumPlotView();
    QWidget* row = main->audioStackController->parametericEqualizerController();
    ASSERT_TRUE(Settles([&] { return plot->isVisible() && row->isVisible() && plot->plotBox() != nullptr; }));
    const auto box = plot->plotBox();
    const std::vector<ZQLFrequencyPlotBox::Label> labels = box->drawnValueLabels();
    ASSERT_FALSE(labels.empty());
    const double height = box->labelHeight();
    double top = plot->height();
    for (const auto& label : labels) {
      EXPECT_GE(label.top, box->plotFrame().top()) << label.text;
      EXPECT_LE(label.top + height, plot->height()) << label.text;
      top = std::min(top, label.top);
    }
    const int rowBottom = row->mapToGlobal(QPoint(0, row->height())).y();
    EXPECT_LE(rowBottom, plot->mapToGlobal(QPoint(0, int(std::floor(top)))).y())
        << "the top label stands below the Sound tuning row";
  });
}

TEST_F(ZQLMainWindowBandTest, ThePlotterPanelsSlidersSetTheMapsBandAndDistance) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 10)) << "the demo's map reaches the window";
    ASSERT_NE(MainVideoView(), nullptr);
    QWidget* window = MainVideoView()->window();
    auto* slider = window->findChild<ZQLRangedSlider*>("frequencySlider");
    auto* upper = window->findChild<QLabel*>("maxValueTextField");
    ASSERT_TRUE(slider && upper);
    ASSERT_TRUE(Settles([&] { return upper->text() == "5000 Hz"; })) << upper->text().toStdString();
    EXPECT_EQ(slider->maxValue(), 20000.0) << "the demo's array at 44.1 kHz";
    const auto at = [&](double x) { return slider->mapToGlobal(QPoint(int(std::lround(x)), slider->height() / 2)); };
    const QPoint from = at(slider->upperThumbCenterX());
    Drag(from, at(slider->lowerThumbCenterX() + (slider->upperThumbCenterX() - slider->lowerThumbCenterX()) / 2));
    ASSERT_TRUE(Settles([&] {
      const float high = Visualization().GetFrequencySelection().second;
      return high > 1000.0f && high < 4000.0f;
    })) << Visualization().GetFrequencySelection().second;
    EXPECT_EQ(upper->text().toStdString(),
              std::to_string(static_cast<int>(std::lround(Visualization().GetFrequencySelection().second))) + " Hz");

    auto* distance = window->findChild<QSlider*>("plotterDistanceSlider");
    auto* distanceText = window->findChild<QLabel*>("distanceTextField");
    ASSERT_TRUE(distance && distanceText);
    const auto plotting = MainRecord(application)->GetPlottingControllerLayer();
    // From the handle (where the plane's distance puts it) past the right end.
    const QRect handleRect = window_steps::SliderHandle(*distance);
    const int handleX = handleRect.center().x();
    Drag(distance->mapToGlobal(QPoint(handleX, handleRect.center().y())),
         distance->mapToGlobal(QPoint(distance->width() + 40, distance->height() / 2)));
    ASSERT_TRUE(Settles([&] { return distanceText->text() == "\u221e m"; }, std::chrono::seconds(20)))
        << distanceText->text().toStdString() << " slider " << distance->value() << " height " << plotting->GetHeight();
    EXPECT_GT(plotting->GetHeight(), 0.5f) << "the plane moved to the far-field limit";
  });
}

}  // namespace

}  // namespace zqlmain_window_band_test
