/*
 * Checks a view that colours a square matrix of levels over speed and frequency and is drawn off
 * screen. The fixture runs a real analysis for the axis ranges but hands the view a computed
 * matrix, so the expected level of a cell can be worked out with LevelOf. Data goes in through
 * setPlotData, a redraw uploads its colours, and the tests then read texels, golden images or
 * texts. Pointer tests turn a speed and a frequency into pixels with PointerAt, send them through
 * the host input and read the view's state back.
 */
#include <core/view/spectrogram/RpmSpectrogramView.h>

#include "SpectrogramFixture.h"
#include "view/opengl/HostInput.h"
#include "view/opengl/ViewTestImages.h"

#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <zqf/image/RawRgbImage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using spectrogram_test::FinishedAnalysis;
using spectrogram_test::FrequencyOf;
using spectrogram_test::LevelOf;
using spectrogram_test::RpmOf;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 320;
constexpr int kBins = 64;

std::string Fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

TEST(RpmSpectrogramViewValuesTest, ColoursLevelsTicksAndPreferredSizes) {
  struct Colour {
    float x;
    ZqColor expected;
  };
  // The positions are multiples of 1/8 and so exact in float, which allows EXPECT_EQ. Positions
  // outside 0 to 1 take the colour of the nearer end; 0.125 lies half way between clear and cyan,
  // so alpha is blended along with the colour.
  for (const Colour& c : {Colour{-1.0f, ZqColor(0, 0, 0, 0)}, Colour{0.0f, ZqColor(0, 0, 0, 0)},
                          Colour{0.125f, ZqColor(0, 0.5f, 0.5f, 0.5f)}, Colour{0.25f, ZqColor(0, 1, 1, 1)},
                          Colour{0.875f, ZqColor(1, 0.25f, 0, 1)}, Colour{1.0f, ZqColor(1, 0, 0, 1)},
                          Colour{3.0f, ZqColor(1, 0, 0, 1)}}) {
    EXPECT_EQ(RpmSpectrogramView::GetColormapColor(c.x), c.expected) << c.x;
  }
  // Full scale 1 is 120 dB, so 0.001 gives 20 x log10(0.001) + 120 = 60. Zero has no logarithm and
  // gets the fixed floor of -200.
  EXPECT_EQ(RpmSpectrogramView::GetDbaValue(0.0f), -200.0f);
  EXPECT_FLOAT_EQ(RpmSpectrogramView::GetDbaValue(1.0f), 120.0f);
  EXPECT_FLOAT_EQ(RpmSpectrogramView::GetDbaValue(0.001f), 60.0f);
  struct Tick {
    float range;
    float step;
  };
  // Each limit belongs to the larger step: 99.9 still gives 10, 100 already gives 20. NaN falls
  // back to the smallest step.
  for (const Tick& t : {Tick{99.9f, 10}, Tick{100, 20}, Tick{1999, 200}, Tick{2000, 500}, Tick{4999, 500},
                        Tick{5000, 1000}, Tick{std::nanf(""), 10}}) {
    EXPECT_EQ(RpmSpectrogramView::GetTickStep(t.range), t.step) << t.range;
  }
  RpmSpectrogramView view(nullptr);
  // The view wants twice as much width as height. A given width decides and the height of 123 is
  // ignored; with a width of -1 the height decides, 300 giving 600.
  EXPECT_EQ(view.GetPreferredSize({800, 123}), ZqSize2<float>(800, 400));
  EXPECT_EQ(view.GetPreferredSize({-1, 300}), ZqSize2<float>(600, 300));
}

class RpmSpectrogramViewTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body but still run TearDown, which copes with
  // the pointers being null.
  void SetUp() override {
    ASSERT_TRUE(analysis.Run()) << analysis.processing->GetErrorDescription();
    context = std::make_unique<OffscreenOpenGlContext>(kWidth, kHeight);
    context->SetContent(view.get());
    input = std::make_unique<view_test::HostInput>(*context, *view);
    view->setPlotData(matrix.data(), 0.0f, 1.0f);
  }
  // The input was built on the context and the view, and the context holds a plain pointer to the
  // view, so they go in this order while the view still exists.
  void TearDown() override {
    input.reset();
    context.reset();
  }
  std::shared_ptr<RawRgbImage> Frame() {
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  // The pointer position (y from the top) of a speed and a frequency in the current layout.
  std::pair<int, int> PointerAt(float rpm, float frequency) const {
    // The layout is read at each call, so a position must be computed again after SetSwitchAxes.
    const bool switched = view->GetSwitchAxes();
    const float across = switched ? frequency : rpm;
    const float up = switched ? rpm : frequency;
    // Both conversions take the maximum before the minimum.
    const float x =
        view->XConvertFromValueToPixel(across, switched ? spectrogram_test::kDftMax : spectrogram_test::kRpmMax,
                                       switched ? spectrogram_test::kDftMin : spectrogram_test::kRpmMin);
    const float y = view->YConvertFromValueToPixel(up, switched ? spectrogram_test::kRpmMax : spectrogram_test::kDftMax,
                                                   switched ? spectrogram_test::kRpmMin : spectrogram_test::kDftMin);
    // The view counts pixels from its centre with y upwards, the pointer from the top left corner
    // with y downwards. A result of (-100, 40) becomes 320 - 100 = 220 and 160 - 40 = 120.
    return {static_cast<int>(std::lround(kWidth / 2.0f + x)), static_cast<int>(std::lround(kHeight / 2.0f - y))};
  }

  // Members are initialised in this order: the view is built from analysis.processing, so the
  // analysis must come first.
  FinishedAnalysis analysis{kBins};
  std::vector<float> matrix = spectrogram_test::FixtureMatrix(kBins);
  std::unique_ptr<RpmSpectrogramView> view = std::make_unique<RpmSpectrogramView>(analysis.processing);
  std::unique_ptr<OffscreenOpenGlContext> context;
  std::unique_ptr<view_test::HostInput> input;
};

// The first image is taken without choosing a layout, so it also fixes frequency across as the
// default.
TEST_F(RpmSpectrogramViewTest, DrawsTheMatrixWithAxesAndGridInBothLayouts) {
  view_test::ExpectMatchesGolden("rpm_spectrogram_frequency_across", *Frame());
  view->SetSwitchAxes(false);
  view_test::ExpectMatchesGolden("rpm_spectrogram_rpm_across", *Frame());
}

TEST_F(RpmSpectrogramViewTest, TheLoudestCellIsRedAndCellsTheRangeBelowItAreClear) {
  Frame();
  const std::vector<uint32_t>& texels = view->GetTexels();
  ASSERT_EQ(texels.size(), static_cast<size_t>(kBins * kBins));
  // The top of the colour range is the loudest cell of the whole matrix, not of one row. The order
  // line runs at bin 15.75 + r / 2, so it passes each row's nearest bin at a distance of 0.25 and
  // the maximum is 99.5 dB.
  float loudestOfAll = 0.0f;
  for (int r = 0; r < kBins; ++r) {
    for (int f = 0; f < kBins; ++f) loudestOfAll = std::max(loudestOfAll, LevelOf(r, f, kBins));
  }
  // Frequency across: texel (column c, row k) shows frequency bin c at speed bin k.
  for (int rpmBin : {0, 31, 63}) {
    int loudest = 0;
    for (int f = 0; f < kBins; ++f) {
      if (LevelOf(rpmBin, f, kBins) > LevelOf(rpmBin, loudest, kBins)) loudest = f;
    }
    // The texture has one row per speed bin, while the matrix is stored with one row per frequency
    // bin, so this index is transposed against FixtureMatrix.
    const uint32_t texel = texels[static_cast<size_t>(rpmBin) * kBins + loudest];
    // With 99.5 dB as maximum this is (99.5 - 39.5) / 60 = 1, the red end of the map.
    const ZqColor expected =
        RpmSpectrogramView::GetColormapColor((LevelOf(rpmBin, loudest, kBins) - (loudestOfAll - 60.0f)) / 60.0f);
    EXPECT_EQ(texel, expected.GetRgba32()) << rpmBin;
    // Alpha sits in the top byte. For speed bin 0 the loudest bin is 16, and bin 48 is 32.25 bins
    // off the line: 100 - 64.5 = 35.5 dB, below the 39.5 dB where the range starts.
    EXPECT_EQ(texels[static_cast<size_t>(rpmBin) * kBins + (loudest + 32) % kBins] >> 24, 0u) << "clear";
  }
}

