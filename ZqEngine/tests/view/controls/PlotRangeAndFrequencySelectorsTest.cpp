// The plot range and frequency range selectors inside a stand-in of the plotting controller
// layer, over a camera view, with input as a window sends it (positions from the top-left).
#include <core/view/controls/PlotRangeAndFrequencySelectors.h>

#include "FakePlottingControllerLayer.h"
#include "view/opengl/HostInput.h"
#include "view/opengl/ViewImages.h"
#include "view/opengl/ViewTestImages.h"
#include "visualization/controller/SoundVisualizationTestSupport.h"

#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>
#include <core/view/opengl/ZqGlPipeline.h>

#include <zqf/math/linear/ZqMatrix.h>

#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plot_range_and_frequency_selectors_test {

using controls_test::FakePlottingControllerLayer;
using Mode = ZqSoundVisualization::VisualizationMode;

namespace {

// The view size at scale 1; Open multiplies both by the scale, while pointer positions in the
// tests at scale 1 use them directly.
constexpr int kWidth = 800;
constexpr int kHeight = 480;

// Holds the view, the layer and the visualization from the start, but the context and the input
// only after Open. State that the first frame should show can therefore be set before Open, while
// rectangles and input need Open first. After a change that moves the controls, a Frame is due
// before their rectangles are read again.
class SelectorsTest : public ::testing::Test {
 protected:
  // Does not call Open, so that each test picks its own scale and moment.
  void SetUp() override {
    ZQ_REQUIRE_VIEW_IMAGES(images);
    sound_visualization_test::SetUpQuietBroadband(*visualization, endpoint);
  }
  // The input was built on the context and goes first; both go before the view and the layer,
  // which are members. Resetting empty pointers does nothing, so a test may call this itself, even
  // before Open.
  void TearDown() override {
    input.reset();
    context.reset();
  }
  // The layer is pushed before the first frame, so that this frame lays out the selectors and
  // their rectangles can be used on return.
  void Open(int scale = 1) {
    context = std::make_unique<OffscreenOpenGlContext>(kWidth * scale, kHeight * scale);
    context->SetScaleFactor(scale);
    context->SetContent(&view);
    view.GetPrimaryCameraImagePlane()->SetManualPushEnabled(true);
    input = std::make_unique<view_test::HostInput>(*context, view);
    input->Push(layer);
    Frame();
  }
  // Serves both to get an image and to bring the layout up to date; many callers drop the result.
  std::shared_ptr<RawRgbImage> Frame() {
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  PlotRangeAndFrequencySelectors& Selectors() { return layer.selectors; }
  // The middle of a rectangle of the selectors as a pointer position.
  std::pair<int, int> PointerAt(const ZqRectangle2<float>& rectangle) const {
    // Rectangles count y upward and pointer positions downward from the top, so the view height is
    // needed for the flip.
    return view_test::PointerAt(rectangle, context->GetViewHeight());
  }
  // Takes hold at the rectangle's middle and drags by (dx, dy), y up, in one step; releases.
  void DragFrom(const ZqRectangle2<float>& rectangle, int dx, int dyUp) {
    const auto [x, y] = PointerAt(rectangle);
    // Each of the three events must be answered by the layer; one that falls through to the camera
    // view fails here. The position is worked out once, before the press, so a grip that moves
    // during the drag does not change it.
    EXPECT_EQ(input->Press(OpenGlContent::LeftButton, x, y), &layer);
    // The upward distance is subtracted because pointer rows grow downward: 10 up from row 200 is
    // row 190.
    EXPECT_EQ(input->Drag(OpenGlContent::LeftButton, x + dx, y - dyUp), &layer);
    EXPECT_EQ(input->Release(OpenGlContent::LeftButton, x + dx, y - dyUp), &layer);
  }
  void SetManualRange(bool manual) {
    ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
    settings.automaticFromTop = !manual;
    if (manual) {
      // Takes over the layer's own range, so the slot that copies it back leaves dbLow and dbHigh
      // as they were.
      settings.manualStart = layer.dbLow;
      settings.manualEnd = layer.dbHigh;
    }
    visualization->SetPlotDynamicSettingsIndB(settings);
    Frame();  // lays the controls out again
  }
  std::pair<float, float> Band() const { return visualization->GetFrequencySelection(); }
  // The band's width on the logarithmic track, in decades.
  float Decades() const { return std::log10(Band().second) - std::log10(Band().first); }

  view_test::ViewImages images;
  AudioEndpoint endpoint{48000.0};
  std::shared_ptr<sound_visualization_test::TestController> visualization =
      std::make_shared<sound_visualization_test::TestController>(false, ZqSoundVisualization::ResolutionModeHigh);
  CameraView view;
  // Must follow the view and the visualization, as its constructor uses both.
  FakePlottingControllerLayer layer{view, visualization};
  std::unique_ptr<OffscreenOpenGlContext> context;
  std::unique_ptr<view_test::HostInput> input;
};

TEST_F(SelectorsTest, LaysOutTheStripsFromTheScaleFactor) {
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    // Drops the context of the previous scale before Open makes a new one; in the first pass there
    // is none.
    TearDown();
    Open(scale);
    const PlotRangeAndFrequencySelectors& s = Selectors();
    const int u = kWidth * scale;
    const int v = kHeight * scale;
    EXPECT_EQ(s.GetMetrics().handleOffset, 30 * scale);
    EXPECT_EQ(s.GetMetrics().margin, 10 * scale);
    EXPECT_EQ(s.GetMetrics().topInset, 15 * scale) << "an automatic range";
    EXPECT_EQ(s.GetMetrics().progressWidth, 200 * scale);
    EXPECT_EQ(s.GetPlotRangeSelectorWidth(), s.CalculatePlotRangeSelectorWidth());
    EXPECT_EQ(s.GetFrequencyRangeSelectorHeight(), s.CalculateFrequencyRangeSelectorHeight());
    const int w = s.GetPlotRangeSelectorWidth();
    const int h = s.GetFrequencyRangeSelectorHeight();
    // The handle image is 20 points high: the strip is at least that and two margins high.
    EXPECT_GT(h, (20 + 20) * scale);
    // The plot gets what the two strips leave: the view's width less w and its height less h.
    EXPECT_EQ(s.GetPlotArea(), ZqRectangle2<float>(float(w), 0.0f, float(u - w), float(v - h)));
    // The width w is taken off at both ends, though the plot range selector stands on one side, so
    // the track stays centred in the view.
    EXPECT_EQ(s.GetFrequencyTrackLength(), u - 2 * (10 * scale + w));
    // The top inset counts here, so a manual range, with its larger inset, shortens this track and
    // the two derived from it.
    EXPECT_EQ(s.GetDbTrackLength(), v - (2 * 10 * scale + h + 15 * scale));
    // The cast drops the fraction rather than rounding: a dB track of 401 pixels gives 180, from
    // 180.45. The dynamics and threshold tracks together take 0.85 of the dB track.
    EXPECT_EQ(s.GetDynamicsTrackLength(), static_cast<int>(s.GetDbTrackLength() * 0.45f));
    EXPECT_EQ(s.GetThresholdTrackLength(), static_cast<int>(s.GetDbTrackLength() * 0.4f));
  }
  SetManualRange(true);
  // The loop has left the view open at scale 2, so 50 is 25 per unit of scale, against 15 for an
  // automatic range.
  EXPECT_EQ(Selectors().GetMetrics().topInset, 50) << "a manual range, at scale 2";
}

TEST_F(SelectorsTest, MapsTrackPositionsBothWays) {
  Open();
  const PlotRangeAndFrequencySelectors& s = Selectors();
  const float lf = static_cast<float>(s.GetFrequencyTrackLength());
  const float ld = static_cast<float>(s.GetDbTrackLength());
  const float la = static_cast<float>(s.GetDynamicsTrackLength());
  const float lt = static_cast<float>(s.GetThresholdTrackLength());
  // The frequency track begins at the axis' lower end and finishes at the upper one; the 1000 Hz
  // case checks that the two conversions undo each other.
  EXPECT_NEAR(s.GetTrackPositionForFrequency(20.0f), 0.0f, 1e-3f);
  EXPECT_NEAR(s.GetTrackPositionForFrequency(22050.0f), lf, 1e-2f);
  EXPECT_NEAR(s.GetFrequencyForTrackPosition(s.GetTrackPositionForFrequency(1000.0f)), 1000.0f, 0.05f);
  // The dB track is linear from 0 to 140, so 70 lies at half its length.
  EXPECT_NEAR(s.GetTrackPositionForDbValue(70.0f), ld / 2.0f, 1e-3f);
  EXPECT_NEAR(s.GetDbValueForTrackPosition(ld / 2.0f), 70.0f, 1e-3f);
  EXPECT_NEAR(s.GetTrackPositionForDynamicsValue(0.01f), la, 1e-3f) << "the top of the downward axis";
  EXPECT_NEAR(s.GetTrackPositionForDynamicsValue(30.01f), 0.0f, 1e-3f);
  EXPECT_NEAR(s.GetDynamicsForTrackPosition(s.GetTrackPositionForDynamicsValue(3.0f)), 3.0f, 1e-4f);
  // The threshold track is linear from 0 to 100, with 100 at its full length.
  EXPECT_NEAR(s.GetTrackPositionForDynamicsLowerThresholdValue(50.0f), lt / 2.0f, 1e-3f);
  EXPECT_NEAR(s.GetDynamicsLowerThresholdForTrackPosition(lt), 100.0f, 1e-3f);
  // The middle is the one on a logarithmic track, the square root of the product: 100 times 10000
  // is 1000000, whose root is 1000. The arithmetic mean would be 5050.
  EXPECT_NEAR(PlotRangeAndFrequencySelectors::GetMiddleFrequency(100.0, 10000.0), 1000.0, 1e-9);
}

TEST_F(SelectorsTest, LabelsTheColourScaleTheDynamicsAndTheThreshold) {
  // The step is the distance between ticks except before the last one, which may be closer.
  struct Ticks {
    float low, high;
    size_t count;
    float step;
  };
  // The scale runs to its upper level: the last tick is dB high itself, so the ticks span what the
  // map spans (63.6 to 66.6 for a dynamic of 3, which sums of 0.3 in single precision missed; 0 to
  // 9.84 with a last step of 0.84).
  for (const Ticks& t : {Ticks{60.0f, 80.0f, 11, 2.0f}, Ticks{60.0f, 60.3f, 7, 0.05f}, Ticks{60.0f, 60.0f, 1, 0.05f},
                         Ticks{63.6f, 66.6f, 11, 0.3f}, Ticks{51.6f, 66.6f, 11, 1.5f}, Ticks{0.0f, 9.84f, 11, 1.0f},
                         Ticks{70.0f, 60.0f, 0, 0.0f}}) {
    // The count follows from range and step: 60 to 60.3 in steps of 0.05 is 6 steps and 7 ticks. 0
    // to 9.84 gives 0 to 9 and then 9.84, so 11. Equal ends give a single tick, and a low end
    // above the high one gives none.
    const std::vector<float> values = PlotRangeAndFrequencySelectors::GetColorScaleTickValues(t.low, t.high);
    ASSERT_EQ(values.size(), t.count) << t.low << " to " << t.high;
    // Leaves out the last tick, which is compared exactly below. Writing the bound as i + 1
    // matters for the empty case: size() - 1 would wrap around to a huge number.
    for (size_t i = 0; i + 1 < values.size(); ++i) {
      EXPECT_NEAR(values[i], t.low + t.step * static_cast<float>(i), 1e-4f) << i;
    }
    if (values.empty()) continue;
    EXPECT_EQ(values.back(), t.high) << t.low << " to " << t.high;
    EXPECT_NEAR(values.back() - values.front(), t.high - t.low, 1e-4f) << t.low;
  }
  // Each dynamics label stands where the grip gives the dynamic it reads.
  std::vector<std::string> texts;
  // The first of each pair is the value that places the label, the second what it shows; reading
  // the text back proves that they agree.
  for (const auto& [value, text] : PlotRangeAndFrequencySelectors::GetDynamicsAxisLabels()) {
    texts.push_back(text);
    EXPECT_NEAR(std::stof(text), value, 1e-6f) << text;
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"0.01", "0.03", "0.1", "0.3", "1", "3", "10", "30"}));
  // The scale's unit and labels follow the weighting; the pressure in millipascal, 94 dB being
  // 1 Pa.
  struct Unit {
    int weighting;
    const char* unit;
    float level;
    const char* label;
  };
  // Levels in dB show one decimal. The pressure is 1000 * 10^((level - 94) / 20): 66 gives 39.81,
  // shown as 39.8, and 40 gives 1.995, shown as 2.00, so three significant digits. At 94 it is
  // 1000, shown whole.
  for (const Unit& u :
       {Unit{ZqWeightings::AWeighting, "dB(A)", 66.44f, "66.4"},
        Unit{ZqWeightings::CWeighting, "dB(C)", 66.44f, "66.4"}, Unit{ZqWeightings::NoWeighting, "dB", 66.44f, "66.4"},
        Unit{ZqWeightings::NoWeightingPa, "mPa", 94.0f, "1000"},
        Unit{ZqWeightings::NoWeightingPa, "mPa", 66.0f, "39.8"},
        Unit{ZqWeightings::NoWeightingPa, "mPa", 40.0f, "2.00"}}) {
    EXPECT_EQ(PlotRangeAndFrequencySelectors::GetColorScaleUnit(u.weighting), u.unit) << u.weighting;
    EXPECT_EQ(PlotRangeAndFrequencySelectors::GetColorScaleLabel(u.level, u.weighting), u.label) << u.level;
  }
  // The band's labels round as the fields over the picture do ("%.0f Hz").
  for (const double frequency : {2623.6, 2623.4, 999.5, 20.0}) {
    char field[32];
    std::snprintf(field, sizeof field, "%.0f Hz", frequency);
    std::string expected = field;
    // The label has no space before the unit, as in 2624Hz, so the one in the field's format is
    // taken out.
    expected.erase(expected.find(' '), 1);
    EXPECT_EQ(PlotRangeAndFrequencySelectors::GetFrequencyLabel(static_cast<float>(frequency)), expected) << frequency;
  }
  // A threshold of 0 reads as off, with the title on the first line; other values come first, with
  // two decimals and the title below.
  EXPECT_EQ(PlotRangeAndFrequencySelectors::GetThresholdText(0.0), "Threshold\nOff");
  EXPECT_EQ(PlotRangeAndFrequencySelectors::GetThresholdText(12.5), "12.50 dB\nThreshold");
}

