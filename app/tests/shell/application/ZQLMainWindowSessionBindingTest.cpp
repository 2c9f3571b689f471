// The main view over the demo simulation as the session binds it, driven with xdotool: a paused
// recording follows a beam dragged onto the 1 kHz tone (its level text and spectrum) and a pan of
// the picture (a new map); the map's narrowband method narrows the band around its centre and the
// spectrum shows band centres; the "Map" switch takes the map off the picture and puts it back.
#include "ListeningDemoWindowFixture.h"

#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/listening/ZQLPlotCurve.h>
#include <shell/listening/ZQLSpectrumPlotController.h>

#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

namespace zqlmain_window_session_binding_test {

namespace {

using namespace demowindow;

// The number after "Beam: " in the marker's text ("Beam: 66.4 dBA ..."); none without one.
std::optional<double> BeamLevelIn(const std::string& text) {
  double level = 0;
  if (std::sscanf(text.c_str(), "Beam: %lf", &level) != 1) return std::nullopt;
  return level;
}

// The highest level of the spectrum's rows between the two frequencies; none without a row there.
std::optional<double> PeakBetween(const std::vector<std::pair<float, float>>& rows, float lowHz, float highHz) {
  std::optional<double> peak;
  for (const auto& [frequency, level] : rows) {
    if (frequency < lowHz || frequency > highHz) continue;
    peak = std::max(peak.value_or(level), static_cast<double>(level));
  }
  return peak;
}

// The share of the picture's pixels (right of the map's dB strip and above its band strip, in a
// read-back whose rows start at the bottom) that the map colours red or orange: the demo's
// picture itself is dark blue and grey.
double MappedShare(const RawRgbImage& frame, ControlStrips strips) {
  long long mapped = 0;
  for (int y = strips.bottom; y < frame.size.height; ++y) {
    for (int x = strips.left; x < frame.size.width; ++x) {
      const uint8_t* p =
          frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
      if (int(p[0]) - int(p[2]) > 100) ++mapped;
    }
  }
  return double(mapped) / double(std::max(1, (frame.size.width - strips.left) * (frame.size.height - strips.bottom)));
}

class ZQLMainWindowSessionBindingTest : public DemoWindowTest {
 protected:
  ZqSoundVisualization& Visualization() {
    return *GetSession()->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  }
  std::shared_ptr<FileSessionResource> File() { return GetSession()->GetSessionResource<FileSessionResource>(); }

  // Where the picture shows a point of the camera's frame, as a screen point.
  QPoint OnScreen(const double (&point)[3]) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    const Pixel at = PixelOf(point[0], point[1], point[2], view->width(), view->height());
    return view->mapToGlobal(QPoint(int(at.x), int(view->height() - at.y)));
  }
  // The middle of a rectangle of the map's controls (view pixels from the bottom), on the screen.
  QPoint OnScreen(const ZqRectangle2<float>& rectangle) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    return view->mapToGlobal(QPoint(int(rectangle.origin.x + rectangle.size.width / 2),
                                    view->height() - int(rectangle.origin.y + rectangle.size.height / 2)));
  }
  std::optional<QPoint> MarkerOnScreen(BeamControlLayer& layer, const std::string& beamKey) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    for (const auto& [key, rectangle] : layer.GetPointMarkers()) {
      if (key.first != beamKey || key.second != "main") continue;
      return view->mapToGlobal(
          QPoint(int(rectangle.GetCenterX()), view->height() - int(std::lround(rectangle.GetCenterY()))));
    }
    return std::nullopt;
  }
  // Waits until a post-processing pass after `passes` has delivered its map, spectrum and level.
  bool PassDelivered(ZQLCocoaApplication& application, int64_t passes) {
    const auto main = Main(application);
    return Settles([&] { return main->deliveredPasses() > passes; }, std::chrono::seconds(60));
  }
  // Plays the demo recording with a double click on it and pauses it from the Playback menu; the
  // paused position's first pass has been delivered on return.
  void PlayAndPauseTheDemoRecording(ZQLCocoaApplication& application) {
    const auto main = Main(application);
    const QPoint row = ShowTheDemoRecording(application);
    Xdotool("mousemove " + std::to_string(row.x()) + " " + std::to_string(row.y()) + " click --repeat 2 1");
    ASSERT_TRUE(Settles([&] {
      return main->selectedSource() == FileSessionResource::kResourceKey &&
             File()->GetPlaybackState() == FileSessionResource::kPlaying;
    })) << "the double click plays the recording";
    ASSERT_TRUE(WaitForPlots(application, 2)) << "the recording's map";
    const int64_t passes = main->deliveredPasses();
    ClickMenuItem("Playback", "Pause");
    ASSERT_TRUE(Settles([&] { return File()->GetPlaybackState() == FileSessionResource::kNotPlaying; }));
    ASSERT_TRUE(PassDelivered(application, passes)) << "the paused position's pass";
  }
  // The map's frame as the window draws it next, rows from the bottom.
  std::shared_ptr<RawRgbImage> NextFrame() {
    ZQLCocoaOpenGlView* view = MainVideoView();
    return view ? view->readPixelBuffer(3) : nullptr;
  }
};

