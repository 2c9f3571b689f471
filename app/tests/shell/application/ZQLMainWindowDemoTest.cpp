// The main window over the program's demo simulation, as ./run shows it, on an Xvfb display of
// the test's own with llvmpipe: the live sound map peaks on the demo's 1 kHz tone in the main
// view's read-back and the view draws at most one frame per new map or picture and none while
// the window is minimised, dragging the first beam's marker with xdotool aims the first beam
// elsewhere, the live details show in the source browser at start and their record button
// records the demo's array, a recording double-clicked in the source browser goes to the signal
// path, a scene of a recording is captured and replayed with clicks in the scenes pane, and the
// array browser shows the demo's array.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/application/ZQLCocoaAppWindow.h>
#include <shell/application/ZQLCocoaApplication.h>
#include <shell/application/ZQLPopoverQueryController.h>
#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/arrays/ZQLArrayDiagnosticsController.h>
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/arrays/ZQLSensorPanel.h>
#include <shell/arrays/ZQLSensorView.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/controls/ZQLSegmentedControl.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLAudioTracksView.h>
#include <shell/listening/ZQLBeamformerController.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/listening/ZQLBeamformerSettingsController.h>
#include <shell/listening/ZQLFrequencyPlotBox.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLSpectrumPaths.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/panels/ZQLMainButtonBarController.h>
#include <shell/panels/ZQLSensorViewController.h>
#include <shell/scenes/ZQLSceneModel.h>
#include <shell/scenes/ZQLSceneView.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/services/ZQLDataFlowDebugger.h>
#include <shell/services/ZQLSystemEventsView.h>
#include <shell/services/ZQLTaskViews.h>
#include <shell/timeline/ZQLTimeView.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>
#include <shell/widgets/ZQLPlaceholderView.h>

#include "DemoWindowFixture.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "shell/mainview/PulseSensorRecording.h"
#include "startup/PrecalculatedConfigurationNames.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpeedBounds.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/beamforming/cache/BeamformingCacheSingleton.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/generator/BeamformerConfigGenerator.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/SystemEventHandler.h>
#include <core/engine/ZqEngine.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/scenemodel/SceneManager.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/session/FileSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/ZqFileSessionStateManager.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/task/TaskManager.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/storage/StorageModule.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/array/description/ZqSensorType.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPoint>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <future>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zqlmain_window_demo_test {

namespace {

// The window tests of this program start from the plans measured before.
const bool kSharedFftPlans = ZqSharedFftPlans::Install();

// Where the demo's 1 kHz tone lies in the camera's frame (60 degrees, at the array).
constexpr double kToneX = -1.5;
constexpr double kToneY = 0.5;
constexpr double kToneZ = 5.0;

struct Point {
  double x = 0;
  double y = 0;
};

// The calling thread's nanoseconds on a processor and those it waited for one (the kernel's
// scheduler statistics).
struct ThreadTimes {
  long long ran = 0;
  long long waited = 0;
};
ThreadTimes ThisThreadTimes() {
  std::ifstream statistics("/proc/thread-self/schedstat");
  ThreadTimes times;
  statistics >> times.ran >> times.waited;
  return times;
}

// The calling thread's processor time for a frame of a bare view of `size` drawn alone on this
// display (the median of `frames`): what a frame of that size costs the renderer here. 0 when a
// frame did not come.
long long BareFrameNanoseconds(QSize size, int frames) {
  ZQLCocoaOpenGlView bare;
  bare.resize(size);
  bare.show();
  const auto drawn = [&bare](uint64_t before) {
    return ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return bare.framesDrawn() > before;
        },
        std::chrono::seconds(10));
  };
  if (!drawn(0)) return 0;
  std::vector<long long> costs;
  for (int frame = 0; frame < frames; ++frame) {
    const uint64_t before = bare.framesDrawn();
    const long long ran = ThisThreadTimes().ran;
    bare.requestRedraw();
    if (!drawn(before)) return 0;
    costs.push_back(ThisThreadTimes().ran - ran);
  }
  std::nth_element(costs.begin(), costs.begin() + frames / 2, costs.end());
  return costs[static_cast<size_t>(frames / 2)];
}

// The middle of the reddest pixels (rows from the bottom): the top of the heat map is red.
Point HottestPixel(const RawRgbImage& frame) {
  auto redness = [&](int x, int y) {
    const uint8_t* p =
        frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
    return int(p[0]) - int(p[1]);
  };
  int best = -1000;
  for (int y = 0; y < frame.size.height; ++y) {
    for (int x = 0; x < frame.size.width; ++x) best = std::max(best, redness(x, y));
  }
  double sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < frame.size.height; ++y) {
    for (int x = 0; x < frame.size.width; ++x) {
      if (redness(x, y) >= best - 4) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  return {sumX / count, sumY / count};
}

// A file under the folder whose name ends so, or an empty path.
std::filesystem::path FileEndingIn(const std::filesystem::path& folder, const std::string& ending) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      return entry.path();
    }
  }
  return std::filesystem::path();
}

// Whether the movie being written holds its first frame: its header is written with it.
bool MovieStarted(const std::filesystem::path& writing) {
  std::error_code ignored;
  return !writing.empty() && std::filesystem::file_size(writing, ignored) > 0 && !ignored;
}

class ZQLMainWindowDemoTest : public demo_window_test::DemoWindowTest {
 protected:
  ZQLMainWindowDemoTest() : ZQLMainWindowDemoTest(1920, 1200) {}
  ZQLMainWindowDemoTest(int screenWidth, int screenHeight) : DemoWindowTest(screenWidth, screenHeight) {}

  // Waits, letting the window run, until the main record's sound map has published this many
  // more plots.
  bool WaitForPlots(ZQLCocoaApplication& application, int more) {
    const auto record = MainRecord(application);
    const auto plotting = record ? record->GetPlottingControllerLayer() : nullptr;
    if (!plotting) return false;
    std::atomic<int> plots{0};
    const ZqScopedConnection counted = plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) {
      if (plot) ++plots;
    });
    return ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return plots.load() >= more;
        },
        std::chrono::seconds(90));
  }

  std::shared_ptr<ZQLAudioStackController> AudioStack(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto main = root ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(root->cocoaController) : nullptr;
    return main ? main->audioStackController : nullptr;
  }

  void EndWhileExporting(const std::function<void(ZQLCocoaApplication&)>& end);

  // Clicks with xdotool on the third-octave band of the controller's plot, half-way up its bar,
  // once the plot draws a spectrum whose bar stands there: a click the plot would take as that
  // band's.
  void ClickOnBand(ZQLMeasuremntSpectrumPlotController& spectrum, int band) {
    ZQLSpectrumPlotView* plot = spectrum.plotView;
    ASSERT_NE(plot, nullptr);
    const double centre = ZQLSpectrumPaths::ThirdOctaveBands().centres[band];
    QPoint at;
    double level = 0.0;
    ASSERT_TRUE(Settles(
        [&] {
          if (plot->curves().empty() || plot->curves().front()->renderingMode != ThirdOctaveBands) return false;
          const ZQLFrequencyPlotBox& box = *plot->plotBox();
          const ZQLSpectrumPaths::Bands shown = plot->calculateFrequencyAndDecibelValueFromFrequency(centre, centre);
          if (shown.values.size() != 1) return false;
          level = shown.values.front();
          const double top = box.yForValue(level);
          const double floor = box.yForValue(box.minValue());
          if (floor - top < 8.0) return false;
          at = QPoint(int(std::lround(box.xForFrequencyInHz(centre))), int(std::lround((top + floor) / 2.0)));
          double frequency = box.frequencyInHzForX(at.x());
          double value = box.valueForY(at.y());
          return plot->snapFrequency(frequency, value, *plot->curves().front()) && frequency == centre;
        },
        std::chrono::seconds(30)))
        << "the band's bar stands in the plot, at " << level;
    ASSERT_TRUE(plot->isVisible());
    ClickAt(*plot, at);
  }
};