TEST_F(RpmSpectrogramViewTest, ReadsOutTheHoveredCellInBothLayouts) {
  for (bool switched : {true, false}) {
    view->SetSwitchAxes(switched);
    Frame();
    struct Case {
      int rpmBin;
      int frequencyBin;
    };
    // Cell 10, 12 is 8.75 bins off the line and reads 82.50dB. Cells 50, 5 and 0, 63 sit on the
    // fixture's floor of 30 dB: they are drawn clear but still have a read-out.
    for (const Case& c : {Case{10, 12}, Case{32, 29}, Case{50, 5}, Case{63, 40}, Case{0, 63}}) {
      const auto [x, y] = PointerAt(RpmOf(c.rpmBin, kBins), FrequencyOf(c.frequencyBin, kBins));
      EXPECT_EQ(input->Hover(x, y), view.get());
      ASSERT_TRUE(view->IsHoverActive()) << switched << " " << c.rpmBin;
      EXPECT_EQ(view->GetLevelText(), Fixed(LevelOf(c.rpmBin, c.frequencyBin, kBins), 2) + "dB")
          << (switched ? "frequency across" : "rpm across") << ", cell " << c.rpmBin << ", " << c.frequencyBin;
      // The hover value is speed in x and frequency in y in both layouts. The tolerances are just
      // over half a bin, a bin being 18.75 rev/min by 6.25 Hz.
      EXPECT_NEAR(view->GetHoverValue().x, RpmOf(c.rpmBin, kBins), 10.0f);
      EXPECT_NEAR(view->GetHoverValue().y, FrequencyOf(c.frequencyBin, kBins), 4.0f);
    }
  }
  // On the border of the plot, or outside it, the read-out goes.
  const auto [x, y] = PointerAt(spectrogram_test::kRpmMin, 200.0f);
  // The loop ends with rpm across, so the lowest speed lies on the left border here.
  input->Hover(x, y);
  EXPECT_FALSE(view->IsHoverActive());
}

TEST_F(RpmSpectrogramViewTest, ShowsTheReadOutAndTheLineOfItsOrder) {
  const auto [x, y] = PointerAt(1200.0f, 100.0f);
  input->Hover(x, y);
  ASSERT_TRUE(view->IsHoverActive());
  // The order is the frequency over the revolutions per second: 100 x 60 / 1200 = 5.
  EXPECT_NEAR(view->GetHoverValue().y * 60.0f / view->GetHoverValue().x, 5.0f, 0.05f);
  view_test::ExpectMatchesGolden("rpm_spectrogram_hover", *Frame());
}