TEST_F(ZQLMainWindowSessionBindingTest, APausedRecordingFollowsTheBeamThePanAndTheNarrowbandMethod) {
  RunWindow([&](ZQLCocoaApplication& application) {
    WidenToThePicturesShape(application);
    ASSERT_NO_FATAL_FAILURE(PlayAndPauseTheDemoRecording(application));
    const auto main = Main(application);
    const auto record = MainRecord(application);
    const auto layer = record->GetBeamControlLayer();
    ASSERT_TRUE(layer && Listening()->BeamCount() == 1);
    const std::shared_ptr<ZqBeam> beam = Listening()->GetBeams().begin()->second;

    // The beam dragged away from the tone, then onto it: the paused position's spectrum and
    // level are those of the beam's direction.
    const auto drag = [&](const double(&to)[3]) {
      const std::optional<QPoint> marker = MarkerOnScreen(*layer, beam->Key());
      ASSERT_TRUE(marker);
      const int64_t passes = main->deliveredPasses();
      Drag(*marker, OnScreen(to));
      ASSERT_TRUE(PassDelivered(application, passes)) << "the moved beam's pass";
    };
    const auto tone = [&] { return PeakBetween(main->spectrumPlotController->getCurrentPlotData(), 950, 1050); };
    const auto level = [&] { return BeamLevelIn(layer->GetBeamExtraText()[beam->Key()]); };
    ASSERT_NO_FATAL_FAILURE(drag(kSawtooth));
    ASSERT_TRUE(Settles([&] { return level() && tone(); })) << "the level beside the beam and the spectrum";
    const std::string textAway = layer->GetBeamExtraText()[beam->Key()];
    const double toneAway = *tone();
    ASSERT_NO_FATAL_FAILURE(drag(kTone));
    ASSERT_TRUE(Settles([&] {
      return layer->GetBeamExtraText()[beam->Key()] != textAway && tone() && *tone() > toneAway + 3.0;
    })) << "away: "
        << textAway << ", the tone " << toneAway << " dB; on the tone: " << layer->GetBeamExtraText()[beam->Key()]
        << ", the tone " << tone().value_or(-1000) << " dB";

    // The picture panned with the right button: the map of the new view.
    const auto plotting = record->GetPlottingControllerLayer();
    std::atomic<int> plots{0};
    const ZqScopedConnection counted =
        plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) { plots += plot ? 1 : 0; });
    CameraView* camera = record->GetCameraView();
    const ZqPoint2<float> panBefore = camera->GetPan();
    const QPoint from = OnScreen(kSawtooth);
    const int64_t passes = main->deliveredPasses();
    Xdotool("mousemove " + std::to_string(from.x()) + " " + std::to_string(from.y()) + " mousedown 3 mousemove " +
            std::to_string(from.x() - 60) + " " + std::to_string(from.y() - 20) + " mousemove " +
            std::to_string(from.x() - 120) + " " + std::to_string(from.y() - 40) + " mouseup 3");
    ASSERT_TRUE(Settles([&] { return !(camera->GetPan() == panBefore); })) << "the picture pans";
    ASSERT_TRUE(PassDelivered(application, passes)) << "the panned picture's pass";
    ASSERT_TRUE(Settles([&] { return plots.load() > 0; })) << "a new map";

    // The narrowband method: 500-2000 Hz narrows around its centre of 1000 Hz.
    Visualization().SetFrequencySelection(500.0f, 2000.0f);
    ASSERT_TRUE(Settles([&] { return Visualization().GetFrequencySelection() == std::make_pair(500.0f, 2000.0f); }));
    ASSERT_EQ(Visualization().GetVisualizationMode(), ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
    Click(OnScreen(plotting->selectors.GetFrequencyPlotModeSelectionNextRect()));
    ASSERT_TRUE(Settles([&] {
      return Visualization().GetVisualizationMode() == ZqSoundVisualization::VisualizationModeNarrowbandCapon;
    })) << "the mode button chooses the narrowband method";
    ASSERT_TRUE(Settles([&] {
      const auto [low, high] = Visualization().GetFrequencySelection();
      return std::abs(low - 1000.0f / 1.05f) < 1.0f && std::abs(high - 1050.0f) < 1.0f;
    })) << Visualization().GetFrequencySelection().first
        << " to " << Visualization().GetFrequencySelection().second << " Hz";
    EXPECT_EQ(main->spectrumPlotController->frequencyMode(), BandCentre);
    Click(OnScreen(plotting->selectors.GetFrequencyPlotModeSelectionNextRect()));
    ASSERT_TRUE(Settles([&] {
      return Visualization().GetVisualizationMode() == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum;
    }));
    EXPECT_TRUE(Settles([&] { return main->spectrumPlotController->frequencyMode() == BandEdges; }));
  });
}