TEST_F(ZQLMainWindowDemoTest, TheLiveMapPeaksOnTheTonesDirection) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    ASSERT_NE(view, nullptr);
    // Widened by the side panels, so that the video area has the picture's shape again.
    const auto stack = AudioStack(application);
    ASSERT_TRUE(stack && stack->view());
    view->window()->resize(view->window()->width() + stack->view()->width() + application.sourceBrowserPane()->width(),
                           view->window()->height());
    // The controls over it took some of its height: its width follows.
    for (int attempt = 0; attempt < 5 && std::abs(view->width() * 9 - view->height() * 16) > 32; ++attempt) {
      const int wanted = view->window()->width() + view->height() * 16 / 9 - view->width();
      view->window()->resize(wanted, view->window()->height());
      ZqWaitUntil(
          [&] {
            QApplication::processEvents();
            return view->window()->width() == wanted;
          },
          std::chrono::seconds(10));
      // The bars over it take their rows at the new width.
      ASSERT_TRUE(WindowLaidOut(application));
    }
    // A couple of seconds of maps: the running average has settled.
    ASSERT_TRUE(WaitForPlots(application, 60)) << "the demo's map reaches the window";
    const std::shared_ptr<RawRgbImage> frame = view->readPixelBuffer(3);
    ASSERT_TRUE(frame);
    const double width = frame->size.width;
    const double height = frame->size.height;
    ASSERT_NEAR(width / height, 16.0 / 9.0, 0.02) << "the video area keeps the picture's shape";
    const double halfFieldTangent = std::tan(30.0 * M_PI / 180.0);
    const Point tone{(kToneX / kToneZ / halfFieldTangent + 1.0) * width / 2.0,
                     (kToneY / kToneZ / halfFieldTangent * width / height + 1.0) * height / 2.0};
    const Point hottest = HottestPixel(*frame);
    // Within one cell of the 64-microphone map of 14 x 10 points over the picture.
    EXPECT_NEAR(hottest.x, tone.x, width / 13.0) << "hottest at " << hottest.x << ", " << hottest.y;
    EXPECT_NEAR(hottest.y, tone.y, height / 9.0) << "hottest at " << hottest.x << ", " << hottest.y;

    // The view draws when a map or a picture is new, at most once for each: the picture's and
    // the beams' changes between two maps join the next map's frame.
    const auto record = MainRecord(application);
    const auto plotting = record ? record->GetPlottingControllerLayer() : nullptr;
    ASSERT_TRUE(plotting && record->GetCameraView());
    std::atomic<int> maps{0};
    std::atomic<int> pictures{0};
    const ZqScopedConnection mapCount =
        plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) { maps += plot ? 1 : 0; });
    const ZqScopedConnection pictureCount =
        record->GetCameraView()->GetPrimaryCameraImagePlane()->ConnectToVideoFrameTap(
            [&](std::shared_ptr<const RawRgbImage>, std::shared_ptr<const CameraLens>) { ++pictures; });
    // Twenty seconds of maps, and the window's thread's (this one's) processor time meanwhile.
    const uint64_t framesBefore = view->framesDrawn();
    const auto began = std::chrono::steady_clock::now();
    const ThreadTimes timesBefore = ThisThreadTimes();
    ASSERT_TRUE(Settles([&] {
      return std::chrono::steady_clock::now() - began >= std::chrono::seconds(20) && maps.load() >= 60 &&
             pictures.load() >= 2;
    }));
    // Frames first: a map counted after them may not have been drawn yet, never the other way.
    const uint64_t frames = view->framesDrawn() - framesBefore;
    const ThreadTimes timesAfter = ThisThreadTimes();
    const long long elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began).count();
    const uint64_t newMaps = static_cast<uint64_t>(maps.load());
    const uint64_t newItems = newMaps + static_cast<uint64_t>(pictures.load());
    const QSize drawnSize = view->size();

    // Minimised, the window draws none of the maps; restored, it draws again.
    QWidget* window = view->window();
    window->showMinimized();
    ASSERT_TRUE(Settles([&] { return window->isMinimized(); }));
    ASSERT_TRUE(WaitForPlots(application, 2)) << "a frame under way when minimised has ended";
    const uint64_t minimised = view->framesDrawn();
    ASSERT_TRUE(WaitForPlots(application, 15));
    EXPECT_EQ(view->framesDrawn(), minimised) << "frames drawn while minimised";

    // Meanwhile the time a frame of the view's size takes alone, on a bare view.
    const long long bare = BareFrameNanoseconds(drawnSize, 15);
    ASSERT_GT(bare, 0) << "a bare view drew its frames";
    const long long ran = timesAfter.ran - timesBefore.ran;
    const long long had = elapsed - (timesAfter.waited - timesBefore.waited);
    const std::string counts =
        std::to_string(newMaps) + " maps, " + std::to_string(pictures.load()) + " pictures, " + std::to_string(frames) +
        " frames in " + std::to_string(elapsed / 1000000) + " ms; the window's thread ran " +
        std::to_string(ran / 1000000) + " ms and had the processor or slept " + std::to_string(had / 1000000) +
        " ms, a frame alone takes " + std::to_string(bare / 1000) + " us, a frame of the window " +
        std::to_string(frames > 0 ? ran / static_cast<long long>(frames) / 1000 : 0) + " us with what came between";
    std::printf("drawn: %s\n", counts.c_str());
    EXPECT_LE(frames, newItems + 1u) << counts;
    EXPECT_LE(10 * frames, 11 * newMaps) << "at most 1.1 frames per new map: " << counts;
    EXPECT_GE(frames, 20u) << "at least a frame a second: " << counts;
    // A frame for each new map where the renderer keeps up; else at least half the frames that a
    // bare view could have drawn in the time the thread had (its time on the processor and asleep,
    // not that it waited for one): a frame of the window costs about what a bare frame costs (with
    // Mesa, whose presenting dominates), so a machine too busy to give the thread the processor
    // lowers the bound, and a slower drawing fails it.
    // (Under the sanitizer the window's own code between frames is checked and slowed, the bare
    // frame's Mesa is not: the share is scaled there.)
    const double possible =
        std::min(static_cast<double>(newMaps), static_cast<double>(had) / static_cast<double>(bare));
    EXPECT_GE(static_cast<double>(frames), ZqRateBound(possible / 2.0))
        << "at least half the frames the thread's time allowed (" << possible << "): " << counts;
    window->showNormal();
    EXPECT_TRUE(Settles([&] { return view->framesDrawn() > minimised; })) << "the restored window draws";
  });
}

TEST_F(ZQLMainWindowDemoTest, DraggingTheBeamMarkerAimsTheFirstBeam) {
  ZQ_REQUIRE_TOOL("xdotool");
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(WaitForPlots(application, 3));
    const auto record = MainRecord(application);
    const auto beams = record ? record->GetBeamControlLayer() : nullptr;
    ASSERT_TRUE(beams);
    std::vector<ZqRectangle2<float>> markers;
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      markers = beams->GetMarkerRectangles();
      return !markers.empty();
    })) << "the first beam's marker is drawn";
    const std::shared_ptr<ZqBeam> beam = FirstBeam();
    ASSERT_TRUE(beam);
    const auto controllable = beam->GetSpatialController()->GetMainControllable();
    const ZqPoint3<float> before = controllable->GetFocalPoint();
    // Selected, the beam was aimed straight ahead at the target distance (4 m unless stored) and
    // given the band of 1 to 5 kHz.
    EXPECT_EQ(before.x, 0.0f);
    EXPECT_EQ(before.y, 0.0f);
    EXPECT_FLOAT_EQ(before.z, 4.0f);
    const auto equalizer = beam->GetOutputEffectNode()->GetParametricEqualizerConfig();
    ASSERT_TRUE(equalizer);
    EXPECT_DOUBLE_EQ(equalizer->GetHighpassFilter()->GetCutoffFrequency(), 1000.0);
    EXPECT_DOUBLE_EQ(equalizer->GetLowpassFilter()->GetCutoffFrequency(), 5000.0);
    // From the marker's middle (view points, from the top) a quarter of the view to the right.
    const ZqRectangle2<float>& marker = markers.front();
    const QPoint from(int(marker.origin.x + marker.size.width / 2), int(marker.origin.y + marker.size.height / 2));
    DragFromTo(*view, from, from + QPoint(view->width() / 4, 0));
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return controllable->GetFocalPoint().x > before.x + 0.1f;
    })) << "the focal point moved right, from "
        << before.x << ", " << before.y << ", " << before.z << " to " << controllable->GetFocalPoint().x;
  });
}