TEST_F(RpmSpectrogramViewTest, ReportsADraggedSelectionInRpmAndHz) {
  Frame();
  int selections = 0;
  view->SetOnNewSelection([&] { ++selections; });
  const auto [x0, y0] = PointerAt(900.0f, 300.0f);
  const auto [x1, y1] = PointerAt(1500.0f, 100.0f);
  input->DragAlong({{x0, y0}, {(x0 + x1) / 2, (y0 + y1) / 2}, {x1, y1}});
  // The callback comes once for the whole drag, not for each move.
  EXPECT_EQ(selections, 1);
  EXPECT_TRUE(view->IsSelectionActive());
  const ZqRectangle2<float> selection = view->GetRpmSelection();
  // The drag runs from the higher frequency to the lower one, yet minimum and maximum come out
  // sorted. The tolerances leave room for the pointer's rounding to whole pixels.
  EXPECT_NEAR(selection.GetMinX(), 900.0f, 5.0f);
  EXPECT_NEAR(selection.GetMaxX(), 1500.0f, 5.0f);
  EXPECT_NEAR(selection.GetMinY(), 100.0f, 2.0f);
  EXPECT_NEAR(selection.GetMaxY(), 300.0f, 2.0f);
  EXPECT_EQ(view->GetPixelSelection(), ZqRectangle2<int>::CreateMinimumAreaRectangle({x0, y0}, {x1, y1}));
  EXPECT_EQ(view->GetPixelSelectionStop(), ZqPoint2<int>(x1, y1));
  view_test::ExpectMatchesGolden("rpm_spectrogram_selection", *Frame());

  // Beyond the plot the pointer is held to its edges: the selection ends at the ranges' bounds.
  input->DragAlong({{x0, y0}, {kWidth + 50, -40}});
  EXPECT_EQ(selections, 2);
  EXPECT_NEAR(view->GetRpmSelection().GetMinX(), 900.0f, 5.0f);
  // With frequency across, the pointer is beyond the right edge (highest frequency) and above the
  // top (highest speed). Held to the edges, it gives the bounds themselves, so no pixel tolerance
  // is needed.
  EXPECT_FLOAT_EQ(view->GetRpmSelection().GetMaxX(), spectrogram_test::kRpmMax);
  EXPECT_FLOAT_EQ(view->GetRpmSelection().GetMaxY(), spectrogram_test::kDftMax);
  view->ClearSelection();
  EXPECT_FALSE(view->IsSelectionActive());
  // A click without a drag makes no selection.
  input->Click(x0, y0);
  // The count staying at 2 also shows that ClearSelection does not call the callback.
  EXPECT_EQ(selections, 2);
  EXPECT_FALSE(view->IsSelectionActive());
}

TEST_F(RpmSpectrogramViewTest, OnlyTheLeftButtonSelects) {
  Frame();
  int selections = 0;
  view->SetOnNewSelection([&] { ++selections; });
  const auto [x, y] = PointerAt(900.0f, 300.0f);
  // The view accepts the press of the right button, but the drag that follows must not select.
  EXPECT_EQ(input->Press(OpenGlContent::RightButton, x, y), view.get());
  input->Drag(OpenGlContent::RightButton, x + 40, y + 40);
  input->Release(OpenGlContent::RightButton, x + 40, y + 40);
  EXPECT_FALSE(view->IsSelectionActive());
  EXPECT_EQ(selections, 0);
}

TEST_F(RpmSpectrogramViewTest, UploadsItsColoursOnlyAfterNewDataARangeOrALayoutAndDrawsTheSamePixels) {
  const auto first = Frame();
  EXPECT_EQ(view->GetTextureUploads(), 1);
  const auto second = Frame();
  EXPECT_EQ(view->GetTextureUploads(), 1);
  EXPECT_EQ(std::memcmp(first->Data(), second->Data(), first->SizeInBytes()), 0);
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  // The layout case sets the value already in force, so the upload is repeated while the pixels
  // must stay the same. Each change keeps the matrix, which is why one reference frame serves all
  // three.
  const Case cases[] = {
      {"new data", [&] { view->setPlotData(matrix.data(), 0.0f, 1.0f); }},
      {"new range", [&] { view->setSpectrogramRangeUpdated(); }},
      {"layout", [&] { view->SetSwitchAxes(true); }},
  };
  int uploads = 1;
  for (const Case& c : cases) {
    c.change();
    const auto changed = Frame();
    EXPECT_EQ(view->GetTextureUploads(), ++uploads) << c.name;
    EXPECT_EQ(std::memcmp(first->Data(), changed->Data(), first->SizeInBytes()), 0) << c.name << ": the same matrix";
  }
}

