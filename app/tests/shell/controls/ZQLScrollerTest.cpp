// The scroller: the handle's minimum length, the visible range it reports, keeping the centre
// when the content grows, clicks and drags, the touches; the progress bar's fill.
#include <shell/controls/ZQLProgressView.h>
#include <shell/controls/ZQLScroller.h>

#include "ControlsTestApplication.h"

#include "support/ZqWaitUntil.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zqlscroller_test {

namespace {

using controls_test::Drag;
using controls_test::Press;
using controls_test::Release;

// The scroller is a plain member and so is built before SetUp runs. Qt needs its application
// object before the first widget, and base classes are constructed before members, so the
// application has to be in place by then.
class ZQLScrollerTest : public controls_test::UsesApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    controls_test::Application();
    // A changed range is told while the scroller is drawn, not by the setters, so the tests call
    // Draw before they look at this list.
    QObject::connect(&scroller, &ZQLScroller::selectionChanged, [this](ZQLScroller*, double start, double end) {
      reported.push_back({start, end});
    });
    QObject::connect(&scroller, &ZQLScroller::touchStarted, [this](ZQLScroller*) { touches.push_back("started"); });
    QObject::connect(&scroller, &ZQLScroller::touchEnded, [this](ZQLScroller*) { touches.push_back("ended"); });
  }
  // Draws, as the window would: the handle follows and the listeners are told.
  void Draw() { scroller.grab(); }

  ZQLScroller scroller;
  std::vector<std::pair<double, double>> reported;
  std::vector<std::string> touches;
};

// The handle's natural length is track · track / content: 200 · 200 / 1000 = 40 points, but 50 ·
// 50 / 1000 = 2.5, which is raised to 20. Only the drawing is enlarged; the reported range keeps
// the true share, 0.05 in the second case.
TEST_F(ZQLScrollerTest, TheHandleNeverShrinksBelowTwentyPoints) {
  // Tracks of 200 and 50 points (bounds 4 longer) for content of 1000 points.
  struct Case {
    int width;
    double handleLength;
    bool minimized;
  };
  for (const Case& c : std::vector<Case>{{204, 40, false}, {54, 20, true}, {104, 20, true}, {504, 250, false}}) {
    SCOPED_TRACE(c.width);
    // A scroller that already had content would keep its centre from the case before, so each case
    // takes a new one.
    ZQLScroller one;
    one.resize(c.width, 12);
    one.setContentSize(1000);
    std::vector<std::pair<double, double>> told;
    QObject::connect(&one, &ZQLScroller::selectionChanged, [&told](ZQLScroller*, double start, double end) {
      told.push_back({start, end});
    });
    one.grab();
    EXPECT_NEAR(one.currentRect().width(), c.handleLength, 1e-9);
    EXPECT_EQ(one.minimized(), c.minimized);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NEAR(told[0].second - told[0].first, (c.width - 4) / 1000.0, 1e-12) << "the true range";
  }
}

TEST_F(ZQLScrollerTest, GrowingContentKeepsTheCentre) {
  scroller.resize(404, 12);
  scroller.setContentSize(2000);  // 0 .. 0.2
  // Both changes come before the first drawing and are therefore told as a single range: 400 /
  // 2000 = 0.2 wide, from 0.4 to 0.6.
  scroller.changeSelectionToStartAt(0.4);
  Draw();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NEAR(reported.back().first, 0.4, 1e-12);
  EXPECT_NEAR(reported.back().second, 0.6, 1e-12);
  // The visible share halves to 0.1 around the unchanged centre 0.5, which gives 0.45 .. 0.55.
  scroller.setContentSize(4000);
  Draw();
  EXPECT_NEAR(reported.back().first, 0.45, 1e-12);
  EXPECT_NEAR(reported.back().second, 0.55, 1e-12);
  const size_t told = reported.size();
  scroller.setContentSize(4000);
  Draw();
  EXPECT_EQ(reported.size(), told) << "the same size changes nothing";
  scroller.setContentSize(0);
  Draw();
  EXPECT_EQ(reported.size(), told) << "no content: reset without telling";
  EXPECT_EQ(scroller.currentStart(), 0);
  EXPECT_EQ(scroller.currentEnd(), 1);
}