// The listening panel beside the video shows the demo's first beam as Beam 1, selected, at the
// distance of its focal point from the main picture's camera.
TEST_F(ZQLMainWindowDemoTest, TheListeningPanelShowsTheFirstBeamAndItsFocalDistance) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 3));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto main = root ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(root->cocoaController) : nullptr;
    ASSERT_TRUE(main && main->audioStackController);
    const auto stack = main->audioStackController;
    ASSERT_NE(stack->view(), nullptr);
    EXPECT_TRUE(stack->view()->isVisible());
    std::shared_ptr<ZQLBeamformerController> strip;
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      strip = stack->selectedBeamController();
      return strip != nullptr;
    })) << "the first beam is listed and selected";
    EXPECT_EQ(strip->beamLabel().toStdString(), "Beam 1");
    const std::shared_ptr<ZqBeam> beam = FirstBeam();
    ASSERT_TRUE(beam);
    EXPECT_EQ(strip->beam(), beam);
    const auto record = MainRecord(application);
    const auto lens = record ? record->GetCameraView()->GetCameraLens() : nullptr;
    ASSERT_TRUE(lens);
    const float distance =
        lens->GetVantageDistance(beam->GetSpatialController()->GetMainControllable()->GetFocalPoint());
    EXPECT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return std::abs(stack->beamformerSettingsController()->distance() - distance) < 0.011;
    })) << stack->beamformerSettingsController()->distance()
        << " for " << distance;
  });
}

TEST_F(ZQLMainWindowDemoTest, TheLiveDetailsShowAtStartAndTheirRecordButtonRecordsTheDemosArray) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }))
        << "the demo's array is the live source at start";
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    EXPECT_FALSE(pane->fileBrowserContainerView()->isVisible()) << "the details take the lists' place";
    const auto session = FindModule<RuvodezuCameraModule>(*engine)->GetSession();
    const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
    const std::string array = signalPath->GetSelectedIdentifier();
    const std::string summary = live->detailsField()->text().toStdString();
    EXPECT_NE(summary.find(" @ "), std::string::npos) << "the array's serial and rate: " << summary;
    EXPECT_NE(summary.find("Hz"), std::string::npos) << summary;
    EXPECT_TRUE(live->recordControls()->isVisible());
    const auto manager = FindModule<StorageModule>(*engine)->GetRecordingManager();
    ASSERT_TRUE(manager);

    live->recordControls()->click();
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 3; }))
        << live->controller()->recordingState();
    EXPECT_TRUE(live->recordControls()->isChecked());
    EXPECT_TRUE(manager->IsSourceRecording(array));

    live->recordControls()->click();
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 2; }))
        << live->controller()->recordingState();
    EXPECT_FALSE(live->recordControls()->isChecked());
    EXPECT_TRUE(Settles([&] { return !manager->IsSourceRecording(array); }));

    // Closing leaves the live source and brings the lists back.
    live->closeButton()->click();
    EXPECT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    EXPECT_FALSE(live->isVisible());
    EXPECT_EQ(signalPath->GetSelectedResourceKey(), SignalPathSessionResource::kSourceNone);
  });
}

// The record type "Video" exports the main view's camera picture with its sound as a movie in
// the recordings folder, read back by ffprobe.
TEST_F(ZQLMainWindowDemoTest, TheLiveDetailsVideoRecordTypeWritesAMovieOfTheMainView) {
  ZQ_REQUIRE_TOOL("ffprobe");
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    ASSERT_TRUE(live->recordTypeSegment(1)->isEnabled()) << "the live video export is offered";
    live->recordTypeSegment(1)->click();
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    ASSERT_TRUE(browser);
    const std::filesystem::path folder = browser->recordingFolder();
    ASSERT_FALSE(folder.empty());
    const auto find = [&](const std::string& ending) { return FileEndingIn(folder, ending); };

    live->recordControls()->click();
    EXPECT_EQ(live->controller()->recordingState(), 3) << "the export starts on the click";
    EXPECT_TRUE(live->recordControls()->isChecked());
    // The movie's header is written with its first frame; the frames and sound made until the
    // stop follow it (the stop writes everything queued): a longer export only lengthens the stop.
    ASSERT_TRUE(Settles([&] { return MovieStarted(find(".mp4_r.tmp")); }));
    live->recordControls()->click();
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 2; }))
        << live->controller()->recordingState();
    const std::filesystem::path movie = find(".mp4");
    ASSERT_FALSE(movie.empty()) << "no movie in " << folder;
    EXPECT_EQ(zqtest::RunForOutput("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                                   "-of csv=p=0 " +
                                   zqtest::Quoted(movie.string()))
                  .output,
              "h264,1920,1080\n");
    EXPECT_EQ(zqtest::RunForOutput("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,channels -of "
                                   "csv=p=0 " +
                                   zqtest::Quoted(movie.string()))
                  .output,
              "aac,2\n");
  });
}

// The program ends while the live details export a movie: the end completes the movie, so what
// was filmed is kept. `end` ends the program as a closed window or a SIGTERM does.
void ZQLMainWindowDemoTest::EndWhileExporting(const std::function<void(ZQLCocoaApplication&)>& end) {
  ZQ_REQUIRE_TOOL("ffmpeg");
  std::filesystem::path folder;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    live->recordTypeSegment(1)->click();
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    ASSERT_TRUE(browser);
    folder = browser->recordingFolder();
    ASSERT_FALSE(folder.empty());
    live->recordControls()->click();
    ASSERT_EQ(live->controller()->recordingState(), 3);
    ASSERT_TRUE(Settles([&] { return MovieStarted(FileEndingIn(folder, ".mp4_r.tmp")); }));
    end(application);
  });
  ASSERT_FALSE(folder.empty());
  const std::filesystem::path movie = FileEndingIn(folder, ".mp4");
  ASSERT_FALSE(movie.empty()) << "no movie in " << folder;
  EXPECT_TRUE(FileEndingIn(folder, ".mp4_r").empty());
  EXPECT_TRUE(FileEndingIn(folder, ".mp4_r.tmp").empty());
  const zqtest::CommandResult decode =
      zqtest::Run("ffmpeg -nostdin -v error -i " + zqtest::Quoted(movie.string()) + " -f null -");
  EXPECT_EQ(decode.exitCode, 0) << decode.output;
  EXPECT_EQ(decode.output, "");
}

TEST_F(ZQLMainWindowDemoTest, ClosingTheWindowWhileExportingAVideoKeepsTheMovie) {
  EndWhileExporting([](ZQLCocoaApplication& application) { application.appWindow()->close(); });
}

// quitNow is how SIGINT and SIGTERM end the program.
TEST_F(ZQLMainWindowDemoTest, EndingOnASignalWhileExportingAVideoKeepsTheMovie) {
  EndWhileExporting([](ZQLCocoaApplication& application) { application.quitNow(); });
}

// The opened recording's pre-calculation as seen when its sources change, before the first map
// of it: the names of the configurations that the cache lacks then.
struct PrecalculationWatch {
  std::mutex mutex;
  bool seen = false;
  std::vector<std::string> missing;
};