TEST_F(RpmSpectrogramViewTest, TakesNewDataFromTheProcessingsThread) {
  Frame();
  std::vector<float> louder = matrix;
  // Doubling an amplitude adds 20 x log10(2) = 6.02 dB, so cell 32, 29 goes from 94.5 to 100.52
  // dB.
  for (float& cell : louder) cell *= 2.0f;
  // The thread has no OpenGL context, so setPlotData can only take the data over; the upload
  // follows in the next frame. Joining at once keeps the calls in order.
  std::thread([&] { view->setPlotData(louder.data(), 0.0f, 1.0f); }).join();
  Frame();
  EXPECT_EQ(view->GetTextureUploads(), 2);
  const auto [x, y] = PointerAt(RpmOf(32, kBins), FrequencyOf(29, kBins));
  input->Hover(x, y);
  EXPECT_EQ(view->GetLevelText(), Fixed(LevelOf(32, 29, kBins) + 20.0f * std::log10(2.0f), 2) + "dB");
}

TEST_F(RpmSpectrogramViewTest, AClearedMatrixShowsNothing) {
  std::vector<float> cleared(matrix.size(), 0.0f);
  view->setPlotData(cleared.data(), 0.0f, 0.0f);
  Frame();
  for (uint32_t texel : view->GetTexels()) {
    // ASSERT stops at the first texel that is not clear instead of reporting up to 4096 of them.
    ASSERT_EQ(texel >> 24, 0u);
  }
}

TEST_F(RpmSpectrogramViewTest, ReadsTheProcessingsOwnMatrixThroughItsLock) {
  // setPlotData takes a pointer to non-const, hence the cast. The expected level comes from a copy
  // the processing makes of its own cells, not from LevelOf.
  view->setPlotData(const_cast<float*>(analysis.processing->GetSpectrogram()), 0.0f, 1.0f);
  Frame();
  const std::vector<float> cells = analysis.processing->CopySpectrogram();
  const auto [x, y] = PointerAt(RpmOf(20, kBins), FrequencyOf(20, kBins));
  input->Hover(x, y);
  ASSERT_TRUE(view->IsHoverActive());
  EXPECT_EQ(view->GetLevelText(), Fixed(RpmSpectrogramView::GetDbaValue(cells[20 * kBins + 20]), 2) + "dB");
}

TEST(RpmSpectrogramViewWithoutProcessingTest, OnlyClearsAndTakesNoInput) {
  std::vector<float> matrix = spectrogram_test::FixtureMatrix(kBins);
  auto processing = std::make_unique<FinishedAnalysis>(kBins);
  RpmSpectrogramView view(processing->processing);
  // Declared after the view, so the context that points to it is destroyed first.
  OffscreenOpenGlContext context(kWidth, kHeight);
  context.SetContent(&view);
  view.setPlotData(matrix.data(), 0.0f, 1.0f);
  // Not run: no spectrogram pass yet, only the cleared background.
  context.RequestRedraw();
  auto frame = context.ReadPixelBuffer(3);
  EXPECT_EQ(view_test::PixelAt(*frame, kWidth / 2, kHeight / 2), (view_test::Rgb{0, 0, 0}));
  // Data has been handed over, but before the analysis has run a redraw must not upload it.
  EXPECT_EQ(view.GetTextureUploads(), 0);
  EXPECT_TRUE(view.HandleMouseHover(10, 10));
  // This stops the processing and drops the fixture's hold on it. From here on the view refuses
  // presses and hovers and reports 0 as its axis maximum, although it took a hover just before.
  processing.reset();
  EXPECT_FALSE(view.HandleMousePressed(OpenGlContent::LeftButton, 10, 10));
  EXPECT_FALSE(view.HandleMouseHover(10, 10));
  EXPECT_EQ(view.GetFirstAxisMax(), 0.0f);
  context.RequestRedraw();
  frame = context.ReadPixelBuffer(3);
  EXPECT_EQ(view_test::PixelAt(*frame, kWidth / 2, kHeight / 2), (view_test::Rgb{0, 0, 0}));
}

}  // namespace