TEST_F(SelectorsTest, PressesInThePlotAreaBelongToThePicture) {
  Open();
  EXPECT_EQ(input->Press(OpenGlContent::LeftButton, kWidth / 2, kHeight / 2), &view);
  EXPECT_FALSE(Selectors().IsPressed());
  // The position lies inside the plot range selector, where the left button is taken by the layer
  // just below, so the button alone decides here.
  EXPECT_EQ(input->Press(OpenGlContent::RightButton, 5, kHeight / 2), &view) << "only the left button";
  // An empty part of the plot range selector is taken, and asks for a frame.
  EXPECT_EQ(input->Press(OpenGlContent::LeftButton, 5, kHeight / 2), &layer);
  // Being pressed and holding a grip are separate states: here the layer keeps the press, and with
  // it the release, although no control was hit.
  EXPECT_TRUE(Selectors().IsPressed());
  EXPECT_EQ(Selectors().GetGrabbedControl(), PlotRangeAndFrequencySelectors::None);
  EXPECT_EQ(input->Release(OpenGlContent::LeftButton, 5, kHeight / 2), &layer);
  EXPECT_FALSE(Selectors().IsPressed());
  EXPECT_EQ(input->Scroll(OpenGlContent::ScrollUp, 5, kHeight / 2), &view) << "no scrolling";
}