TEST_F(ZQLMainWindowDemoTest, ARecordingDoubleClickedInTheBrowserGoesToTheSignalPath) {
  const ZqTestTempFolder cacheFolder;
  BeamformingCacheSingleton emptyCache(cacheFolder.Path(), "opened-recording");
  std::optional<BeamformingCacheSingleton::ScopedOverride> useEmptyCache;
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 1)) << "the live demo runs first";
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    // The live details give way to the lists.
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    pane->liveDetailsPane()->closeButton()->click();
    ASSERT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    ASSERT_TRUE(browser);
    const std::string folder = browser->recordingFolder();
    ASSERT_FALSE(folder.empty());
    // The demo simulation is a recording as the product plays it.
    const std::filesystem::path recording = std::filesystem::path(folder) / "Demo.zqsimulation";
    demo_window_test::PlaceDemoSimulation(folder);
    ZQLFileBrowserView* view = pane->fileBrowserView();
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return view->fileListModel()->rowCount() == 1;
    })) << "the folder watch lists the new recording";
    // The live demo has made the configurations of its geometry, which the recording shares: an
    // empty configuration cache shows what the opening makes.
    // It stays in place until the engine has gone: its threads may ask for it until then.
    useEmptyCache.emplace(emptyCache);
    const auto opened =
        FindModule<RuvodezuCameraModule>(*engine)->GetSession()->GetSessionResource<FileSessionResource>();
    ASSERT_TRUE(opened);
    const auto watch = std::make_shared<PrecalculationWatch>();
    const ZqScopedConnection watching = ZqScopedConnection::Create(
        opened->sourcesChangedSignal.connect([watch, weak = std::weak_ptr<FileSessionResource>(opened), &emptyCache] {
          const auto file = weak.lock();
          const auto synchronizer = file ? file->GetStreamDataSynchronizer() : nullptr;
          if (!synchronizer || synchronizer->GetSyncedSources().empty()) return;
          std::vector<std::string> missing;
          for (const std::string& name :
               PrecalculatedConfigurationNames(*synchronizer->GetSyncedSources().front().source)) {
            if (!emptyCache.GetCachedBeamformingConfig(name)) missing.push_back(name);
          }
          const std::lock_guard<std::mutex> lock(watch->mutex);
          if (watch->seen) return;
          watch->seen = true;
          watch->missing = std::move(missing);
        }));
    const QPoint at = view->visualRect(view->fileListModel()->index(0)).topLeft() + QPoint(20, 10);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
      QMouseEvent event(type, QPointF(at), QPointF(at), QPointF(view->viewport()->mapToGlobal(at)), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::MouseButtons() : Qt::MouseButtons(Qt::LeftButton),
                        Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &event);
    }
    const auto session = FindModule<RuvodezuCameraModule>(*engine)->GetSession();
    const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
    const auto file = session->GetSessionResource<FileSessionResource>();
    ASSERT_TRUE(signalPath && file);
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return signalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey;
    })) << "the signal path takes the recording";
    EXPECT_EQ(browser->openedFile(), recording.string());
    EXPECT_EQ(file->GetFilePath(), recording.string()) << "the file playback opened it";
    EXPECT_EQ(signalPath->GetSelectedIdentifier(),
              file->GetStreamDataSynchronizer()->GetSyncedSources().front().source->GetUniqueIdentifier());
    {
      const std::lock_guard<std::mutex> lock(watch->mutex);
      ASSERT_TRUE(watch->seen) << "the recording's sources were announced";
      EXPECT_EQ(watch->missing, std::vector<std::string>())
          << "the opening pre-calculates the beamforming configurations of the recording's geometry";
    }
    // It plays: the audio clock moves the read position on.
    EXPECT_EQ(file->GetPlaybackState(), FileSessionResource::kPlaying);
    const int64_t first = file->GetReadPosition().GetNanoSeconds();
    EXPECT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return file->GetReadPosition().GetNanoSeconds() > first + 200'000'000;
    })) << "playback advances";
  });
}

// A recording left and opened again offers the state it was left in.
TEST_F(ZQLMainWindowDemoTest, ARecordingOpenedAgainOffersItsSavedState) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    ASSERT_TRUE(browser && browser->fileSessionStateManager());
    const std::string folder = browser->recordingFolder();
    demo_window_test::PlaceDemoSimulation(folder);
    const std::string recording = (std::filesystem::path(folder) / "Demo.zqsimulation").string();
    const auto query = [&] {
      ZQLPopoverQueryController* found = nullptr;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (found == nullptr) found = window->findChild<ZQLPopoverQueryController*>("fileSessionStatePopoverQuery");
      }
      return found;
    };
    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] { return browser->openedFile() == recording; }));
    EXPECT_EQ(query(), nullptr) << "never left: nothing to offer";
    browser->selectNoSource();
    ASSERT_TRUE(browser->fileSessionStateManager()->Load(recording)) << "leaving saves the state";
    ASSERT_TRUE(Settles([&] { return !browser->detailsViewIsShown(); }));

    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] { return browser->openedFile() == recording && query() != nullptr; }));
    EXPECT_EQ(query()->actionName().toStdString(), "Restore");
    EXPECT_EQ(query()->description().toStdString(),
              "Load playback, beam and equalizer states from the last time this recording was open?");
    query()->actionButtonClicked();
    EXPECT_EQ(browser->openedFile(), recording) << "the restored recording keeps playing";
  });
}