TEST_F(ZQLMainWindowSessionBindingTest, TheMapSwitchTakesTheMapOffThePictureAndPutsItBack) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 3)) << "the live map";
    QWidget* window = MainVideoView()->window();
    auto* control = window->findChild<ZQLSegmentedControl*>("plottingSegmentedControl");
    QWidget* panel = window->findChild<QWidget*>("plotterControllerView");
    ASSERT_TRUE(control && panel);
    const auto mapped = [&] { return control->actionGroup()->actions().front()->isChecked(); };
    ASSERT_TRUE(Settles([&] { return control->isEnabled() && mapped() && panel->isVisible(); }))
        << "the switch is on and enabled for the live array";
    const auto frame = NextFrame();
    ASSERT_TRUE(frame);
    EXPECT_GT(MappedShare(*frame, StripsOf(application)), 0.02) << "the map is drawn";

    Click(control->mapToGlobal(control->rect().center()));
    ASSERT_TRUE(Settles([&] {
      return Visualization().GetVisualizationMode() == ZqSoundVisualization::VisualizationModeOff && !mapped() &&
             !panel->isVisible();
    })) << "the click switches the map off";
    double share = 1;
    ASSERT_TRUE(Settles(
        [&] {
          const auto without = NextFrame();
          share = without ? MappedShare(*without, StripsOf(application)) : 1;
          return share < 0.001;
        },
        std::chrono::seconds(10)))
        << "the picture without the map: " << share;

    Click(control->mapToGlobal(control->rect().center()));
    ASSERT_TRUE(Settles([&] {
      return Visualization().GetVisualizationMode() == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum &&
             mapped() && panel->isVisible();
    })) << "a second click puts it back";
    ASSERT_TRUE(WaitForPlots(application, 2));
    ASSERT_TRUE(Settles([&] {
      const auto with = NextFrame();
      return with && MappedShare(*with, StripsOf(application)) > 0.02;
    })) << "the picture with the map again";

    // The narrowband map is switched to delay-and-sum, not off.
    const auto plotting = MainRecord(application)->GetPlottingControllerLayer();
    ZQLCocoaOpenGlView* view = MainVideoView();
    const auto next = plotting->selectors.GetFrequencyPlotModeSelectionNextRect();
    Click(view->mapToGlobal(
        QPoint(int(next.origin.x + next.size.width / 2), view->height() - int(next.origin.y + next.size.height / 2))));
    ASSERT_TRUE(Settles([&] {
      return Visualization().GetVisualizationMode() == ZqSoundVisualization::VisualizationModeNarrowbandCapon;
    }));
    EXPECT_TRUE(mapped());
    Click(control->mapToGlobal(control->rect().center()));
    EXPECT_TRUE(Settles([&] {
      return Visualization().GetVisualizationMode() == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum &&
             mapped();
    })) << "mode "
        << Visualization().GetVisualizationMode();
  });
}

// While a sheet of the main window shows (the camera image's save panel), the playback menu's
// rewind, step and pause items are off; they are back once it has closed.
TEST_F(ZQLMainWindowSessionBindingTest, ThePlaybackMenuItemsAreOffWhileASheetShows) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_NO_FATAL_FAILURE(PlayAndPauseTheDemoRecording(application));
    QMainWindow* window = qobject_cast<QMainWindow*>(MainVideoView()->window());
    ASSERT_NE(window, nullptr);
    std::vector<QAction*> items;
    for (QAction* menu : window->menuBar()->actions()) {
      if (menu->menu() == nullptr || menu->text().remove('&') != "Playback") continue;
      for (QAction* item : menu->menu()->actions()) {
        for (const char* text : {"Rewind", "Step Back", "Pause", "Step Forward"}) {
          if (item->text() == text) items.push_back(item);
        }
      }
    }
    ASSERT_EQ(items.size(), 4u);
    const auto enabled = [&](bool on) {
      return std::all_of(items.begin(), items.end(), [on](QAction* item) { return item->isEnabled() == on; });
    };
    ASSERT_TRUE(Settles([&] { return enabled(true); })) << "a recording's playback items";
    ClickMenuItem("File", "Export Camera Image\u2026");
    QWidget* panel = nullptr;
    ASSERT_TRUE(Settles([&] {
      panel = window->findChild<QWidget*>("exportSavePanel");
      return panel != nullptr && panel->isVisible() && panel->isActiveWindow();
    })) << "the save panel shows over the window";
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(enabled(false)) << "off while the sheet shows";
    Xdotool("key Escape");
    ASSERT_TRUE(Settles([&] {
      const QWidget* open = window->findChild<QWidget*>("exportSavePanel");
      return open == nullptr || !open->isVisible();
    })) << "Escape closes the panel";
    EXPECT_TRUE(Settles([&] { return enabled(true); })) << "on again after it";
  });
}

}  // namespace

}  // namespace zqlmain_window_session_binding_test
