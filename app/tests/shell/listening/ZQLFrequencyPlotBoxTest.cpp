// The frequency plot boxes: the logarithmic frequency grid and conversions, the decibel and
// pascal value axes with their lines, labels and drag limits, and the refusal of empty ranges.
#include "ListeningPanelFixture.h"

#include <shell/listening/ZQLDecibelFrequencyPlotBox.h>
#include <shell/listening/ZQLFrequencyPlotBox.h>

#include <zqf/error/ZqException.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace zqlfrequency_plot_box_test {

namespace {

// Pins the geometry of the plot boxes by plain calls and exact numbers: a range and a frame go in,
// then positions, grid lines, labels and the range left by a drag are read back. Each test builds
// its own box, so none depends on another's state, but inside a test the steps build on each
// other, because a range that was set stays for the checks after it. Values splits the (value,
// is-decade) pairs that the boxes return and keeps their order, so the expected lists also fix the
// order of the lines.
std::vector<double> Values(const std::vector<std::pair<double, bool>>& lines, bool decade) {
  std::vector<double> values;
  for (const auto& [v, isDecade] : lines) {
    if (isDecade == decade) values.push_back(v);
  }
  return values;
}

TEST(FrequencyPlotBoxTest, TheFrequencyGridHasItsDecadesAndEnds) {
  ZQLDecibelFrequencyPlotBox box;
  const auto lines = box.frequencyLines();
  // Eight lines from 20 to 90, nine from 100 to 900, nine from 1000 to 9000 and the one at 10000
  // make 27; the upper end of the range gets no line of its own.
  EXPECT_EQ(lines.size(), 27u);
  EXPECT_EQ(Values(lines, true), (std::vector<double>{100, 1000, 10000}));
  EXPECT_EQ(lines.front().first, 20.0);
  EXPECT_EQ(lines.back().first, 10000.0) << "no line at 20 kHz";
  ASSERT_TRUE(box.setMinFrequencyInHz(25.0));
  EXPECT_EQ(box.frequencyLines().front().first, 30.0);
  ASSERT_TRUE(box.setFrequencyRange(20.0, 100.0));
  const auto low = box.frequencyLines();
  EXPECT_EQ(low.size(), 8u) << "20 ... 90 Hz";
  EXPECT_EQ(low.back().first, 90.0);
}

TEST(FrequencyPlotBoxTest, FrequenciesMapLogarithmicallyWithOnePointOutsideTheEnds) {
  ZQLDecibelFrequencyPlotBox box;
  box.setFrame(QRectF(10, 5, 300, 100));
  EXPECT_DOUBLE_EQ(box.xForFrequencyInHz(20.0), 10.0);
  EXPECT_DOUBLE_EQ(box.xForFrequencyInHz(20000.0), 310.0);
  EXPECT_DOUBLE_EQ(box.xForFrequencyInHz(19.9), 9.0);
  EXPECT_DOUBLE_EQ(box.xForFrequencyInHz(20001.0), 311.0);
  // The range covers three decades on 300 points, so 100 points each. Half way lies the geometric
  // mean, sqrt(20 * 20000) = 632.455532, at 10 + 150 = 160.
  EXPECT_NEAR(box.xForFrequencyInHz(632.455532), 160.0, 1e-6);
  EXPECT_NEAR(box.frequencyInHzForX(160.0), 632.455532, 1e-4);
  // The way back is clamped to the range itself: x = 0 and x = 400 lie outside the frame of 10 to
  // 310 and give its end frequencies.
  EXPECT_EQ(box.frequencyInHzForX(0.0), 20.0);
  EXPECT_EQ(box.frequencyInHzForX(400.0), 20000.0);
  // The value axis: the minimum on the bottom edge (y grows downwards here).
  EXPECT_DOUBLE_EQ(box.yForValue(-40.0), 105.0);
  EXPECT_DOUBLE_EQ(box.yForValue(40.0), 5.0);
  EXPECT_DOUBLE_EQ(box.valueForY(55.0), 0.0);
  // The left 0.4 and top 0.6 round down to 0, the right 99.6 and bottom 50.7 round up to 100 and
  // 51.
  box.setFrame(QRectF(0.4, 0.6, 99.2, 50.1));
  EXPECT_EQ(box.plotFrame(), QRectF(0, 0, 100, 51)) << "expanded to whole points";
}

TEST(FrequencyPlotBoxTest, EmptyRangesAreRefusedAndTheBaseHasNoValueAxis) {
  ZQLDecibelFrequencyPlotBox box;
  EXPECT_FALSE(box.setMinFrequencyInHz(0.0));
  EXPECT_FALSE(box.setMinFrequencyInHz(-5.0));
  // A limit equal to the opposite one counts as empty too. A refused call must leave both ends as
  // they were, which the getters below check.
  EXPECT_FALSE(box.setMaxFrequencyInHz(20.0));
  EXPECT_FALSE(box.setFrequencyRange(100.0, 100.0));
  EXPECT_FALSE(box.setMinValue(40.0));
  EXPECT_FALSE(box.setValueRange(3.0, 3.0));
  EXPECT_EQ(box.minFrequencyInHz(), 20.0);
  EXPECT_EQ(box.maxFrequencyInHz(), 20000.0);
  EXPECT_EQ(box.minValue(), -40.0);
  EXPECT_EQ(box.maxValue(), 40.0);
  box.setFrame(QRectF(0, 0, 100, 100));
  EXPECT_TRUE(std::isfinite(box.xForFrequencyInHz(1000.0)));
  EXPECT_TRUE(std::isfinite(box.yForValue(0.0)));

  ZQLFrequencyPlotBox base;
  // The unary plus turns each captureless lambda into a plain function pointer. Without it the
  // three lambdas have three different types and the braced list has no common element type to
  // loop over.
  for (const auto& call :
       {+[](ZQLFrequencyPlotBox& b) { b.yForValue(0); }, +[](ZQLFrequencyPlotBox& b) { b.valueForY(0); },
        +[](ZQLFrequencyPlotBox& b) { b.applyDragDelta(1); }}) {
    try {
      call(base);
      ADD_FAILURE() << "no exception";
    } catch (const ZqException& error) {
      EXPECT_EQ(std::string(error.what()), "ZQLDirectUseOfAbstractClassException");
    }
  }
}

TEST(FrequencyPlotBoxTest, DecibelLinesLabelsAndDrag) {
  listening_test::Application();
  ZQLDecibelFrequencyPlotBox box;
  box.setFrame(QRectF(0, 0, 400, 120));
  EXPECT_EQ(box.valueLines(), (std::vector<std::pair<double, bool>>{{0.0, true}}));
  const auto labels = box.valueLabels();
  ASSERT_EQ(labels.size(), 2u);
  EXPECT_EQ(labels[0].text, "+40.0 dB ");
  EXPECT_EQ(labels[1].text, "-40.0 dB");
  EXPECT_LT(labels[0].top, labels[1].top) << "the maximum's label at the top";

  ASSERT_TRUE(box.setValueRange(-60.0, 60.0));
  box.setValueLineSpacing(12.0);
  // The lines run from zero up to the maximum, then from zero down to the minimum, and both ends
  // are included. The labels below follow the same order.
  EXPECT_EQ(Values(box.valueLines(), false), (std::vector<double>{12, 24, 36, 48, 60, -12, -24, -36, -48, -60}));
  std::vector<std::string> texts;
  for (const auto& label : box.valueLabels()) texts.push_back(label.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"12.0", "24.0", "36.0", "48.0", "60.0", "-12.0", "-24.0", "-36.0", "-48.0",
                                             "-60.0"}));

  box.setDragMinValue(-78.0);
  box.setDragMaxValue(126.0);
  box.applyDragDelta(12.0);  // 120 points tall: 12 dB
  EXPECT_DOUBLE_EQ(box.minValue(), -48.0);
  EXPECT_DOUBLE_EQ(box.maxValue(), 72.0);
  // The minimum may only fall from -48 to -78, so the whole range moves by -30 and the maximum
  // ends at 72 - 30 = 42.
  box.applyDragDelta(-500.0);
  EXPECT_DOUBLE_EQ(box.minValue(), -78.0) << "stops at the drag minimum";
  EXPECT_DOUBLE_EQ(box.maxValue(), 42.0) << "the span stays";
  // Here the maximum is the limit: 126 - 42 = 84, and -78 + 84 = 6.
  box.applyDragDelta(1000.0);
  EXPECT_DOUBLE_EQ(box.maxValue(), 126.0);
  EXPECT_DOUBLE_EQ(box.minValue(), 6.0);
}