// A scene of a recording, clicked through in the scenes pane of the file details: "New Scene",
// "Capture" in its dialog, the countdown with the playback bar locked, the capture while the
// first beam's marker is dragged, then "Close Scene", where a click on a band of the spectrum
// sets the equaliser's band, and a click on the scene's row, which replays it with only playback
// and time jumps left to the user: the spectrum then takes no clicks. A scene stored with two
// sources of the recording replays both sources' beams as the recording plays on.
TEST_F(ZQLMainWindowDemoTest, ASceneIsCapturedAndReplayedWithClicksInTheScenesPane) {
  ZQ_REQUIRE_TOOL("xdotool");
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    const auto bar = std::dynamic_pointer_cast<ZQLMainButtonBarController>(root->mainController);
    const auto timeline = std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController);
    ASSERT_TRUE(browser && bar && timeline);
    const std::string folder = browser->recordingFolder();
    demo_window_test::PlaceDemoSimulation(folder);
    const std::string recording = (std::filesystem::path(folder) / "Demo.zqsimulation").string();
    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] { return pane->fileDetailsPane() != nullptr && pane->fileDetailsPane()->isVisible(); }));
    ZQLScenesPane* scenes = pane->fileDetailsPane()->scenesPane();
    ZQLScenesController& controller = scenes->controller();
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::List; })) << "the list is read";
    EXPECT_TRUE(controller.scenes().empty());
    const auto file =
        FindModule<RuvodezuCameraModule>(*engine)->GetSession()->GetSessionResource<FileSessionResource>();
    const auto [start, stop, current] = file->GetStartStopCurrentTimestamp();
    (void)current;
    ASSERT_GT((stop - start).GetSeconds(), 4.0);
    const ZqTimestamp from = start.TimestampOffsetByNanoseconds(500'000'000);
    const ZqTimestamp to = start.TimestampOffsetByNanoseconds(3'500'000'000);
    bar->markerAreaSelected(from, to);

    // "Capture" in the dialog as soon as it shows.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = scenes->findChild<QDialog*>("captureNewSceneDialog");
      if (dialog == nullptr || dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed()) return;
      answer.stop();
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == "Capture") ClickAt(*button, button->rect().center());
      }
    });
    answer.start();
    // The sum weighting cannot stay while the scene is made: fast takes its place.
    bar->sumClick();
    ASSERT_TRUE(bar->timeWeightingControls->isSelected(3));
    QPushButton* newScene = scenes->newSceneButton();
    ClickAt(*newScene, newScene->rect().center());
    ASSERT_TRUE(
        Settles([&] { return controller.state() == ZQLScenesController::Countdown; }, std::chrono::seconds(20)));
    ASSERT_EQ(controller.scenes().size(), 1u);
    EXPECT_EQ(controller.scenes().front().information->name, from.ToFileNameFriendlyUtcString(0));
    EXPECT_EQ(pane->sceneEditorPlaceholderView()->view(), scenes->sceneCreatedView());
    // Counting down: the playback waits and the timeline takes no selections.
    EXPECT_FALSE(bar->playbackControls->isSegmentEnabled(2));
    EXPECT_FALSE(bar->volumeSlider->isEnabled());
    EXPECT_FALSE(timeline->overlayView()->selectionEnabled());
    // The playback stops (its state is reported as the session gets to it, which a busy machine
    // may put off).
    EXPECT_TRUE(Settles([&] { return file->GetPlaybackState() == FileSessionResource::kNotPlaying; }))
        << "playback stopped for the countdown";
    EXPECT_TRUE(bar->timeWeightingControls->isSelected(1));
    EXPECT_FALSE(bar->timeWeightingControls->isSegmentEnabled(3));
    // The beams can be set up while counting down and capturing.
    const std::shared_ptr<ZqBeam> beam = FirstBeam();
    ASSERT_TRUE(beam);
    const auto controllable = beam->GetSpatialController()->GetMainControllable();
    const ZqPoint3<float> before = controllable->GetFocalPoint();
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    const auto beams = MainRecord(application)->GetBeamControlLayer();
    const auto markers = beams->GetMarkerRectangles();
    ASSERT_FALSE(markers.empty()) << "the first beam's marker is drawn";
    const ZqRectangle2<float>& marker = markers.front();
    const QPoint at(int(marker.origin.x + marker.size.width / 2), int(marker.origin.y + marker.size.height / 2));
    DragAtOnceFromTo(*view, at, at + QPoint(view->width() / 4, 0));
    EXPECT_TRUE(Settles([&] { return controllable->GetFocalPoint().x > before.x + 0.1f; }, std::chrono::seconds(20)))
        << "the drag aims the beam while the scene is made";

    ASSERT_TRUE(
        Settles([&] { return controller.state() == ZQLScenesController::Capturing; }, std::chrono::seconds(10)));
    EXPECT_TRUE(bar->playbackControls->isSegmentEnabled(2)) << "play/pause stays";
    EXPECT_FALSE(bar->playbackControls->isSegmentEnabled(0)) << "no rewind while capturing";
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::Scene; }, std::chrono::seconds(20)))
        << "the capture ends with the range";
    const auto captured = controller.scenes().front().information->scene;
    ASSERT_TRUE(captured);
    EXPECT_TRUE(captured->Has("ZqSpatialProcessingGraphState")) << "the key frame";
    EXPECT_EQ(captured->GetStartTime(), from);
    ASSERT_TRUE(Settles([&] { return !controller.backgroundWorkRunning(); }));
    ASSERT_TRUE(Settles([&] { return controller.scenes().front().model->thumbNail() != nullptr; }))
        << "the new row's thumbnail from one frame of the demo's camera, read while the range played";
    EXPECT_EQ(controller.scenes().front().model->thumbNail()->size.width, ZQLSceneModel::kThumbnailWidth);
    const std::filesystem::path stored = FileEndingIn(std::filesystem::path(folder), ".zqscene");
    EXPECT_FALSE(stored.empty()) << "the scene is stored beside the recording";

    // Closed, the beam aimed elsewhere, then a click on the row: the replay aims it as captured.
    ASSERT_TRUE(Settles([&] { return scenes->exportPanel() != nullptr && scenes->exportPanel()->isVisible(); }))
        << "the export panel opens at the new scene";
    scenes->exportPanel()->close();
    EXPECT_EQ(pane->sceneEditorPlaceholderView()->view(), scenes->sceneEditView()) << "above the list";
    EXPECT_EQ(scenes->sceneEditViewLabel()->text().toStdString(),
              "Scene \"" + from.ToFileNameFriendlyUtcString(0) + "\"");
    QPushButton* close = scenes->closeSceneButton();
    ASSERT_TRUE(close->isVisible());
    ClickAt(*close, close->rect().center());
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::List; }));
    EXPECT_EQ(pane->sceneEditorPlaceholderView()->view(), nullptr);
    EXPECT_EQ(pane->sceneEditorPlaceholderView()->height(), 0) << "slid out of sight";
    EXPECT_TRUE(bar->volumeSlider->isEnabled());
    EXPECT_TRUE(bar->timeWeightingControls->isSegmentEnabled(3)) << "the list frees the sum again";
    // Listed, the spectrum in third-octave bands ("1/3 Oct", the middle segment of its view
    // mode), a click on its 1 kHz band sets the equaliser's band.
    const auto spectrum = AudioStack(application)->spectrumPlotController();
    const ZQLSpectrumPaths::BandTable& thirds = ZQLSpectrumPaths::ThirdOctaveBands();
    EXPECT_FALSE(spectrum->disableEvents());
    ZQLSegmentedControl* viewMode = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (viewMode == nullptr) viewMode = window->findChild<ZQLSegmentedControl*>("viewModeSegmentedControl");
    }
    ASSERT_NE(viewMode, nullptr);
    ClickAt(*viewMode, viewMode->rect().center());
    ASSERT_TRUE(Settles([&] { return spectrum->renderingMode() == ThirdOctaveBands; }));
    ASSERT_NO_FATAL_FAILURE(ClickOnBand(*spectrum, 16));
    ASSERT_TRUE(spectrum->eqConfig());
    EXPECT_FLOAT_EQ(spectrum->eqConfig()->GetHighpassFilter()->GetCutoffFrequency(), thirds.edges[16]);
    EXPECT_FLOAT_EQ(spectrum->eqConfig()->GetLowpassFilter()->GetCutoffFrequency(), thirds.edges[17]);
    const ZqPoint3<float> elsewhere{-3.0f, 2.0f, 4.0f};
    controllable->SetFocalPoint(elsewhere);
    QTableView* table = scenes->table();
    ClickAt(*table->viewport(), table->visualRect(table->model()->index(0, 0)).center());
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::Scene; }));
    EXPECT_FALSE(bar->volumeSlider->isEnabled()) << "replaying: playback and time jumps only";
    EXPECT_FALSE(timeline->overlayView()->selectionEnabled());
    EXPECT_EQ(bar->selectionStartTime(), from) << "the scene's range is selected";
    EXPECT_EQ(bar->selectionEndTime(), to);
    const auto replayed = FirstBeam();
    ASSERT_TRUE(replayed);
    const ZqPoint3<float> aimed = replayed->GetSpatialController()->GetMainControllable()->GetFocalPoint();
    EXPECT_NEAR(aimed.y, before.y, 0.5f) << "the captured aim, not the one set after the capture";
    EXPECT_NE(aimed.x, elsewhere.x);
    // Replaying, the spectrum takes no clicks: one on the 2 kHz band leaves the equaliser's band.
    EXPECT_TRUE(spectrum->disableEvents());
    ASSERT_TRUE(spectrum->eqConfig());
    const float highpass = spectrum->eqConfig()->GetHighpassFilter()->GetCutoffFrequency();
    const float lowpass = spectrum->eqConfig()->GetLowpassFilter()->GetCutoffFrequency();
    ASSERT_NO_FATAL_FAILURE(ClickOnBand(*spectrum, 19));
    Spin();
    const float highpassAfter = spectrum->eqConfig()->GetHighpassFilter()->GetCutoffFrequency();
    const float lowpassAfter = spectrum->eqConfig()->GetLowpassFilter()->GetCutoffFrequency();
    EXPECT_NEAR(highpassAfter, highpass, 1.0f);
    EXPECT_NEAR(lowpassAfter, lowpass, 1.0f);
    EXPECT_NE(std::make_pair(highpassAfter, lowpassAfter), std::make_pair(thirds.edges[19], thirds.edges[20]));

    // The row's times follow the main time display: UTC, then local time without " UTC".
    ZQLTimeView* time = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (time == nullptr) time = window->findChild<ZQLTimeView*>("timeView");
    }
    ASSERT_NE(time, nullptr);
    const auto timesText = [&] { return scenes->rowView(0)->sceneTimeField1()->text().toStdString(); };
    time->setActiveTimeMode(0);
    EXPECT_TRUE(timesText().ends_with(" UTC")) << timesText();
    time->setActiveTimeMode(1);
    EXPECT_FALSE(timesText().ends_with(" UTC")) << timesText();
    EXPECT_NE(timesText().find(" to "), std::string::npos) << timesText();

    // A scene stored beside it with two sources of the recording, each with a beam's track of its
    // own, over the whole recording.
    const std::string played =
        file->GetStreamDataSynchronizer()->GetSyncedSources().front().source->GetUniqueIdentifier();
    const std::vector<std::pair<std::string, ZqPoint3<float>>> tracks = {{"scene-left", {-1.5f, 0.5f, 5.0f}},
                                                                         {"scene-right", {1.5f, -0.5f, 5.0f}}};
    {
      SceneManager seeding(recording);
      seeding.LoadScenesInformation();
      auto information = std::make_shared<ZqScene::ZqSceneInformation>("two sources", "", start, stop, "");
      information->scene = ZqScene::CreateEmpty();
      information->scene->SetName("two sources");
      information->scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
      // Beside them one of a recording that is not played: it is left out.
      for (const auto& [key, aim] :
           {tracks[0], tracks[1], std::make_pair(std::string("elsewhere"), tracks[0].second)}) {
        information->scene
            ->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray,
                                                    key == "elsewhere" ? "another recording" : played},
                                 start, stop)
            ->CreateAndAddAudioTrack(key, start, stop)
            ->AddState(std::make_shared<SpatialControllerState>(
                SpatialControllerState::Points{{"main", SpatialControllerState::Point{"RegularSteering", aim}}}));
      }
      seeding.AddScene(information);
    }

    // Opened again, the recording lists the stored scenes with a thumbnail of one camera frame.
    browser->selectNoSource();
    ASSERT_TRUE(Settles([&] { return !browser->detailsViewIsShown(); }));
    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] {
      const auto& rows = controller.scenes();
      return controller.state() == ZQLScenesController::List && rows.size() == 2 &&
             std::all_of(rows.begin(), rows.end(), [](const ZQLScenesController::Row& row) {
               return row.loaded && row.model->thumbNail() != nullptr;
             });
    })) << "the rows' thumbnails";
    for (const auto& row : controller.scenes()) {
      EXPECT_EQ(row.model->thumbNail()->size.width, ZQLSceneModel::kThumbnailWidth);
    }

    // A click on the two sources' row replays both beams while the recording plays, frame after
    // frame, each aimed as its track says.
    int twoSources = -1;
    for (size_t row = 0; row < controller.scenes().size(); ++row) {
      if (controller.scenes()[row].information->name == "two sources") twoSources = static_cast<int>(row);
    }
    ASSERT_GE(twoSources, 0);
    // The first click may only close the offer of the state the recording was left in.
    bool replaying = false;
    for (int click = 0; click < 3 && !replaying; ++click) {
      ClickAt(*table->viewport(), table->visualRect(table->model()->index(twoSources, 0)).center());
      replaying = Settles([&] { return controller.state() == ZQLScenesController::Scene; }, std::chrono::seconds(5));
    }
    ASSERT_TRUE(replaying);
    if (file->GetPlaybackState() != FileSessionResource::kPlaying) file->StartReading();
    const int64_t activated = file->GetReadPosition().GetNanoSeconds();
    ASSERT_TRUE(Settles([&] { return file->GetReadPosition().GetNanoSeconds() > activated + 500'000'000; }))
        << "the recording plays on";
    const auto graph = FindModule<RuvodezuCameraModule>(*engine)->GetSignalPath();
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->BeamCount(), 2u);
    for (const auto& [key, aim] : tracks) {
      const auto beam = graph->HasBeam(key) ? graph->GetBeam(key) : nullptr;
      ASSERT_TRUE(beam) << key << " is replayed";
      const ZqPoint3<float> at = beam->GetSpatialController()->GetMainControllable()->GetFocalPoint();
      EXPECT_NEAR(at.x, aim.x, 1e-3f) << key;
      EXPECT_NEAR(at.y, aim.y, 1e-3f) << key;
      EXPECT_NEAR(at.z, aim.z, 1e-3f) << key;
    }
  });
}

