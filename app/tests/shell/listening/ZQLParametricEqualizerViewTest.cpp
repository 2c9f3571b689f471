/*
 * Drives the equaliser view directly through its mouse and selection methods and reads back what
 * it hovers, shows and selects. A test gives the view a response curve and an asymptote, makes it
 * editable and moves the mouse to a point; a curve within reach then becomes the hovered one. A
 * click on the insertion marker opens a popover, whose button passes the frequency held since
 * opening to the filter provider. Handles belong to the view, which controls their visibility and
 * selection, while a drag reaches the test through three callbacks.
 */
#include "ListeningPanelFixture.h"

#include <shell/listening/ZQLFilterProvider.h>
#include <shell/listening/ZQLParametricEqualizerHandle.h>
#include <shell/listening/ZQLParametricEqualizerView.h>

#include <core/audio/effects/EqGainFilter.h>

#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace zqlparametric_equalizer_view_test {

namespace {

// Remembers what the view asked for.
class RecordingProvider : public ZQLFilterProvider {
 public:
  // Each call appends, so a test can check how often a filter was requested as well as where.
  void addLowshelfAtFrequency(double frequencyHz) override { lowshelves.push_back(frequencyHz); }
  void addHighshelfAtFrequency(double frequencyHz) override { highshelves.push_back(frequencyHz); }
  void addPeakAtFrequency(double frequencyHz) override { peaks.push_back(frequencyHz); }
  std::vector<double> lowshelves, highshelves, peaks;
};

// The first base: the application exists before the view.
struct UsesApplication {
  UsesApplication() { listening_test::Application(); }
};

// C++ constructs base classes before members, so the application is there when the view member is
// built; a QWidget cannot be created without one. Googletest makes a new fixture for each test, so
// no hover or selection carries over.
class EqualizerViewTest : public ::testing::Test, private UsesApplication {
 protected:
  EqualizerViewTest() {
    // The size comes before the layout, and the tests' x positions, from 10 to 250, lie within its
    // width of 300.
    view.resize(300, 240);
    view.layoutHandles();
  }
  // A flat curve at gainDb over the plot, with a flat asymptote at asymptoteDb.
  void Flat(double gainDb, double asymptoteDb) {
    // Two equal samples interpolate to the same gain at every frequency; a single sample would not
    // be enough for hovering.
    view.setResponseCurve({static_cast<float>(gainDb), static_cast<float>(gainDb)}, {20.0f, 20000.0f});
    // The level is captured by value because the view calls the function after Flat has returned.
    view.setAsymptoticResponseFunction([asymptoteDb](double, int64_t) { return asymptoteDb; });
  }
  // Y grows downwards, so adding points to it means moving below the curve.
  double Y(double gainDb) { return view.plotBox().yForValue(gainDb); }