TEST_F(SelectorsTest, TheFrequencyGripsStopAtEachOtherAndTheBandKeepsItsLogarithmicWidth) {
  Open();
  // The band is set afresh before each drag, so that no case starts from the end position of the
  // one before.
  visualization->SetFrequencySelection(500.0f, 2000.0f);
  // 2000 pixels are more than the view is wide, so the drag surely passes the stop, whatever the
  // track's length.
  DragFrom(Selectors().GetFrequencyRangeLowHandleRect(), 2000, 0);
  EXPECT_NEAR(Band().first, 2000.0f, 1.0f) << "the low grip stops at the high frequency";
  visualization->SetFrequencySelection(500.0f, 2000.0f);
  DragFrom(Selectors().GetFrequencyRangeLowHandleRect(), -2000, 0);
  EXPECT_NEAR(Band().first, 20.0f, 0.1f) << "and at the axis' lower end";
  visualization->SetFrequencySelection(500.0f, 2000.0f);
  DragFrom(Selectors().GetFrequencyRangeHighHandleRect(), 2000, 0);
  EXPECT_NEAR(Band().second, 22050.0f, 10.0f);
  visualization->SetFrequencySelection(500.0f, 2000.0f);
  DragFrom(Selectors().GetFrequencyRangeHighHandleRect(), -2000, 0);
  // The high grip stops at the low frequency in the same way, which leaves a band without width
  // but never a reversed one.
  EXPECT_NEAR(Band().second, 500.0f, 1.0f);
  // The band moves along the logarithmic track by the drag and keeps its width at the ends.
  visualization->SetFrequencySelection(500.0f, 2000.0f);
  const float decades = Decades();
  // The axis covers about 3.04 decades, from 1.301 to 4.343; divided by the track's pixels, this
  // is how far one pixel moves the band.
  const float perPixel = (std::log10(22050.0f) - std::log10(20.0f)) / Selectors().GetFrequencyTrackLength();
  DragFrom(Selectors().GetFrequencyRangeHandleRect(), 40, 0);
  EXPECT_NEAR(std::log10(Band().first), std::log10(500.0f) + 40 * perPixel, 1e-3f);
  EXPECT_NEAR(Decades(), decades, 1e-3f);
  // The upper edge meets the end first and holds the whole band: as high is four times low, low
  // comes to rest near 5512 Hz. In the drag back the lower edge stops at 20 Hz, with high near 80
  // Hz.
  DragFrom(Selectors().GetFrequencyRangeHandleRect(), 2000, 0);
  EXPECT_NEAR(Band().second, 22050.0f, 10.0f);
  EXPECT_NEAR(Decades(), decades, 1e-3f);
  DragFrom(Selectors().GetFrequencyRangeHandleRect(), -2000, 0);
  EXPECT_NEAR(Band().first, 20.0f, 0.1f);
  EXPECT_NEAR(Decades(), decades, 1e-3f);
  // Compared exactly: the pending selection in the layer and the band in the visualization must
  // end up as the same two numbers.
  EXPECT_EQ(layer.GetPendingFrequencySelection(), Band());
}