// At start the live details picture the demo's array (an array without pictures leaves the room
// to the rest); the picture of the shown source's arrays under the left panel gives them its
// room, since it would show the same array twice.
TEST_F(ZQLMainWindowDemoTest, TheArrayBrowserShowsTheDemosArrayAtStart) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    ZQLArrayBrowserView* column = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      for (auto* found : window->findChildren<ZQLArrayBrowserView*>("arrayBrowserView")) {
        if (!pane->isAncestorOf(found)) column = found;
      }
    }
    ASSERT_NE(column, nullptr);
    for (ZQLArrayBrowserView* browser : {pane->liveDetailsPane()->arrayBrowserView(), column}) {
      EXPECT_TRUE(Settles([&] {
        return browser->groupLayers().size() == 1 && !browser->groupLayers()[0]->elements().empty();
      })) << "the simulated array has its page";
      EXPECT_TRUE(browser->nextArrow().hidden);
    }
    ZQLArrayBrowserView* live = pane->liveDetailsPane()->arrayBrowserView();
    bool pictured = false;
    for (const QImage& image : live->groupLayers()[0]->images()) pictured = pictured || !image.isNull();
    EXPECT_EQ(live->isVisible(), pictured);
    EXPECT_FALSE(column->isVisible()) << "the details show the array; the room goes to them";
  });
}

TEST_F(ZQLMainWindowDemoTest, TheArraysMenuOpensTheHealthCheckOfTheShownArrayOnTheMainWindow) {
  RunWindow([&](ZQLCocoaApplication&) {
    QMenu* menu = nullptr;
    QMainWindow* main = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (menu == nullptr) menu = window->findChild<QMenu*>("arraysMenu");
      if (main == nullptr) main = qobject_cast<QMainWindow*>(window);
    }
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(main, nullptr);
    // Beside the Simulator menu.
    const QList<QAction*> bar = main->menuBar()->actions();
    const qsizetype at = bar.indexOf(menu->menuAction());
    ASSERT_GE(at, 0);
    ASSERT_LT(at + 1, bar.size());
    EXPECT_EQ(bar[at + 1]->text().toStdString(), "Simulator");
    ASSERT_EQ(menu->actions().size(), 3);
    QAction* healthCheck = menu->actions()[0];
    EXPECT_EQ(healthCheck->text().toStdString(), "Array Health Check...");
    // The demo's array is shown live: the entry comes on when the menu opens.
    EXPECT_TRUE(ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          emit menu->aboutToShow();
          return healthCheck->isEnabled();
        },
        std::chrono::seconds(90)));
    // The simulated array runs current firmware.
    EXPECT_FALSE(menu->actions()[1]->isEnabled());
    healthCheck->trigger();
    auto* sheet = main->findChild<QDialog*>("ZQLArrayDiagnosticsController");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();
  });
}

TEST_F(ZQLMainWindowDemoTest, TheBrowsersHealthCheckEntryOpensOneSheetForTheLiveArrayOnTheMainWindow) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    QPushButton* item = pane->arrayDiagnosticsItem();
    ASSERT_TRUE(Settles([&] { return item->isEnabled(); })) << "the demo's array is the shown live source";
    item->click();
    QPointer<QDialog> sheet = pane->arrayDiagnosticsController();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), pane->window()) << "a sheet of the main window";
    EXPECT_GE(pane->arrayDiagnosticsController()->arraySelector()->count(), 1) << "it lists the live array";
    item->click();
    EXPECT_EQ(pane->arrayDiagnosticsController(), sheet.data()) << "one health check at a time";
    sheet->reject();
    ASSERT_TRUE(Settles([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return sheet.isNull();
    })) << "the closed sheet is let go";
    item->click();
    ASSERT_NE(pane->arrayDiagnosticsController(), nullptr) << "and the entry opens a new one";
    pane->arrayDiagnosticsController()->reject();
    // Leaving the live source disables the entry.
    pane->liveDetailsPane()->closeButton()->click();
    EXPECT_TRUE(Settles([&] { return !item->isEnabled(); }));
  });
}

