// The plotting controller layer's on-screen controls over an offscreen camera view of 1280 x 720,
// stacked as a window stacks them (the heat map below, the controller above) and driven with
// input as a window sends it: the controls act on the controller's own state and on the sound
// visualisation, and presses on the picture pass on to the layers below.
#include <core/view/plot/PlottingControllerLayer.h>

#include "PlotRenderingFixture.h"
#include "PlotTestSupport.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "view/camera/CameraViewFakes.h"
#include "view/opengl/HostInput.h"
#include "view/opengl/ViewImages.h"
#include "view/opengl/ViewTestImages.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/controls/PlotRangeAndFrequencySelectors.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/plot/IntensityPlotLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plotting_controller_controls_test {

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// The camera view is the content at the bottom, the heat map lies on it and the controller on top.
// Tests take the rectangles of the controls from Selectors() and turn them into pointer positions,
// so a change that moves the controls needs a Frame() before the next rectangle is read.
class PlottingControllerControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_VIEW_IMAGES(images);
    // A source without arrays: the frequency selection becomes settable, no plotter runs.
    visualization->SetupSoundVisualization(std::make_shared<FakeStreamGroupSource>(), endpoint,
                                           MakeArrayGroup({{"A1"}}));
    visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
    // This has to follow SetupSoundVisualization, because the selection can't be set before there
    // is a source. The tests that drag the band start from this selection.
    visualization->SetFrequencySelection(500.0f, 4000.0f);
    controller = std::make_unique<PlottingControllerLayer>(view, visualization, PlottingControllerLayer::Colours{},
                                                           PlottingControllerLayer::Colours{});
    // The heat map is built on a reference to the controller, so it is created after it and
    // destroyed before it.
    intensity = std::make_unique<IntensityPlotLayer>(view, *controller, IntensityPlotLayer::Colours{},
                                                     IntensityPlotLayer::Colours{});
    // Manual pushing is switched on before the frame is handed over, so the picture comes from the
    // test and not from a camera.
    plane->SetManualPushEnabled(true);
    plane->SetCameraLens(camera_test::Lens(60));
    plane->GiveFrameForDrawing(camera_test::Picture(160, 120, {64, 128, 192}));
    context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
    context->SetContent(&view);
    input = std::make_unique<view_test::HostInput>(*context, view);
    // The order of the pushes is the stacking order: the controller goes last so that it lies
    // above the heat map and is offered a press before it.
    input->Push(*intensity);
    input->Push(*controller);
    // The first frame lays the controls out, so the tests can read their rectangles straight away.
    Frame();
  }
  // As a window closes: the controller taken down, the surface, then the layers.
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, for instance at the view images, and then there
    // is no controller yet. The resets below do no harm on empty pointers.
    if (controller) controller->TakeDown();
    // The input helper refers to the context and the view, so it goes before the context; the
    // context goes before the layers it draws.
    input.reset();
    context.reset();
    intensity.reset();
    controller.reset();
  }
  std::shared_ptr<RawRgbImage> Frame() {
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  // Replaces the mode and the two ends and leaves the other dynamics fields as they were.
  void SetManualRange(double start, double end) {
    ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
    settings.automaticFromTop = false;
    settings.manualStart = start;
    settings.manualEnd = end;
    visualization->SetPlotDynamicSettingsIndB(settings);
    Frame();  // the strip is laid out for the manual range
  }
  PlotRangeAndFrequencySelectors& Selectors() { return controller->selectors; }
  // The middle of a rectangle of the controls (y up) as a pointer position (y down).
  static std::pair<int, int> PointerAt(const ZqRectangle2<float>& rectangle) {
    // Rounds down to whole pixels and turns the vertical axis over: a centre at (20.5, 700.5)
    // becomes the pointer position (20, 720 - 700) = (20, 20).
    return {static_cast<int>(std::floor(rectangle.GetCenterX())),
            kHeight - static_cast<int>(std::floor(rectangle.GetCenterY()))};
  }
  // Takes hold at the rectangle's middle, drags by (dx, dy up) and lets go; returns who took the press.
  OpenGlContent* DragFrom(const ZqRectangle2<float>& rectangle, int dx, int dyUp) {
    const auto [x, y] = PointerAt(rectangle);
    // An upward drag is subtracted because pointer rows count downwards. The end point may lie far
    // outside the window, which the tests use to run a grip against its limit.
    return input->DragAlong({{x, y}, {x + dx, y - dyUp}});
  }
  std::pair<float, float> Band() const { return visualization->GetFrequencySelection(); }

  view_test::ViewImages images;
  // Declared before the visualisation that is set up with it, so it is destroyed after it.
  AudioEndpoint endpoint{44100.0};
  CameraView view;
  std::shared_ptr<CameraImagePlane> plane = view.GetPrimaryCameraImagePlane();
  std::shared_ptr<ZqSoundVisualization> visualization =
      std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
  // This and the three members below are declared in the reverse of the order TearDown resets them
  // in, so plain destruction would take them down in the same sequence. A new member that refers
  // to one of them belongs after it.
  std::unique_ptr<PlottingControllerLayer> controller;
  std::unique_ptr<IntensityPlotLayer> intensity;
  std::unique_ptr<OffscreenOpenGlContext> context;
  std::unique_ptr<view_test::HostInput> input;
};

