// The listening panel's stack in a shown window: folding the equaliser gives its height back to the
// spectrum plot under it, which moves up to the equaliser's header and fills the room to its
// resolution row over the strips; unfolding takes it again.
#include "ListeningPanelFixture.h"
#include "support/ZqWaitUntil.h"

#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/listening/ZQLSpectrumPlotView.h>

#include <QApplication>
#include <QLabel>
#include <QPropertyAnimation>

#include <gtest/gtest.h>

namespace zqllistening_fold_test {

using listening_test::ListeningPanelTest;

namespace {

TEST_F(ListeningPanelTest, AFoldedEqualiserGivesItsHeightBack) {
  QWidget* panel = stack->view();
  panel->resize(panel->width(), 900);
  panel->show();
  SelectRig();
  ZQLParametricEqualizerController* equaliser = stack->parametericEqualizerController();
  ZQLSpectrumPlotView* plot = stack->spectrumPlotView();
  ASSERT_TRUE(equaliser && plot && stack->spectrumPlotController());
  QLabel* resolution = stack->spectrumPlotController()->plotResolutionLabel;
  ASSERT_NE(resolution, nullptr);
  // Folds or unfolds and waits until the animation has ended.
  const auto toggle = [&] {
    equaliser->toggleDisclosure();
    return ZqWaitUntil([&] {
      Drain();
      return equaliser->closingConstraint()->state() != QAbstractAnimation::Running;
    });
  };
  const auto settled = [&] {
    return ZqWaitUntil([&] {
      Drain();
      return equaliser->closingConstraint() == nullptr ||
             equaliser->closingConstraint()->state() != QAbstractAnimation::Running;
    });
  };
  ASSERT_TRUE(settled());
  if (equaliser->disclosureIsClosed()) {
    ASSERT_TRUE(toggle());
  }
  Drain();
  const int open = equaliser->height();
  ASSERT_GT(open, 100);
  EXPECT_EQ(plot->y(), equaliser->y() + open);
  const int plotHeight = plot->height();
  EXPECT_EQ(resolution->y(), plot->y() + plotHeight) << "the resolution row right under the plot";
  EXPECT_EQ(resolution->y() + resolution->height(), plot->parentWidget()->height()) << "and at the bottom";
  EXPECT_LE(resolution->height(), 16) << "one small line";
  ASSERT_TRUE(toggle());
  ASSERT_TRUE(equaliser->disclosureIsClosed());
  Drain();
  EXPECT_LT(equaliser->height(), 40) << "only the header stays";
  EXPECT_EQ(plot->y(), equaliser->y() + equaliser->height()) << "the plot moved up to the header";
  EXPECT_EQ(plot->height(), plotHeight + open - equaliser->height()) << "and took the height given back";
  ASSERT_TRUE(toggle());
  ASSERT_FALSE(equaliser->disclosureIsClosed());
  Drain();
  EXPECT_EQ(equaliser->height(), open);
  EXPECT_EQ(plot->y(), equaliser->y() + open);
  EXPECT_EQ(plot->height(), plotHeight);
}

}  // namespace

}  // namespace zqllistening_fold_test