TEST_F(ZQLMainWindowDemoTest, TheBrowserShowsTheSystemEventsAndTheTasksAndTheViewMenuOpensTheDataFlowDebugger) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    auto* main = qobject_cast<QMainWindow*>(pane->window());
    ASSERT_NE(main, nullptr);
    QWidget* events = pane->systemEventsViewPlaceholder()->view();
    QWidget* tasks = pane->taskManagerView()->view();
    ASSERT_NE(events, nullptr);
    ASSERT_NE(tasks, nullptr);
    EXPECT_EQ(events->window(), main);
    EXPECT_EQ(tasks->window(), main);

    // An event of the engine's main module becomes a row; its firmware action opens the
    // firmware sheet on the main window.
    SystemEventHandler::SystemError firmware;
    firmware.key = std::string(ZQLSystemEventsView::kFirmwareUpgradeKey) + ".Spiral 7";
    std::snprintf(firmware.title, sizeof(firmware.title), "%s", "Firmware upgrade required");
    firmware.message = "Spiral 7 runs old firmware.";
    ZqEngine::GetMainModule().AddSystemError(firmware);
    ZQLSystemEvent* row = nullptr;
    EXPECT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      row = nullptr;
      // The rows are plain widgets: found by their class.
      for (QWidget* child : events->findChildren<QWidget*>()) {
        auto* shown = dynamic_cast<ZQLSystemEvent*>(child);
        if (shown != nullptr && shown->titleText() == "Firmware upgrade required") row = shown;
      }
      return row != nullptr && events->isVisible();
    })) << "the event is listed in the browser";
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->actionButtonActive());
    row->actionButton()->click();
    auto* sheet = main->findChild<QDialog*>("ZQLArrayFirmwareUpdateController");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    sheet->reject();

    // A task of the engine's task manager shows in the task bar.
    ZQLTaskManagerController* bar = application.taskManagerController();
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(tasks->isVisible()) << "no task, no bar";
    // The task ends when the body does, whatever failed.
    struct Release {
      std::promise<TaskManager::Outcome> promise;
      bool released = false;
      void operator()() {
        if (!released) promise.set_value({true, ""});
        released = true;
      }
      ~Release() { (*this)(); }
    } release;
    auto outcome = release.promise.get_future().share();
    TaskManager* manager = FindModule<TaskManager>(*application.zqEngine());
    ASSERT_NE(manager, nullptr);
    manager->RunSynchronousTask("Export scene", TaskManager::ManagedTask::kTaskTypeScene,
                                [outcome](auto, auto) { return outcome.get(); });
    EXPECT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return tasks->isVisible() && bar->descriptionText().rfind("Running 1 task", 0) == 0;
    })) << bar->descriptionText();
    // Ended before the window closes: a running task would make closing ask first.
    release();
    EXPECT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return !manager->HasRunningTasks();
    }));

    // The View menu's entry opens one debugger window over the session.
    auto* item = main->findChild<QAction*>("dataFlowDebuggerMenuItem");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text().toStdString(), "Data Flow Debugger...");
    item->trigger();
    ZQLDataFlowDebugger* debugger = application.dataFlowDebugger();
    ASSERT_NE(debugger, nullptr);
    EXPECT_TRUE(debugger->isWindow());
    EXPECT_TRUE(debugger->isVisible());
    item->trigger();
    EXPECT_EQ(application.dataFlowDebugger(), debugger) << "one window at a time";
  });
}

// The main window on a laptop's screen of 1400 x 900.
class ZQLMainWindowSmallScreenTest : public ZQLMainWindowDemoTest {
 protected:
  ZQLMainWindowSmallScreenTest() : ZQLMainWindowDemoTest(1400, 900) {}
};

// The window opens as wide as it was before the listening panel and fits the screen; the panel
// takes its width from the video area, not from the screen.
TEST_F(ZQLMainWindowSmallScreenTest, TheWindowOpensAtItsFormerWidthInsideTheScreen) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 1));
    ZQLCocoaOpenGlView* video = MainVideoView(application);
    ASSERT_NE(video, nullptr);
    QWidget* window = video->window();
    const auto stack = AudioStack(application);
    ASSERT_TRUE(stack && stack->view());
    EXPECT_EQ(window->width(), 1280);
    EXPECT_EQ(window->height(), 771);
    const QRect screen = window->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(window->frameGeometry()))
        << "window " << window->frameGeometry().width() << " x " << window->frameGeometry().height() << " on "
        << screen.width() << " x " << screen.height();
    const QRect panel(stack->view()->mapTo(window, QPoint(0, 0)), stack->view()->size());
    EXPECT_TRUE(window->rect().contains(panel)) << "panel from " << panel.left() << " to " << panel.right();
    EXPECT_GE(video->width(), window->width() - panel.width() - application.sourceBrowserPane()->width() - 2)
        << "the video takes the rest of the width";
  });
}

// Every control that the listening panel shows lies inside the panel: none runs past its right
// edge or under another row.
TEST_F(ZQLMainWindowSmallScreenTest, EveryListeningPanelControlLiesInsideThePanel) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 1));
    const auto stack = AudioStack(application);
    ASSERT_TRUE(stack && stack->view());
    ASSERT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return stack->selectedBeamController() != nullptr;
    })) << "the first beam is listed";
    QApplication::processEvents();
    QWidget* panel = stack->view();
    int checked = 0;
    for (QWidget* child : panel->findChildren<QWidget*>()) {
      if (child->isWindow() || !child->isVisible()) continue;
      const QRect inPanel(child->mapTo(panel, QPoint(0, 0)), child->size());
      EXPECT_TRUE(panel->rect().contains(inPanel))
          << child->metaObject()->className() << " \"" << child->objectName().toStdString() << "\" at "
          << inPanel.left() << ", " << inPanel.top() << " to " << inPanel.right() << ", " << inPanel.bottom()
          << " in a panel of " << panel->width() << " x " << panel->height();
      ++checked;
    }
    for (const char* name : {"beamTypePopup", "singleMicListenButton", "distanceSlider", "distanceLabel", "panKnob",
                             "panText", "stripNameLabel", "deleteBeamButton", "volumeSlider"}) {
      const QWidget* control = panel->findChild<QWidget*>(name);
      ASSERT_NE(control, nullptr) << name;
      EXPECT_TRUE(control->isVisible()) << name;
      EXPECT_GT(control->width(), 0) << name;
    }
    EXPECT_GT(checked, 20);
  });
}

// Opens the first beam's "Sound tuning" and waits until its animation has ended.
void OpenSoundTuning(ZQLAudioStackController& stack) {
  ASSERT_TRUE(ZqWaitUntil([&] {
    QApplication::processEvents();
    return stack.selectedBeamController() != nullptr;
  })) << "the first beam is listed";
  ZQLParametricEqualizerController* equaliser = stack.parametericEqualizerController();
  ASSERT_NE(equaliser, nullptr);
  const auto settled = [&] {
    return ZqWaitUntil([&] {
      QApplication::processEvents();
      return equaliser->closingConstraint() == nullptr ||
             equaliser->closingConstraint()->state() != QAbstractAnimation::Running;
    });
  };
  ASSERT_TRUE(settled());
  if (equaliser->disclosureIsClosed()) {
    equaliser->toggleDisclosure();
    ASSERT_TRUE(settled());
  }
  ASSERT_FALSE(equaliser->disclosureIsClosed());
  QApplication::processEvents();
}

// The listening stack shows whole: no scroll bar, the spectrum plot wholly in view at a usable
// height, the open equaliser and the first beam's strip whole inside the panel.
void ExpectTheWholeStackWithoutScrolling(ZQLAudioStackController& stack) {
  QWidget* window = stack.view()->window();
  ZQLParametricEqualizerController* equaliser = stack.parametericEqualizerController();
  ZQLSpectrumPlotView* plot = stack.spectrumPlotView();
  ASSERT_TRUE(equaliser && plot);
  auto* scroll = stack.view()->findChild<QScrollArea*>("scrollView");
  ASSERT_NE(scroll, nullptr);
  EXPECT_FALSE(scroll->verticalScrollBar()->isVisible()) << "nothing to scroll";
  const QRect visible(scroll->viewport()->mapTo(window, QPoint(0, 0)), scroll->viewport()->size());
  const QRect plotArea(plot->mapTo(window, QPoint(0, 0)), plot->size());
  EXPECT_TRUE(visible.contains(plotArea)) << "the plot from " << plotArea.top() << " to " << plotArea.bottom()
                                          << " in the view from " << visible.top() << " to " << visible.bottom();
  EXPECT_GE(plot->height(), 180);
  EXPECT_GE(equaliser->height(), 150) << "the equaliser stays open with its view";
  const QWidget* strip = stack.view()->findChild<QWidget*>("ZQLBeamformerController");
  ASSERT_NE(strip, nullptr);
  EXPECT_GE(strip->height(), strip->minimumHeight());
  const QRect panel(stack.view()->mapTo(window, QPoint(0, 0)), stack.view()->size());
  EXPECT_TRUE(panel.contains(QRect(strip->mapTo(window, QPoint(0, 0)), strip->size())));
}