TEST_F(PlottingControllerControlsTest, DrawsItsControlsOverTheMapAndThePicture) {
  // A fixed range keeps the colours independent of the automatic range; the levels of the map, 60
  // to 80 dB, lie well inside 50 to 90.
  SetManualRange(50.0, 90.0);
  // A source up left, 20 dB over 60 dB: the map over the picture and the histogram of its levels.
  controller->SetCustomPlot(plot_test::Blob(14, 10, 4.0f, 3.0f, 1.5f));
  const std::shared_ptr<RawRgbImage> frame = Frame();
  view_test::ExpectMatchesGolden("plot_controller_controls", *frame);
  // The strips lie along the left and the bottom edge, laid out from the controller's range.
  EXPECT_EQ(Selectors().GetMetrics().topInset, 25) << "a manual range";
  // The dB strip takes its width from the left and the frequency strip its height from the bottom;
  // what remains of the window is the plot area.
  const int w = Selectors().GetPlotRangeSelectorWidth();
  const int h = Selectors().GetFrequencyRangeSelectorHeight();
  EXPECT_EQ(Selectors().GetPlotArea(), ZqRectangle2<float>(float(w), 0.0f, float(kWidth - w), float(kHeight - h)));
  // The map is drawn over the picture right of the strip, where the source lies.
  const plot_test::Point hottest = plot_test::HottestPixel(*frame, w, h);
  // The search began at column w and row h, so red in the strips can't pass for the source. Rows
  // count from the bottom here, so a source in the upper left has a small x and a large y.
  EXPECT_LT(hottest.x, kWidth / 2.0);
  EXPECT_GT(hottest.y, kHeight / 2.0);
}

