// The sound map of a session over the program's demo simulation, drawn offscreen at 1280 x 720
// over the camera picture with the controls over it, as a window stacks them: the heat map, the
// contour lines and the simplified layer all find the 1 kHz tone where the picture shows its disc.
#include "session/HeadlessDemoSession.h"

#include "PlotRenderingFixture.h"
#include "view/opengl/ViewImages.h"
#include "view/opengl/ViewTestImages.h"

#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/view/plot/SimplifiedPlotLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace demo_session_plot_test {

using view_test::PixelAt;
using view_test::Rgb;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Where the demo's sources lie in the camera's frame (its lens: 60 degrees, at the array).
const double kHalfFieldTangent = std::tan(30.0 * M_PI / 180.0);

plot_test::Point WindowPoint(double x, double y, double z) {
  const double aspect = double(kWidth) / kHeight;
  return {(x / z / kHalfFieldTangent + 1.0) * kWidth / 2.0, (y / z / kHalfFieldTangent * aspect + 1.0) * kHeight / 2.0};
}
const plot_test::Point kTone = WindowPoint(-1.5, 0.5, 5.0);
const plot_test::Point kSawtooth = WindowPoint(2.0, -1.0, 6.0);
// One cell of the 64-microphone map of 14 x 10 points over the picture.
constexpr double kCellWidth = kWidth / 13.0;
constexpr double kCellHeight = kHeight / 9.0;

class DemoSessionPlotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("pngcheck");
    ZQ_REQUIRE_VIEW_IMAGES(images);
    ZQ_REQUIRE_SET_UP(demo.Open());
    // The view shows the camera of the main source of every selection, as a window does.
    mainSource = demo.signalPath->ConnectToMainSourceChangedSignal([this](std::shared_ptr<StreamGroupSource> source) {
      view.ConnectTo(CameraGroup(source), source ? source->GetUniqueIdentifier() : std::string());
    });
    controller = std::make_unique<PlottingControllerLayer>(
        view, demo.Visualization(), PlottingControllerLayer::Colours{}, PlottingControllerLayer::Colours{});
    // The plotting plane at the sources' distance.
    controller->SetHeight(5.0);
    published = controller->ConnectToPlotSignal([this](std::shared_ptr<const IntensityPlot> plot) {
      if (!plot) return;
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++plots;
      }
      plotted.notify_all();
    });
    demo.Visualization()->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  }
  // As a window closes: no plot arrives once the controller is taken down, then the surface
  // and the layers go, the view last.
  void TearDown() override {
    mainSource = ZqScopedConnection();
    if (controller) controller->TakeDown();
    context.reset();
    published = ZqScopedConnection();
    simplified.reset();
    intensity.reset();
    controller.reset();
  }
  // The context with the view, the plot layer and the controller with its controls above it;
  // the first frame with the camera picture.
  void Attach(OpenGlContent& plotLayer) {
    context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
    context->SetContent(&view);
    context->PushLayer(&plotLayer);
    context->PushLayer(controller.get());
    demo.SelectArray();
    ASSERT_TRUE(ZqWaitUntil(
        [&] {
          Draw();
          return view.GetPrimaryCameraImagePlane()->HasTexture();
        },
        std::chrono::seconds(120)));
  }
  bool WaitForPlots(int more) {
    std::unique_lock<std::mutex> lock(mutex);
    const int target = plots + more;
    return plotted.wait_for(lock, std::chrono::seconds(60), [&] { return plots >= target; });
  }
  std::shared_ptr<RawRgbImage> Draw() {
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  void ExpectTheTone(const RawRgbImage& frame, const std::string& name) {
    const std::filesystem::path written = view_test::WritePng(name, frame, true);
    const zqtest::CommandResult check = zqtest::Run("pngcheck -q " + zqtest::Quoted(written.string()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Over the plot area only: the colour scale beside the dB track is red at its top too.
    // Contour lines are thin and smoothed: only a few of their pixels reach the full colour, so
    // the pixels within 60 of the reddest count, which takes the innermost rings whole.
    const plot_test::Point hottest =
        plot_test::HottestPixel(frame, controller->selectors.GetPlotRangeSelectorWidth(),
                                controller->selectors.GetFrequencyRangeSelectorHeight(), 60);
    EXPECT_NEAR(hottest.x, kTone.x, kCellWidth)
        << name << ": the hottest pixel lies at " << hottest.x << ", " << hottest.y << " (frame " << written << ")";
    EXPECT_NEAR(hottest.y, kTone.y, kCellHeight)
        << name << ": the hottest pixel lies at " << hottest.x << ", " << hottest.y << " (frame " << written << ")";
  }

  // The first input stream group of the source that holds a camera; null when none does.
  static std::shared_ptr<InputStreamGroup> CameraGroup(const std::shared_ptr<StreamGroupSource>& source) {
    if (!source) return nullptr;
    for (const std::shared_ptr<InputStreamGroup>& group : source->GetInputStreamGroups()) {
      if (group->GetFirstBlockInputStreamOfType("VideoStream")) return group;
    }
    return nullptr;
  }

  view_test::ViewImages images;
  session_test::HeadlessDemoSession demo;
  ZqScopedConnection mainSource;
  CameraView view;
  std::unique_ptr<PlottingControllerLayer> controller;
  std::unique_ptr<IntensityPlotLayer> intensity;
  std::unique_ptr<SimplifiedPlotLayer> simplified;
  std::unique_ptr<OffscreenOpenGlContext> context;
  std::mutex mutex;
  std::condition_variable plotted;
  int plots = 0;
  ZqScopedConnection published;
};

TEST_F(DemoSessionPlotTest, TheHeatMapAndTheContoursLieOnTheTonesDisc) {
  intensity = std::make_unique<IntensityPlotLayer>(view, *controller, IntensityPlotLayer::Colours{},
                                                   IntensityPlotLayer::Colours{});
  Attach(*intensity);
  // A second of maps: the running average has settled.
  ASSERT_TRUE(WaitForPlots(30));
  const auto heat = Draw();
  ExpectTheTone(*heat, "demo_heat_map");
  // The map is clear away from its top: the sawtooth's disc shows through.
  EXPECT_TRUE(view_test::Near(PixelAt(*heat, int(kSawtooth.x), int(kSawtooth.y) - 20), Rgb{64, 128, 192}, 24))
      << PixelAt(*heat, int(kSawtooth.x), int(kSawtooth.y) - 20);

  demo.Visualization()->SetContoursOn(true);
  ASSERT_TRUE(WaitForPlots(3));
  ASSERT_FALSE(intensity->GetPrepared().segments.empty());
  ExpectTheTone(*Draw(), "demo_contours");
}

TEST_F(DemoSessionPlotTest, TheSimplifiedLayerCirclesTheTone) {
  simplified = std::make_unique<SimplifiedPlotLayer>(view, *controller);
  Attach(*simplified);
  ASSERT_TRUE(WaitForPlots(30));
  ASSERT_FALSE(simplified->GetPrepared().segments.empty());
  ExpectTheTone(*Draw(), "demo_simplified");
}

}  // namespace

}  // namespace demo_session_plot_test