TEST_F(ZQLScrollerTest, ClicksAndDragsReportTheVisibleRangeAndTheTouch) {
  scroller.resize(204, 12);
  scroller.setContentSize(1000);
  Draw();
  // Content appearing keeps the centre of 0..1: the handle shows 0.5 .. 0.7, 40 points from x = 102.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NEAR(reported[0].first, 0.5, 1e-12);
  EXPECT_NEAR(reported[0].second, 0.7, 1e-12);
  reported.clear();
  // The empty track: the start moves to the click.
  Press(scroller, {62, 6});
  // The track starts at x = 2 and is 200 points long, so the click at 62 means (62 - 2) / 200 =
  // 0.3. The handle then covers 62 to 102, and the next press at 70 takes hold of it instead of
  // moving it.
  Release(scroller, {62, 6});
  Draw();
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_NEAR(reported[0].first, 0.3, 1e-12);
  EXPECT_NEAR(reported[0].second, 0.5, 1e-12);
  EXPECT_EQ(touches, (std::vector<std::string>{"started", "ended"}));
  // The handle: dragged by 20 points, a tenth of the track; past the end it is held there.
  Press(scroller, {70, 6});
  Drag(scroller, {90, 2});
  Draw();
  EXPECT_NEAR(reported.back().first, 0.4, 1e-12);
  // The start is held at 1 - 0.2 = 0.8, so the range keeps its width at the end of the track
  // instead of shrinking.
  Drag(scroller, {400, 6});
  Draw();
  EXPECT_NEAR(reported.back().first, 0.8, 1e-12);
  EXPECT_NEAR(reported.back().second, 1.0, 1e-12);
  Drag(scroller, {-400, 6});
  Draw();
  EXPECT_EQ(reported.back().first, 0) << "and at the start";
  Release(scroller, {0, 6});
  // Two presses and two releases; the drags between them add no touches.
  EXPECT_EQ(touches.size(), 4u);
  const size_t told = reported.size();
  Draw();
  EXPECT_EQ(reported.size(), told) << "told once per change";
}

// Drawn from 0.9, a handle 20 / 50 = 0.4 wide would reach 1.3, so it is shifted back to end at 1.
// The listeners are told the true width of 0.05 at that end, 0.95 .. 1, and not the 0.4 that is
// drawn.
TEST_F(ZQLScrollerTest, AMinimizedHandleStillReportsTheTrueRangeAtTheEnd) {
  scroller.resize(54, 12);
  scroller.setContentSize(1000);  // true width 0.05, drawn 20 of 50 points
  scroller.changeSelectionToStartAt(0.9);
  Draw();
  EXPECT_NEAR(scroller.currentEnd(), 1.0, 1e-12) << "the drawn handle is shifted back";
  ASSERT_FALSE(reported.empty());
  EXPECT_NEAR(reported.back().second, 1.0, 1e-12);
  EXPECT_NEAR(reported.back().first, 0.95, 1e-12);
}

TEST_F(ZQLScrollerTest, ContentSizeFromAnotherThreadArrivesOnTheMainThread) {
  scroller.resize(204, 12);
  // After the join the call has returned, yet its effect still waits in the main thread's queue
  // until processEvents runs.
  std::thread([this] { scroller.setContentSize(1000); }).join();
  EXPECT_EQ(scroller.contentSize(), 0) << "not yet: queued";
  QCoreApplication::processEvents();
  EXPECT_EQ(scroller.contentSize(), 1000);
}

TEST(ZQLProgressViewTest, TheFillGrowsToTheProgressAndIsNeverNarrowerThanOnePoint) {
  controls_test::Application();
  ZQLProgressView progress;
  progress.resize(104, 10);
  struct Case {
    double progress;
    bool animated;
    double width;
  };
  // The border and gap take 2 points on each side, which leaves 100 of the 104 for the fill, so
  // 0.25 means 25 points. Progress 0 still shows one point.
  for (const Case& c : std::vector<Case>{{0.5, true, 50}, {1.0, false, 100}, {0, false, 1}, {0.25, true, 25}}) {
    SCOPED_TRACE(c.progress);
    std::thread([&] { progress.setProgress(c.progress, c.animated); }).join();
    // The wait has to run events, since both the queued call and the animation depend on them. It
    // ends only on the exact width, so an animation must finish precisely on its target.
    ASSERT_TRUE(ZqWaitUntil([&] {
      QCoreApplication::processEvents();
      return progress.fillWidth() == c.width;
    }));
    EXPECT_EQ(progress.fillRect(), QRectF(2, 2, c.width, 6));
  }
  EXPECT_EQ(progress.borderRect(), QRectF(0, 0, 104, 10));
}

}  // namespace

}  // namespace zqlscroller_test