  ZQLParametricEqualizerView view;
};

TEST_F(EqualizerViewTest, TheResponseGainIsInterpolatedInHertzAndHeldAtTheEnds) {
  // At 150 Hz, half way from 100 to 200, the gain is 0 + 10 * 0.5 = 5. At 300 Hz it is 10 - 6 *
  // 0.5 = 7; interpolating over the logarithm of the frequency would give another value.
  view.setResponseCurve({0.0f, 10.0f, 4.0f}, {100.0f, 200.0f, 400.0f});
  struct Case {
    double frequencyHz;
    double gainDb;
  };
  for (const Case& c :
       {Case{50.0, 0.0}, Case{100.0, 0.0}, Case{150.0, 5.0}, Case{300.0, 7.0}, Case{400.0, 4.0}, Case{9000.0, 4.0}}) {
    EXPECT_DOUBLE_EQ(view.responseCurveGainForFrequency(c.frequencyHz), c.gainDb) << c.frequencyHz << " Hz";
  }
  // Sequences of different length: the common length counts.
  view.setResponseCurve({0.0f, 10.0f}, {100.0f, 200.0f, 400.0f});
  // Only two pairs remain, so 1000 Hz lies beyond the last one at 200 Hz and gets its 10 dB.
  EXPECT_DOUBLE_EQ(view.responseCurveGainForFrequency(1000.0), 10.0);
  EXPECT_EQ(view.responseCurvePolyline().size(), 2);
}

TEST_F(EqualizerViewTest, TheReadoutPrintsOneDecimal) {
  EXPECT_EQ(ZQLParametricEqualizerView::readoutText(1000.0, -6.0), "1000.0 Hz / -6.0 dB");
}

TEST_F(EqualizerViewTest, TheMouseNearerThanFourteenPointsHoversTheCurve) {
  view.setEditable(true);
  // The asymptote at -60 dB is kept far away so that only the response curve can be hit. The limit
  // is exclusive: 13.9 points hover, 14.0 do not.
  Flat(0.0, -60.0);
  view.mouseMovedTo({150.0, Y(0.0) + 13.9});
  EXPECT_TRUE(view.isHoveringResponseCurve());
  view.mouseMovedTo({150.0, Y(0.0) - 14.0});
  EXPECT_FALSE(view.isHoveringResponseCurve());
  EXPECT_FALSE(view.isHoveringAsymptoticCurve());
}

TEST_F(EqualizerViewTest, WithinOneAndAHalfPointsOfEachOtherTheAsymptoteWins) {
  view.setEditable(true);
  // The asymptote 1 point below the curve's point, both within reach.
  const double gainDb = 0.0;
  const double oneBelow = view.plotBox().valueForY(Y(gainDb) + 1.0);
  Flat(gainDb, oneBelow);
  // The mouse is 5 points from the curve and 4 from the asymptote, both under 14, while the two
  // lie 1 point apart, under the 1.5 that gives the asymptote precedence.
  view.mouseMovedTo({150.0, Y(gainDb) + 5.0});
  EXPECT_FALSE(view.isHoveringResponseCurve());
  EXPECT_TRUE(view.isHoveringAsymptoticCurve());
  // The marker sits on the curve that won, not at the mouse.
  EXPECT_NEAR(view.filterInsertionHandleRect().center().y(), Y(oneBelow), 1e-9);
}

TEST_F(EqualizerViewTest, ACurveOfOneSampleChangesNoHover) {
  view.setEditable(true);
  view.setResponseCurve({0.0f}, {1000.0f});
  // Both curves run through the mouse position, so distance cannot be the reason that nothing is
  // hovered.
  view.setAsymptoticResponseFunction([](double, int64_t) { return 0.0; });
  view.mouseMovedTo({150.0, Y(0.0)});
  EXPECT_FALSE(view.isHoveringResponseCurve());
  EXPECT_FALSE(view.isHoveringAsymptoticCurve());
  EXPECT_TRUE(view.responseCurvePolyline().isEmpty());
}

TEST_F(EqualizerViewTest, NoMarkerOverAHandle) {
  view.setEditable(true);
  // With the response 40 dB lower, the asymptote is the one within reach of the mouse.
  Flat(-40.0, 0.0);
  // The view is the handle's Qt parent and deletes it, so the test must not.
  auto* handle = new ZQLParametricEqualizerHandle(QRect(0, 0, 13, 13), view.plotBox(), &view);
  view.addHandle(handle);
  handle->setFrequencyPositionInHz(view.plotBox().frequencyInHzForX(150.0));
  handle->setGainPositionInDb(0.0);
  view.filtersWasUpdated();
  // Two points from the centre of a handle 13 points wide is still on the handle. At x = 60 the
  // distance to the asymptote is the same but no handle is in the way, so the marker returns.
  view.mouseMovedTo({150.0, Y(0.0) + 2.0});
  EXPECT_FALSE(view.isHoveringAsymptoticCurve());
  view.mouseMovedTo({60.0, Y(0.0) + 2.0});
  EXPECT_TRUE(view.isHoveringAsymptoticCurve());
}

TEST_F(EqualizerViewTest, ThePopoverAddsAtTheFrequencyWhereItOpened) {
  RecordingProvider provider;
  view.setFilterProvider(&provider);
  view.setEditable(true);
  Flat(-40.0, 0.0);
  view.show();
  view.mouseMovedTo({100.0, Y(0.0)});
  ASSERT_TRUE(view.isHoveringAsymptoticCurve());
  const double opened = view.hoveringFrequency();
  view.mouseDownAt(view.filterInsertionHandleRect().center());
  ASSERT_TRUE(view.isPopoverShown());
  view.mouseMovedTo({250.0, Y(0.0)});
  EXPECT_DOUBLE_EQ(view.hoveringFrequency(), opened) << "frozen while the popover is shown";
  // The button is found by its object name, which therefore has to stay the same in the popover.
  view.filterInsertionPopover()->findChild<QPushButton*>("peakButton")->click();
  EXPECT_FALSE(view.isPopoverShown());
  ASSERT_EQ(provider.peaks.size(), 1u);
  EXPECT_DOUBLE_EQ(provider.peaks[0], opened);
  view.hide();
}

TEST_F(EqualizerViewTest, WithoutAProviderThePopoverAddsNothing) {
  view.setEditable(true);
  // The button methods are called directly, with no provider set, and must cope with that.
  view.peakButtonClicked();
  view.lowshelfButtonClicked();
  EXPECT_FALSE(view.isPopoverShown());
}

TEST_F(EqualizerViewTest, ANotEditableViewHidesItsHandlesAndIgnoresClicks) {
  auto* handle = new ZQLParametricEqualizerHandle(QRect(0, 0, 13, 13), view.plotBox(), &view);
  view.addHandle(handle);
  // isHidden() reports the handle's own state. isVisible() would be false in any case here, since
  // the view itself is never shown.
  EXPECT_TRUE(handle->isHidden());
  view.setEditable(true);
  EXPECT_FALSE(handle->isHidden());
  view.selectHandle(handle);
  view.setEditable(false);
  view.mouseDownAt({10.0, 10.0});
  EXPECT_EQ(view.selectedHandle(), handle) << "a click on a view that is not editable changes nothing";
  view.setEditable(true);
  view.mouseDownAt({10.0, 10.0});
  EXPECT_EQ(view.selectedHandle(), nullptr);
}

TEST_F(EqualizerViewTest, ADragCallsStartOnceWithThePressPointThenEveryMoveThenEnd) {
  view.setEditable(true);
  auto* handle = new ZQLParametricEqualizerHandle(QRect(0, 0, 13, 13), view.plotBox(), &view);
  view.addHandle(handle);
  std::vector<QPointF> starts, moves, ends;
  handle->setDragStartCallbackBlock([&](QPointF p) { starts.push_back(p); });
  handle->setDraggedCallbackBlock([&](QPointF p) { moves.push_back(p); });
  handle->setDragEndCallbackBlock([&](QPointF p) { ends.push_back(p); });
  // Selected first, so that the empty selection at the end is the work of the drag.
  view.selectHandle(handle);
  handle->pressAt({5, 5});
  handle->dragTo({6, 5});
  handle->dragTo({9, 7});
  handle->releaseAt({9, 7});
  // The start callback gets the press point (5, 5), not the first move (6, 5). Even that move of
  // one point is reported as a drag, and the release adds an end but no further move.
  EXPECT_EQ(starts, std::vector<QPointF>{QPointF(5, 5)});
  EXPECT_EQ(moves, (std::vector<QPointF>{QPointF(6, 5), QPointF(9, 7)}));
  EXPECT_EQ(ends, std::vector<QPointF>{QPointF(9, 7)});
  EXPECT_EQ(view.selectedHandle(), nullptr) << "a drag clears the selection";
  EXPECT_FALSE(handle->isBeingDragged());
}

}  // namespace

}  // namespace zqlparametric_equalizer_view_test