// With "Sound tuning" open in the window of its default size, the listening panel shows the
// whole stack without scrolling: the spectrum plot under the equaliser keeps a usable height and
// the strips under it stay whole. The demo has no pulse inputs: the sensor panel stays hidden.
TEST_F(ZQLMainWindowSmallScreenTest, TheOpenSoundTuningLeavesTheSpectrumPlotAUsableHeight) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 1));
    const auto stack = AudioStack(application);
    ASSERT_TRUE(stack && stack->view());
    ASSERT_NO_FATAL_FAILURE(OpenSoundTuning(*stack));
    QWidget* window = stack->view()->window();
    ASSERT_EQ(window->size(), QSize(1280, 771));
    ExpectTheWholeStackWithoutScrolling(*stack);
    auto* sensors = window->findChild<ZQLSensorPanel*>("sensorPanel");
    ASSERT_NE(sensors, nullptr);
    EXPECT_TRUE(sensors->isHidden());
  });
}

// A paused recording with two pulse inputs in the window of its default size, "Sound tuning"
// open: the sensor panel shows beside the only beam's strip, inside the listening panel, and its
// dials and captions follow the values that a pass computes off the main thread; the stack still
// shows whole without scrolling and every control stays inside the panel. Beside two strips the
// dials stand one over the other; a third strip puts them under the strips.
TEST_F(ZQLMainWindowSmallScreenTest, ThePulseInputsOfAPausedRecordingShowBesideTheBeamStripWithoutScrolling) {
  RunWindow([&](ZQLCocoaApplication& application) {
    ASSERT_TRUE(WaitForPlots(application, 1));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    ASSERT_TRUE(root);
    const auto sensors = std::dynamic_pointer_cast<ZQLSensorViewController>(root->sensorController);
    const auto main = std::dynamic_pointer_cast<ZQLCocoaControlViewController>(root->cocoaController);
    ASSERT_TRUE(sensors && main);
    EXPECT_EQ(main->sensorViewController, sensors);
    const auto stack = AudioStack(application);
    ASSERT_TRUE(stack && stack->view());
    ASSERT_NO_FATAL_FAILURE(OpenSoundTuning(*stack));
    QWidget* window = stack->view()->window();
    auto* panel = window->findChild<ZQLSensorPanel*>("sensorPanel");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isHidden()) << "the demo array has no pulse inputs";

    const auto recording = std::make_shared<pulse_test::PulseRecording>();
    sensors->showInputsOf(recording);
    recording->JumpToPosition(ZqTimestamp(pulse_test::kStartNs) + 2.0, {});
    std::thread pass([&main, &recording] {
      for (const auto& sensor : recording->description->GetSensors(ZqSensorType::ExternalInput)) {
        main->calculateSensorPostProcessing(sensor, recording);
      }
    });
    pass.join();
    EXPECT_TRUE(ZqWaitUntil([&] {
      QApplication::processEvents();
      return panel->captionLabel(2)->text() == "Input 2: 50";
    })) << panel->captionLabel(2)->text().toStdString();
    EXPECT_EQ(panel->captionLabel(1)->text().toStdString(), "Input 1: 600");
    EXPECT_NEAR(panel->inputView(1)->sensorValue(), 600.0, 0.5);
    EXPECT_NEAR(panel->inputView(2)->sensorValue(), 50.0, 0.5);
    ASSERT_TRUE(panel->isVisible());
    QApplication::processEvents();
    const QRect listening(stack->view()->mapTo(window, QPoint(0, 0)), stack->view()->size());
    const QRect shown(panel->mapTo(window, QPoint(0, 0)), panel->size());
    ASSERT_EQ(stack->tracksView()->trackOrder().size(), 1u) << "the demo's one beam";
    const QWidget* strip = stack->view()->findChild<QWidget*>("ZQLBeamformerController");
    ASSERT_NE(strip, nullptr);
    const QRect stripArea(strip->mapTo(window, QPoint(0, 0)), strip->size());
    EXPECT_GT(shown.left(), stripArea.right()) << "beside the strip";
    EXPECT_EQ(shown.bottom(), stripArea.bottom()) << "on the strip's bottom line";
    EXPECT_GE(shown.top(), stripArea.top());
    EXPECT_EQ(shown.height(), ZQLSensorPanel::kPanelHeight);
    EXPECT_TRUE(listening.contains(shown)) << "inside the listening panel";
    EXPECT_EQ(window->size(), QSize(1280, 771)) << "the window keeps its size";
    ExpectTheWholeStackWithoutScrolling(*stack);
    for (const char* name : {"sensorViewInput1", "sensorViewInput2", "sensor1Text", "sensor2Text"}) {
      const QWidget* view = panel->findChild<QWidget*>(name);
      ASSERT_NE(view, nullptr) << name;
      EXPECT_TRUE(view->isVisible()) << name;
      EXPECT_TRUE(shown.contains(QRect(view->mapTo(window, QPoint(0, 0)), view->size()))) << name;
    }

    // A second beam leaves room for the dials one over the other beside the strips; a third
    // leaves too little, and the dials lie side by side under the strips.
    ZQLAudioTracksView* tracks = stack->tracksView();
    for (const std::size_t beams : {std::size_t{2}, std::size_t{3}}) {
      emit tracks->addBeamButton()->pressed();
      ASSERT_TRUE(ZqWaitUntil([&] {
        QApplication::processEvents();
        return tracks->trackOrder().size() == beams;
      })) << beams
          << " beams";
      QApplication::processEvents();
      const QRect now(panel->mapTo(window, QPoint(0, 0)), panel->size());
      EXPECT_TRUE(listening.contains(now)) << beams << " beams: inside the listening panel";
      const QRect dial1(panel->inputView(1)->mapTo(window, QPoint(0, 0)), panel->inputView(1)->size());
      const QRect dial2(panel->inputView(2)->mapTo(window, QPoint(0, 0)), panel->inputView(2)->size());
      EXPECT_TRUE(now.contains(dial1) && now.contains(dial2)) << beams << " beams";
      int stripsRight = 0;
      int stripsBottom = 0;
      for (QWidget* child : stack->view()->findChildren<QWidget*>("ZQLBeamformerController")) {
        if (!child->isVisible()) continue;
        const QRect area(child->mapTo(window, QPoint(0, 0)), child->size());
        EXPECT_FALSE(area.intersects(now)) << beams << " beams";
        EXPECT_GE(child->height(), child->minimumHeight()) << beams << " beams";
        stripsRight = std::max(stripsRight, area.right());
        stripsBottom = std::max(stripsBottom, area.bottom());
      }
      if (beams == 2) {
        EXPECT_GT(now.left(), stripsRight) << "beside the strips";
        EXPECT_EQ(now.height(), ZQLSensorPanel::kColumnHeight);
        EXPECT_GT(dial2.top(), dial1.bottom()) << "one over the other";
        ExpectTheWholeStackWithoutScrolling(*stack);
      } else {
        EXPECT_GT(now.top(), stripsBottom) << "under the strips";
        EXPECT_EQ(now.height(), ZQLSensorPanel::kPanelHeight);
        EXPECT_GT(dial2.left(), dial1.right()) << "side by side";
      }
    }
    QWidget* listeningPanel = stack->view();
    for (QWidget* child : listeningPanel->findChildren<QWidget*>()) {
      if (child->isWindow() || !child->isVisible()) continue;
      const QRect inPanel(child->mapTo(listeningPanel, QPoint(0, 0)), child->size());
      EXPECT_TRUE(listeningPanel->rect().contains(inPanel))
          << child->metaObject()->className() << " \"" << child->objectName().toStdString() << "\"";
    }
  });
}

}  // namespace

}  // namespace zqlmain_window_demo_test