TEST_F(PlottingControllerControlsTest, DraggingTheDbGripsSetsTheControllersManualRange) {
  struct Case {
    const char* name;
    bool highGrip;
    int dyUp;
    // Expected ends; a negative value stands for a move of dyUp pixels along the track.
    float low, high;
  };
  // Drags of 2000 pixels are longer than the window is high, so they must end at a limit: 140 or 0
  // at the ends of the scale, or the other grip, which can be met but not crossed.
  const Case cases[] = {
      {"high grip up", true, 40, 60.0f, -1.0f},
      {"high grip down", true, -30, 60.0f, -1.0f},
      {"high grip up to the end of the scale", true, 2000, 60.0f, 140.0f},
      {"high grip down onto the low end", true, -2000, 60.0f, 60.0f},
      {"low grip down", false, -40, -1.0f, 80.0f},
      {"low grip down to 0", false, -2000, 0.0f, 80.0f},
      {"low grip up onto the high end", false, 2000, 80.0f, 80.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The drag of the case before was stored in the visualisation, so the range is set back. This
    // also draws a frame, without which the grip rectangles below would belong to the old range.
    SetManualRange(60.0, 80.0);
    ASSERT_EQ(controller->GetDbLow(), 60.0f);
    ASSERT_EQ(controller->GetDbHigh(), 80.0f);
    // The track spans 0 to 140 dB. If it were 560 pixels long, a pixel would be 0.25 dB, and the
    // high grip dragged up by 40 would go from 80 to 90 dB.
    const float perPixel = 140.0f / static_cast<float>(Selectors().GetDbTrackLength());
    const ZqRectangle2<float> grip =
        c.highGrip ? Selectors().GetPlotRangeHighHandleRect() : Selectors().GetPlotRangeLowHandleRect();
    EXPECT_EQ(DragFrom(grip, 0, c.dyUp), controller.get());
    // The test is for less than zero, so the expected 0.0f of the low grip's lower limit counts as
    // a value and not as a move.
    const float low = c.low < 0.0f ? 60.0f + static_cast<float>(c.dyUp) * perPixel : c.low;
    const float high = c.high < 0.0f ? 80.0f + static_cast<float>(c.dyUp) * perPixel : c.high;
    EXPECT_NEAR(controller->GetDbLow(), low, 1e-3f);
    EXPECT_NEAR(controller->GetDbHigh(), high, 1e-3f);
    // The range is the visualisation's manual range too, so that it stays when the settings come back.
    const ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
    EXPECT_FALSE(settings.automaticFromTop);
    EXPECT_NEAR(settings.manualStart, low, 1e-3);
    EXPECT_NEAR(settings.manualEnd, high, 1e-3);
    EXPECT_FALSE(Selectors().IsPressed()) << "let go";
  }
}

TEST_F(PlottingControllerControlsTest, DraggingOnTheFrequencyTrackMovesTheVisualisationsSelection) {
  struct Case {
    const char* name;
    PlotRangeAndFrequencySelectors::GrabbedControl grip;
    int dx;
    bool lowMoves, highMoves;
  };
  const Case cases[] = {
      {"the band, to the right", PlotRangeAndFrequencySelectors::FrequencyBand, 60, true, true},
      {"the band, to the left", PlotRangeAndFrequencySelectors::FrequencyBand, -60, true, true},
      {"the low grip", PlotRangeAndFrequencySelectors::FrequencyLowGrip, 30, true, false},
      {"the high grip", PlotRangeAndFrequencySelectors::FrequencyHighGrip, -30, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from the same band, or the moves of the earlier cases would add up.
    visualization->SetFrequencySelection(500.0f, 4000.0f);
    // The selection is read back rather than taken to be 500 and 4000, so the moves are measured
    // from what the visualisation holds.
    const std::pair<float, float> before = Band();
    // The track is logarithmic, so the width of the band is a difference of logarithms: 500 to
    // 4000 is about 0.903 decades.
    const float decades = std::log10(before.second) - std::log10(before.first);
    const ZqRectangle2<float> rectangle =
        c.grip == PlotRangeAndFrequencySelectors::FrequencyBand      ? Selectors().GetFrequencyRangeHandleRect()
        : c.grip == PlotRangeAndFrequencySelectors::FrequencyLowGrip ? Selectors().GetFrequencyRangeLowHandleRect()
                                                                     : Selectors().GetFrequencyRangeHighHandleRect();
    // Press, drag and release are sent one by one, unlike in DragFrom, because the grabbed control
    // can be checked only while the button is down.
    const auto [x, y] = PointerAt(rectangle);
    EXPECT_EQ(input->Press(OpenGlContent::LeftButton, x, y), controller.get());
    EXPECT_EQ(Selectors().GetGrabbedControl(), c.grip);
    EXPECT_EQ(input->Drag(OpenGlContent::LeftButton, x + c.dx, y), controller.get());
    // Let go where the drag ended, so the release adds no movement of its own.
    EXPECT_EQ(input->Release(OpenGlContent::LeftButton, x + c.dx, y), controller.get());
    const std::pair<float, float> after = Band();
    // One pixel along the track is this many decades.
    const float step = (std::log10(controller->GetMaximumFrequency()) - std::log10(controller->GetMinimumFrequency())) /
                       static_cast<float>(Selectors().GetFrequencyTrackLength());
    // With a track of 1000 pixels from 100 to 10000, for example, a pixel would be 0.002 decades;
    // 60 pixels are then 0.12 decades, a factor of 1.318, and the band 500 to 4000 becomes about
    // 659 to 5273.
    const float moved = static_cast<float>(c.dx) * step;
    // Compared as logarithms, so the tolerance is the same proportion at both ends: 0.0001 decades
    // is about 0.02 percent. An end that isn't dragged must stay where it was.
    EXPECT_NEAR(std::log10(after.first), std::log10(before.first) + (c.lowMoves ? moved : 0.0f), 1e-4f);
    EXPECT_NEAR(std::log10(after.second), std::log10(before.second) + (c.highMoves ? moved : 0.0f), 1e-4f);
    if (c.lowMoves && c.highMoves) {
      EXPECT_NEAR(std::log10(after.second) - std::log10(after.first), decades, 1e-4f) << "the band keeps its width";
    }
    // After the release the controller's pending selection and the visualisation's selection must
    // be equal, bit for bit.
    EXPECT_EQ(controller->GetPendingFrequencySelection(), after);
  }
}

TEST_F(PlottingControllerControlsTest, PressesOnThePlotAreaFallThroughAndPressesOnTheStripsAreTaken) {
  const int w = Selectors().GetPlotRangeSelectorWidth();
  const int h = Selectors().GetFrequencyRangeSelectorHeight();
  struct Case {
    const char* name;
    OpenGlContent::MouseButton button;
    int x, y;  // from the top-left
    bool taken;
  };
  // The positions next to the strips lie one pixel outside them and so pin down their borders. The
  // empty parts are probed 2 pixels from the window's edge, where a press is taken although there
  // is no grip under it.
  const Case cases[] = {
      {"the middle of the picture", OpenGlContent::LeftButton, kWidth / 2, kHeight / 2, false},
      {"just right of the dB strip", OpenGlContent::LeftButton, w + 1, kHeight / 2, false},
      {"just above the frequency strip", OpenGlContent::LeftButton, kWidth / 2, kHeight - h - 1, false},
      {"a double click in the picture", OpenGlContent::LeftButtonDoubleClick, 900, 200, false},
      {"the right button on the dB strip", OpenGlContent::RightButton, w / 2, kHeight / 2, false},
      {"an empty part of the dB strip", OpenGlContent::LeftButton, 2, kHeight / 2, true},
      {"an empty part of the frequency strip", OpenGlContent::LeftButton, kWidth / 2, kHeight - 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No case may change the band, so the value at its start serves as the reference and nothing
    // is set back between the cases.
    const std::pair<float, float> band = Band();
    OpenGlContent* const pressedBy = input->Press(c.button, c.x, c.y);
    EXPECT_EQ(pressedBy == controller.get(), c.taken);
    if (!c.taken) {
      // The camera view is the bottom of the stack, so a press that both layers decline ends
      // there.
      EXPECT_EQ(pressedBy, &view) << "nothing above the picture took it";
    }
    EXPECT_EQ(Selectors().IsPressed(), c.taken);
    // A drag belongs to whoever took the press: after a press on an empty part of a strip the
    // controller keeps the drag, although it moves nothing, and after a declined press it must not
    // join in halfway.
    EXPECT_EQ(input->Drag(c.button, c.x + 50, c.y) == controller.get(),
              c.taken && c.button == OpenGlContent::LeftButton);
    input->Release(c.button, c.x + 50, c.y);
    EXPECT_EQ(Band(), band) << "no grip was taken";
    EXPECT_FALSE(Selectors().IsPressed());
  }
  // Asked of the layer directly and over the frequency strip, where a press would be taken:
  // scrolling is declined even there.
  EXPECT_FALSE(controller->HandleMouseScroll(OpenGlContent::ScrollUp, kWidth / 2, kHeight - 2));
}

TEST_F(PlottingControllerControlsTest, TheButtonsChangeTheControllersSettings) {
  int preferences = 0;
  // The slot counts in a local variable by reference. The connection is declared after that
  // variable, so it is cut before the counter goes.
  const ZqScopedConnection opened = controller->ConnectToPreferencesSignal([&] { ++preferences; });
  const auto click = [&](const ZqRectangle2<float>& rectangle) {
    const auto [x, y] = PointerAt(rectangle);
    return input->Click(x, y);
  };

  EXPECT_EQ(click(Selectors().GetPreferencesImageSelectionRect()), controller.get());
  EXPECT_EQ(preferences, 1);

  // Suppression on and off again: the point goes to the latest plot's maximum, the eraser follows.
  controller->SetCustomPlot(plot_test::Blob(14, 10, 4.0f, 3.0f, 1.5f));
  // The clicks below toggle, so the expected modes hold only when starting from Off. The plot is
  // set first because the suppression point is placed at its maximum.
  ASSERT_EQ(controller->GetSuppressionMode(), PlottingControllerLayer::Off);
  EXPECT_EQ(click(Selectors().GetSourceSuppressionSelectionRect()), controller.get());
  EXPECT_EQ(controller->GetSuppressionMode(), PlottingControllerLayer::On);
  EXPECT_TRUE(controller->IsSuppressionPointPlaced());
  // The source is at column 4 of 14 and row 3 of 10, while the middle of the grid is at 6.5 and
  // 4.5. Row 0 is the top, so the point must have a negative x and a positive y.
  EXPECT_LT(controller->GetSuppressionPoint().x, 0.0f) << "left of the middle, where the source lies";
  EXPECT_GT(controller->GetSuppressionPoint().y, 0.0f) << "above the middle";
  EXPECT_EQ(click(Selectors().GetSourceSuppressionSelectionRect()), controller.get());
  EXPECT_EQ(controller->GetSuppressionMode(), PlottingControllerLayer::Off);

  // The automatic-range button: the automatic range becomes the first manual one.
  ASSERT_TRUE(visualization->GetPlotDynamicSettingsIndB().automaticFromTop);
  // Both ends are noted before the click, since they become the manual range and the manual scale
  // starts at 0: an automatic low end of -5 dB would turn into 0.
  const float autoLow = controller->GetDbLow();
  const float autoHigh = controller->GetDbHigh();
  EXPECT_EQ(click(Selectors().GetAutomaticModeSelectionRect()), controller.get());
  EXPECT_FALSE(visualization->GetPlotDynamicSettingsIndB().automaticFromTop);
  EXPECT_EQ(controller->GetDbLow(), std::max(autoLow, 0.0f));
  EXPECT_EQ(controller->GetDbHigh(), autoHigh);
  // The click changes the settings, but the insets and rectangles follow with the next frame, so
  // one is drawn before they are read.
  Frame();
  EXPECT_EQ(Selectors().GetMetrics().topInset, 25) << "laid out again for the manual range";

  // The mode button: narrowband, where suppression is not available and the map is emptied.
  EXPECT_EQ(click(Selectors().GetFrequencyPlotModeSelectionNextRect()), controller.get());
  EXPECT_EQ(visualization->GetVisualizationMode(), ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  EXPECT_EQ(controller->GetSuppressionMode(), PlottingControllerLayer::Disabled);
  EXPECT_EQ(controller->GetLatestPlot(), nullptr);
  // The narrowband mode has a centre grip in place of the band's handles, and its rectangle is
  // valid once the new mode has been laid out.
  Frame();
  const std::pair<float, float> band = Band();
  EXPECT_EQ(DragFrom(Selectors().GetFrequencyRangeCenterHandleRect(), 40, 0), controller.get());
  EXPECT_GT(Band().first, band.first) << "the narrowband grip moves the band";
}

TEST_F(PlottingControllerControlsTest, PlotsArriveWhileTheControlsAreDrawnAndOperated) {
  SetManualRange(60.0, 80.0);
  // Written by the plotter thread and polled by the loop below, hence atomic.
  std::atomic<bool> done{false};
  std::thread plotter([&] {
    // As the plotter's thread delivers maps, with the source wandering along a row.
    for (int i = 0; i < 200; ++i) {
      // The source's column runs from 2 to 11 and starts again, so successive maps differ and
      // their maximum moves while the main thread draws and drags.
      controller->PlotReady(plot_test::Blob(14, 10, 2.0f + static_cast<float>(i % 10), 3.0f, 1.5f), false);
    }
    done = true;
  });
  int frames = 0;
  bool automatic = false;
  // At least ten frames, even if the plotter finishes at once, so that the range is switched at
  // frame 5 and back at frame 10.
  while (!done || frames < 10) {
    Frame();
    ++frames;
    // Drags on the dB grip (or the dynamics slider) and the band, and a switch of the range.
    const ZqRectangle2<float> grip =
        automatic ? Selectors().GetPlotDynamicsHandleRect() : Selectors().GetPlotRangeHighHandleRect();
    // The direction alternates from frame to frame, so the grip hovers about its place and doesn't
    // pile up against a limit, where it could no longer be told apart from its neighbour.
    EXPECT_EQ(DragFrom(grip, 0, frames % 2 == 0 ? 5 : -5), controller.get());
    EXPECT_EQ(DragFrom(Selectors().GetFrequencyRangeHandleRect(), frames % 2 == 0 ? 7 : -7, 0), controller.get());
    if (frames % 5 == 0) {
      // The switch comes after the drags, so the frame at the top of the loop lays out the other
      // mode before the next grip is looked up.
      const auto [x, y] = PointerAt(Selectors().GetAutomaticModeSelectionRect());
      EXPECT_EQ(input->Click(x, y), controller.get());
      // Follows the mode in step with the clicks. It picks the handle to drag and is compared with
      // the visualisation at the end, which would reveal a lost or doubled click.
      automatic = !automatic;
    }
  }
  // Joined before the state is checked, so all 200 maps are delivered and the latest plot no
  // longer changes.
  plotter.join();
  EXPECT_EQ(visualization->GetPlotDynamicSettingsIndB().automaticFromTop, automatic);
  EXPECT_LE(controller->GetDbLow(), controller->GetDbHigh());
  ASSERT_NE(controller->GetLatestPlot(), nullptr);
  // 14 columns enlarged by 16.
  EXPECT_EQ(controller->GetLatestPlot()->Width(), 224) << "the last map, enlarged";
  EXPECT_FALSE(Selectors().IsPressed());
}

TEST_F(PlottingControllerControlsTest, WithoutAVisualisationTheLayerDrawsNothingAndTakesNothing) {
  CameraView lone;
  // Built without a visualisation, so there is no range, mode or band for the controls to show. It
  // is declared before the context, so it outlives the context it is pushed onto.
  PlottingControllerLayer alone(lone, nullptr, PlottingControllerLayer::Colours{}, PlottingControllerLayer::Colours{});
  OffscreenOpenGlContext bare(kWidth, kHeight);
  bare.SetContent(&lone);
  bare.RequestRedraw();
  // The same view without the layer gives the picture to compare with, so no colour has to be
  // assumed.
  const std::shared_ptr<RawRgbImage> without = bare.ReadPixelBuffer(3);
  bare.PushLayer(&alone);
  bare.RequestRedraw();
  const std::shared_ptr<RawRgbImage> with = bare.ReadPixelBuffer(3);
  // One point where the dB strip would be, by the left edge, and one where the frequency strip
  // would be, 5 rows above the bottom.
  for (const auto& [x, y] : {std::pair<int, int>{5, kHeight / 2}, {kWidth / 2, 5}}) {
    EXPECT_EQ(view_test::PixelAt(*with, x, y), view_test::PixelAt(*without, x, y)) << "no strip at " << x << ", " << y;
  }
  // The handlers are called directly, not through the stack, so the result is the layer's own
  // answer; the context is made current around them as it is around GLDestroy.
  bare.RunWithContextCurrent([&] {
    EXPECT_FALSE(alone.HandleMousePressed(OpenGlContent::LeftButton, 5, kHeight / 2));
    EXPECT_FALSE(alone.HandleMouseDragged(OpenGlContent::LeftButton, 5, kHeight / 2 - 20, 5, kHeight / 2));
    EXPECT_FALSE(alone.HandleMouseReleased(OpenGlContent::LeftButton, 5, kHeight / 2 - 20));
  });
  // The layer leaves the stack first, so that no later frame draws it, and then frees its OpenGL
  // objects while the context they belong to still exists and is current.
  bare.RemoveLayer(&alone);
  bare.RunWithContextCurrent([&] { alone.GLDestroy(); });
}

}  // namespace

}  // namespace plotting_controller_controls_test