TEST_F(SelectorsTest, TheModeButtonSwitchesToTheNarrowbandGrip) {
  Open();
  visualization->SetFrequencySelection(500.0f, 2000.0f);
  const auto [x, y] = PointerAt(Selectors().GetFrequencyPlotModeSelectionNextRect());
  input->Click(x, y);
  EXPECT_EQ(visualization->GetVisualizationMode(), ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  // The narrowband mode has a grip of its own, so the controls are drawn again before its
  // rectangle is read.
  Frame();
  const float decades = Decades();
  DragFrom(Selectors().GetFrequencyRangeCenterHandleRect(), 30, 0);
  EXPECT_NEAR(Decades(), decades, 1e-3f) << "the centre grip moves the band";
  EXPECT_GT(Band().first, 500.0f);
  // Read again after the frame and the drag rather than kept from the first layout. The layer
  // switches the same way for both directions, so this checks that the previous button is hit, not
  // which way it steps.
  const auto [px, py] = PointerAt(Selectors().GetFrequencyPlotModeSelectionPreviousRect());
  input->Click(px, py);
  EXPECT_EQ(visualization->GetVisualizationMode(), ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
}

TEST_F(SelectorsTest, TheDbGripsStopAtTheScaleAndAtEachOther) {
  Open();
  SetManualRange(true);
  // Dragging moves the dB value by the full scale of 140 divided by the track length; a track of
  // 400 pixels would give 0.35 dB for each pixel, and 3.5 dB for the 10 below.
  const float perPixel = 140.0f / Selectors().GetDbTrackLength();
  DragFrom(Selectors().GetPlotRangeHighHandleRect(), 0, 10);
  EXPECT_NEAR(layer.dbHigh, 80.0f + 10 * perPixel, 1e-3f);
  // The drag must reach the visualization as well as the layer. The tolerance allows for the
  // layer's single precision beside the settings' double.
  EXPECT_NEAR(visualization->GetPlotDynamicSettingsIndB().manualEnd, layer.dbHigh, 1e-4);
  struct Case {
    bool high;
    int dy;
    float low, high_;
  };
  // The rows build on each other and cannot be reordered freely: the first raises high to 140, the
  // second brings it down to 60. In the third, low already equals high and has no room to rise,
  // and in the fourth it falls to 0.
  const Case cases[] = {
      {true, 1000, 60.0f, 140.0f},  // up to the top of the scale
      {true, -1000, 60.0f, 60.0f},  // down to dB low
      {false, 1000, 60.0f, 60.0f},  // up to dB high
      {false, -1000, 0.0f, 60.0f},  // down to 0
  };
  for (const Case& c : cases) {
    DragFrom(c.high ? Selectors().GetPlotRangeHighHandleRect() : Selectors().GetPlotRangeLowHandleRect(), 0, c.dy);
    EXPECT_NEAR(layer.dbLow, c.low, 1e-3f) << c.high << " " << c.dy;
    EXPECT_NEAR(layer.dbHigh, c.high_, 1e-3f) << c.high << " " << c.dy;
    EXPECT_NEAR(visualization->GetPlotDynamicSettingsIndB().manualStart, c.low, 1e-3);
    // Brings the layout up to date, so that the next row takes hold of the grips where they now
    // stand.
    Frame();
  }
}

TEST_F(SelectorsTest, TheDynamicsAndThresholdGripsStopAtTheirRanges) {
  Open();
  // Both helpers fetch the settings again at each call; a copy kept from before a drag would show
  // the old values.
  const auto dynamic = [&] { return visualization->GetPlotDynamicSettingsIndB().dynamic; };
  const auto threshold = [&] { return visualization->GetPlotDynamicSettingsIndB().lowerdynamicThresholdIndB; };
  // The expected position after the next drag is worked out from 3, so another starting value must
  // fail here first.
  ASSERT_DOUBLE_EQ(dynamic(), 3.0);
  DragFrom(Selectors().GetPlotDynamicsHandleRect(), 0, -20);
  EXPECT_NEAR(dynamic(),
              Selectors().GetDynamicsForTrackPosition(Selectors().GetTrackPositionForDynamicsValue(3.0f) - 20), 1e-4)
      << "the axis runs downward: down is a wider range";
  EXPECT_GT(dynamic(), 3.0);
  Frame();
  DragFrom(Selectors().GetPlotDynamicsHandleRect(), 0, -1000);
  EXPECT_NEAR(dynamic(), 30.01, 1e-5);
  Frame();
  DragFrom(Selectors().GetPlotDynamicsHandleRect(), 0, 1000);
  EXPECT_NEAR(dynamic(), 0.01, 1e-6);
  Frame();
  DragFrom(Selectors().GetPlotDynamicsLowerThresholdHandleRect(), 0, 30);
  // Counts from a threshold of 0, where the track begins. A track of 150 pixels would make 30
  // pixels a threshold of 20.
  EXPECT_NEAR(threshold(), 30.0 * 100.0 / Selectors().GetThresholdTrackLength(), 1e-3);
  Frame();
  DragFrom(Selectors().GetPlotDynamicsLowerThresholdHandleRect(), 0, 1000);
  // Compared as exact values, since at its ends the threshold must be exactly 100 or 0; a
  // remainder just above 0 would not read as off.
  EXPECT_DOUBLE_EQ(threshold(), 100.0);
  Frame();
  DragFrom(Selectors().GetPlotDynamicsLowerThresholdHandleRect(), 0, -1000);
  EXPECT_DOUBLE_EQ(threshold(), 0.0);
}

TEST_F(SelectorsTest, TheAutomaticRangeButtonReactsInBothModes) {
  Open();
  const auto [x, y] = PointerAt(Selectors().GetAutomaticModeSelectionRect());
  input->Click(x, y);
  EXPECT_FALSE(visualization->GetPlotDynamicSettingsIndB().automaticFromTop) << "hit while not drawn";
  Frame();
  // The switch to manual changed the top inset and with it the layout, so the button's rectangle
  // is read again.
  const auto [mx, my] = PointerAt(Selectors().GetAutomaticModeSelectionRect());
  input->Click(mx, my);
  EXPECT_TRUE(visualization->GetPlotDynamicSettingsIndB().automaticFromTop);
}

TEST_F(SelectorsTest, SuppressionButtonAndMarkerSetTheEraser) {
  Open();
  const auto [x, y] = PointerAt(Selectors().GetSourceSuppressionSelectionRect());
  input->Click(x, y);
  EXPECT_EQ(layer.suppressionMode, PlotControlsModel::On);
  // The first of the pair tells whether the eraser is on, the second where it is.
  EXPECT_TRUE(visualization->GetEraserPoint().first);
  Frame();
  // The marker sits at the suppression point (the middle): dragging it moves the eraser.
  const ZqRectangle2<float> marker = Selectors().GetSourceSuppressionPointSelectionRect();
  EXPECT_NEAR(marker.GetCenterX(), kWidth / 2.0f, 0.5f);
  int changes = 0;
  // Declared after the counter it refers to, so it is destroyed before the counter.
  const ZqScopedConnection counting =
      ZqScopedConnection::Create(view.GetViewChangedSignal().connect([&](bool) { ++changes; }));
  DragFrom(marker, 200, 120);
  // Pixels are turned into halves of the view: 200 of 400 and 120 of 240, both 0.5.
  EXPECT_NEAR(layer.suppressionPoint.x, 200.0f / (kWidth / 2.0f), 0.01f);
  EXPECT_NEAR(layer.suppressionPoint.y, 120.0f / (kHeight / 2.0f), 0.01f);
  EXPECT_NEAR(visualization->GetEraserPoint().second.y, -layer.suppressionPoint.y, 1e-6f) << "y downward there";
  EXPECT_GE(changes, 2);
  Frame();
  const auto [ox, oy] = PointerAt(Selectors().GetSourceSuppressionSelectionRect());
  input->Click(ox, oy);
  EXPECT_EQ(layer.suppressionMode, PlotControlsModel::Off);
  // Set directly, as the button switches between On and Off; a click on the disabled button must
  // then leave the mode as it is.
  layer.suppressionMode = PlotControlsModel::Disabled;
  Frame();
  const auto [dx, dy] = PointerAt(Selectors().GetSourceSuppressionSelectionRect());
  input->Click(dx, dy);
  EXPECT_EQ(layer.suppressionMode, PlotControlsModel::Disabled);
}

TEST_F(SelectorsTest, ThePreferencesImageAsksForThePreferences) {
  Open();
  const auto [x, y] = PointerAt(Selectors().GetPreferencesImageSelectionRect());
  EXPECT_EQ(input->Press(OpenGlContent::LeftButton, x, y), &layer);
  // Counted before the release: the press alone makes the request, and it is made once.
  EXPECT_EQ(layer.preferencesRequests, 1);
  EXPECT_TRUE(Selectors().IsPressed());
  input->Release(OpenGlContent::LeftButton, x, y);
}

TEST_F(SelectorsTest, WhilePostProcessingTheReleaseSetsTheBandOnceMore) {
  Open();
  // Sum is the averaging for which the release repeats the selection; Fast, set further down, is
  // the one without the repeat.
  visualization->SetSoundPowerAverage(ZqWeightings::Sum);
  visualization->SetFrequencySelection(500.0f, 2000.0f);
  int selections = 0;
  const ZqScopedConnection counting = visualization->ConnectToFrequencySelectionChanged([&](auto) { ++selections; });
  DragFrom(Selectors().GetFrequencyRangeHighHandleRect(), -30, 0);
  EXPECT_EQ(selections, 2) << "the drag and the release";
  visualization->SetSoundPowerAverage(ZqWeightings::Fast);
  DragFrom(Selectors().GetFrequencyRangeHighHandleRect(), -30, 0);
  // The counter runs on from 2, so the second drag adds a single selection and its release none.
  EXPECT_EQ(selections, 3);
}

TEST_F(SelectorsTest, TakesColoursFromTheContourOrTheHeatMap) {
  Open();
  // A negative alpha stands for the map's own; one from 0 up replaces it.
  struct Case {
    bool contours;
    float value;
    float alpha;
    ZqOpenGlColor expected;
  };
  // The five entries lie 0.25 apart, so 0.125 is midway between the first two: green (0.2 + 1.0) /
  // 2 = 0.6, blue (0.8 + 1.0) / 2 = 0.9 and, in the contour map, alpha (0.5 + 0.7) / 2 = 0.6. A
  // value of 2 lies beyond the map and takes the last entry.
  const Case cases[] = {
      {false, 0.0f, -1.0f, {0.0f, 0.2f, 0.8f, 0.0f}},
      {false, 1.0f, -1.0f, {1.0f, 0.0f, 0.0f, 0.7f}},
      // Halfway between the first two entries.
      {false, 0.125f, 0.5f, {0.0f, 0.6f, 0.9f, 0.5f}},
      {true, 0.125f, -1.0f, {0.0f, 0.6f, 0.9f, 0.6f}},
      {true, 2.0f, 0.3f, {1.0f, 0.0f, 0.0f, 0.3f}},
  };
  for (const Case& c : cases) {
    visualization->SetContoursOn(c.contours);
    ZqOpenGlColor colour;
    // The colour is set and read back within one call, while the context is current, because the
    // pipeline is looked up as the current one.
    context->RunWithContextCurrent([&] {
      Selectors().SetColormapColor(c.value, c.alpha);
      colour = ZqGlPipeline::Current().GetColor();
    });
    EXPECT_NEAR(colour.red, c.expected.red, 1e-6f) << c.value;
    EXPECT_NEAR(colour.green, c.expected.green, 1e-6f) << c.value;
    EXPECT_NEAR(colour.blue, c.expected.blue, 1e-6f) << c.value;
    EXPECT_NEAR(colour.alpha, c.expected.alpha, 1e-6f) << c.value;
  }
}

// A plot of values from 60 to 78 dB rising along its rows, for the histogram.
std::shared_ptr<IntensityPlot> RisingPlot() {
  ZqMatrix<float> values(28, 32);
  // The whole-number division i / 32 gives the row, 0 to 27, so the 32 values of a row are equal:
  // row 0 is 60, row 9 is 66 and row 27 is 78.
  for (int i = 0; i < 28 * 32; ++i) values.At(i) = 60.0f + 18.0f * static_cast<float>(i / 32) / 27.0f;
  return std::make_shared<IntensityPlot>(std::move(values), ZqQuad3<float>());
}

TEST_F(SelectorsTest, DrawsTheManualRangeWithItsHistogramAndTheBroadbandTrack) {
  Open();
  // Its 60 to 78 dB lie within the layer's range of 60 to 80, so no value falls outside the scale.
  layer.latestPlot = RisingPlot();
  visualization->SetFrequencySelection(500.0f, 4000.0f);
  SetManualRange(true);
  view_test::ExpectMatchesGolden("plot_selectors_manual", *Frame());
}

TEST_F(SelectorsTest, DrawsTheAutomaticRangeTheNarrowbandGripAndTheProgress) {
  // The state is set before Open, so the first layout already has the narrowband mode. The mode
  // comes first because the settings read next must be its own.
  visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  // The settings of the narrowband mode.
  ZqSoundVisualization::SoundDynamicControl settings = visualization->GetPlotDynamicSettingsIndB();
  // One field of the current settings is changed and the rest are passed back as they were read.
  settings.lowerdynamicThresholdIndB = 12.5;
  visualization->SetPlotDynamicSettingsIndB(settings);
  visualization->SetFrequencySelection(500.0f, 4000.0f);
  layer.paused = true;
  layer.progress = 0.5;
  layer.progressText = "Calculating...";
  layer.suppressionMode = PlotControlsModel::Disabled;
  Open();
  view_test::ExpectMatchesGolden("plot_selectors_automatic", *Frame());
  // The box is gone shortly before the end, not at exactly 1: at 0.99 the pixel checked below is
  // plain black.
  layer.progress = 0.99;
  const auto done = Frame();
  EXPECT_EQ(view_test::PixelAt(*done, kWidth / 2, kHeight - 20), (view_test::Rgb{0, 0, 0})) << "no progress box";
}

TEST_F(SelectorsTest, DrawsTheSuppressionMarkerAtTwiceTheScale) {
  // Set in the fields rather than through the button, which leaves the visualization's eraser
  // alone; the marker is drawn from the layer's mode and point.
  layer.suppressionMode = PlotControlsModel::On;
  // In the view of 1600 by 960 pixels this is 400 to the right of the middle and 120 below it,
  // away from the centre so that a swapped axis or sign shows in the image.
  layer.suppressionPoint = ZqPoint2<float>(0.5f, -0.25f);
  visualization->SetFrequencySelection(500.0f, 4000.0f);
  Open(2);
  view_test::ExpectMatchesGolden("plot_selectors_scale2", *Frame());
}

}  // namespace

}  // namespace plot_range_and_frequency_selectors_test