TEST(FrequencyPlotBoxTest, PascalLinesLabelsEdgesAndDrag) {
  listening_test::Application();
  ZQLPascalFrequencyPlotBox box;
  box.setFrame(QRectF(0, 0, 400, 120));
  ASSERT_TRUE(box.setValueRange(2e-8, 0.02));
  // On this axis the spacing is a factor, not a sum: 10 puts a line on each power of ten from 1e-7
  // to 1e-2, which makes six.
  box.setValueLineSpacing(10.0);
  const std::vector<double> lines = Values(box.valueLines(), false);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NEAR(lines.front(), 1e-7, 1e-20);
  EXPECT_NEAR(lines.back(), 0.01, 1e-12);
  std::vector<std::string> texts;
  for (const auto& label : box.valueLabels()) texts.push_back(label.text);
  EXPECT_EQ(texts,
            (std::vector<std::string>{"0.10\u00b5", "1.00\u00b5", "10.00\u00b5", "100.00\u00b5", "1.0m", "10.0m"}));
  // Zero and negative pressures have no logarithm, so they must be caught before the mapping.
  EXPECT_FLOAT_EQ(box.yForValue(0.0), 120.0f) << "zero sits on the bottom edge";
  EXPECT_FLOAT_EQ(box.yForValue(-1.0), 120.0f);
  EXPECT_FLOAT_EQ(box.yForValue(5.0), 0.0f) << "above the range on the top edge";
  // Half the height is the geometric mean of the ends, sqrt(4e-10) = 2e-5, not their average.
  EXPECT_NEAR(box.valueForY(60.0), std::sqrt(2e-8 * 0.02), 1e-12);
  box.setDragMinValue(3e-9);
  box.setDragMaxValue(40.0);
  box.applyDragDelta(-1000.0);
  EXPECT_NEAR(box.minValue(), 3e-9, 1e-15);
  // A drag scales both ends by one factor: 0.02 / 2e-8 = 1e6 holds, so the maximum comes down to
  // about 3e-3.
  EXPECT_NEAR(box.maxValue() / box.minValue(), 1e6, 1.0) << "the ratio stays";
}

}  // namespace

}  // namespace zqlfrequency_plot_box_test
